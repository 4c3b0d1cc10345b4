#include "threatdata/BundleFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gw::BundleFiles {

UniqueFd openDirectory(const std::filesystem::path& location, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(location.c_str(), flags));
    if (!fd.valid()) return fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return UniqueFd();
    return fd;
}

std::optional<std::set<std::string>> entryNames(int directory, std::size_t maximumCount) {
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    ::rewinddir(listing);
    std::set<std::string> names;
    bool ok = true;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace(name);
        if (names.size() > maximumCount) {
            ok = false;
            break;
        }
    }
    ::closedir(listing);
    if (!ok) return std::nullopt;
    return names;
}

std::optional<std::string> readRegularFile(int directory, const char* name, std::int64_t maximumBytes) {
    if (maximumBytes < 1) return std::nullopt;
    UniqueFd fd(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    return readOpenedFile(fd.get(), maximumBytes);
}

std::optional<std::string> readOpenedFile(int descriptor, std::int64_t maximumBytes) {
    if (maximumBytes < 1) return std::nullopt;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || info.st_size > maximumBytes) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;  // an error, or the file became shorter
        done += static_cast<std::size_t>(count);
    }
    // The file must end where its length said: one more byte means it grew while being read.
    char extra;
    ssize_t count;
    do {
        count = ::read(descriptor, &extra, 1);
    } while (count < 0 && errno == EINTR);
    if (count != 0) return std::nullopt;
    return bytes;
}

std::optional<Error> writeNewFile(int directory, const std::string& name, std::string_view bytes) {
    UniqueFd fd(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::posix(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Error::posix(errno);
        if (count == 0) return Error::posix(EIO);
        done += static_cast<std::size_t>(count);
    }
    if (::fchmod(fd.get(), 0600) != 0) return Error::posix(errno);
    if (::fsync(fd.get()) != 0) return Error::posix(errno);
    const int raw = fd.release();
    if (::close(raw) != 0 && errno != EINTR) return Error::posix(errno);
    return std::nullopt;
}

}  // namespace gw::BundleFiles
