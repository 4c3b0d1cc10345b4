#include "stores/PrivateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "stores/StorageClosure.h"
#include "stores/UUID.h"

namespace gw {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

constexpr int kLargestErrno = 133;  // EHWPOISON, the last errno Linux defines.

// errno as a POSIX error; a value that is no known errno becomes EIO.
Error posixError(int value) {
    if (value <= 0 || value > kLargestErrno) value = EIO;
    return Error::posix(value);
}

// The folder and last component of a location; "a/b/" is treated as "a/b".
struct Split {
    fs::path folder;
    std::string name;
};

Split split(const fs::path& location) {
    fs::path path = location;
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    Split result{path.parent_path(), path.filename().string()};
    if (result.folder.empty()) result.folder = ".";
    return result;
}

bool isUsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// mkdir -p with mode 0700 for every level it creates.
std::optional<Error> ensureFolder(const fs::path& folder, int depth = 0) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
    if (errno != ENOENT || depth > 256) return posixError(errno);
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return posixError(ENOENT);
    if (auto error = ensureFolder(parent, depth + 1)) return error;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
    return posixError(errno);
}

// Opens an existing folder without following a final symbolic link.
int openFolder(const fs::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isRefusedFolder(int error) { return error == ELOOP || error == ENOTDIR; }

// Removes one entry of dirFd without following links; an empty directory is removed too.
int removeEntry(int dirFd, const std::string& name) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return 0;
    if (errno == EISDIR || errno == EPERM) {
        const int first = errno;
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) return 0;
        if (errno == ENOTDIR) return first;
    }
    return errno;
}

std::optional<Error> removeTemporariesAt(int dirFd, const std::string& name) {
    const std::string prefix = "." + name + ".write-";
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return posixError(errno);
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(listFd);
        return posixError(error);
    }
    ::rewinddir(dir);
    std::vector<std::string> stale;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view entryName(entry->d_name);
        if (entryName.size() >= prefix.size() && entryName.substr(0, prefix.size()) == prefix) {
            stale.emplace_back(entryName);
        }
        errno = 0;
    }
    const int listError = errno;
    ::closedir(dir);
    if (listError != 0) return posixError(listError);
    for (const auto& entry : stale) {
        const int error = removeEntry(dirFd, entry);
        if (error != 0 && error != ENOENT) return posixError(error);
    }
    return std::nullopt;
}

std::optional<Error> writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return posixError(errno);
        }
        if (written == 0) return posixError(EIO);
        done += static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

// A temporary that is unlinked on scope exit unless it was renamed into place.
struct TemporaryGuard {
    int dirFd;
    std::string name;
    bool keep = false;
    ~TemporaryGuard() {
        if (!keep) ::unlinkat(dirFd, name.c_str(), 0);
    }
};

// Closes a descriptor we wrote, reporting a failed close (EINTR means it is closed on Linux).
std::optional<Error> closeWritten(UniqueFd& fd) {
    if (::close(fd.release()) != 0 && errno != EINTR) return posixError(errno);
    return std::nullopt;
}

}  // namespace

std::optional<Error> PrivateFile::openPrivateFolder(const fs::path& folder, UniqueFd& out) {
    // Removal has begun: the folder must not be created again.
    if (StorageClosure::isClosed()) return Error::posix(EROFS);
    const Split parts = split(folder / "x");
    if (auto error = ensureFolder(parts.folder)) return error;
    UniqueFd fd(openFolder(parts.folder));
    if (!fd.valid()) {
        if (isRefusedFolder(errno)) return Error::file(Error::fileWriteNoPermission);
        return posixError(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return Error::file(Error::fileWriteNoPermission);
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return posixError(errno);
    out = std::move(fd);
    return std::nullopt;
}

std::optional<Error> PrivateFile::write(std::string_view bytes, const fs::path& target) {
    if (StorageClosure::isClosed()) return Error::posix(EROFS);
    const Split parts = split(target);
    if (!isUsableName(parts.name)) return Error::file(Error::fileWriteInvalidFileName);
    UniqueFd dir;
    if (auto error = openPrivateFolder(parts.folder, dir)) return error;
    if (auto error = removeTemporariesAt(dir.get(), parts.name)) return error;

    TemporaryGuard temporary{dir.get(), "." + parts.name + ".write-" + upperCaseUUID()};
    UniqueFd file(::openat(dir.get(), temporary.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        temporary.keep = true;  // not ours: never created
        return Error::file(Error::fileWriteUnknown);
    }
    if (auto error = writeAll(file.get(), bytes)) return error;
    if (::fsync(file.get()) != 0) return posixError(errno);
    if (::fchmod(file.get(), 0600) != 0) return posixError(errno);
    if (auto error = closeWritten(file)) return error;
    if (::renameat(dir.get(), temporary.name.c_str(), dir.get(), parts.name.c_str()) != 0) {
        return posixError(errno);
    }
    temporary.keep = true;
    if (::fsync(dir.get()) != 0) return posixError(errno);
    return std::nullopt;
}

std::optional<Error> PrivateFile::append(std::string_view bytes, const fs::path& target) {
    if (StorageClosure::isClosed()) return Error::posix(EROFS);
    const Split parts = split(target);
    if (!isUsableName(parts.name)) return Error::file(Error::fileWriteInvalidFileName);
    UniqueFd dir;
    if (auto error = openPrivateFolder(parts.folder, dir)) return error;
    bool created = false;
    UniqueFd file(::openat(dir.get(), parts.name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid() && errno == ENOENT) {
        file.reset(::openat(dir.get(), parts.name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        created = file.valid();
    }
    if (!file.valid()) {
        if (errno == ELOOP) return Error::file(Error::fileWriteNoPermission);
        return posixError(errno);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return posixError(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Error::file(Error::fileWriteNoPermission);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return posixError(errno);
    if (auto error = writeAll(file.get(), bytes)) return error;
    if (::fdatasync(file.get()) != 0) return posixError(errno);
    if (auto error = closeWritten(file)) return error;
    if (created && ::fsync(dir.get()) != 0) return posixError(errno);
    return std::nullopt;
}

PrivateFile::ReadResult PrivateFile::readWithReason(const fs::path& location, std::int64_t maximumBytes,
                                                    Owner owner) {
    if (maximumBytes < 0) return {std::nullopt, ReadFailure::ioError};
    // The application's own file is looked up in a folder checked to be the user's, on the
    // descriptor the file is then opened from. A folder that is a symbolic link is not read from,
    // as it is never written to: nothing is taken from a place the application cannot save to.
    UniqueFd folder;
    if (owner == Owner::effectiveUser) {
        const Split parts = split(location);
        folder = UniqueFd(::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) {
            const int error = errno;
            // A link gives ELOOP or, with O_DIRECTORY, ENOTDIR: it is there, only not read.
            struct stat link {};
            if ((error == ELOOP || error == ENOTDIR) && ::lstat(parts.folder.c_str(), &link) == 0 &&
                S_ISLNK(link.st_mode)) {
                return {std::nullopt, ReadFailure::ioError};
            }
            return {std::nullopt, error == ENOENT || error == ENOTDIR ? ReadFailure::missing : ReadFailure::ioError};
        }
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0) return {std::nullopt, ReadFailure::ioError};
        if (st.st_uid != ::geteuid()) return {std::nullopt, ReadFailure::notOwned};
        if (!isUsableName(parts.name)) return {std::nullopt, ReadFailure::notRegularFile};
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    UniqueFd fd(folder.valid() ? ::openat(folder.get(), split(location).name.c_str(), flags)
                               : ::open(location.c_str(), flags));
    if (!fd.valid()) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR: return {std::nullopt, ReadFailure::missing};
            case ELOOP:
            case ENXIO:
            case EISDIR: return {std::nullopt, ReadFailure::notRegularFile};
            default: return {std::nullopt, ReadFailure::ioError};
        }
    }
    struct stat first {};
    if (::fstat(fd.get(), &first) != 0) return {std::nullopt, ReadFailure::ioError};
    if (!S_ISREG(first.st_mode)) return {std::nullopt, ReadFailure::notRegularFile};
    if (owner == Owner::effectiveUser && first.st_uid != ::geteuid()) return {std::nullopt, ReadFailure::notOwned};
    if (first.st_size < 0 || first.st_size > maximumBytes) return {std::nullopt, ReadFailure::tooLarge};

    const auto size = static_cast<std::size_t>(first.st_size);
    std::string bytes;
    bytes.reserve(size);
    std::vector<char> chunk(std::min<std::size_t>(std::max<std::size_t>(size, 1), 65536));
    std::size_t remaining = size;
    while (remaining > 0) {
        const ssize_t got = ::read(fd.get(), chunk.data(), std::min(chunk.size(), remaining));
        if (got < 0) {
            if (errno == EINTR) continue;
            return {std::nullopt, ReadFailure::ioError};
        }
        if (got == 0) return {std::nullopt, ReadFailure::changedDuringRead};
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        remaining -= static_cast<std::size_t>(got);
    }
    struct stat second {};
    if (::fstat(fd.get(), &second) != 0) return {std::nullopt, ReadFailure::ioError};
    if (second.st_dev != first.st_dev || second.st_ino != first.st_ino || second.st_size != first.st_size ||
        bytes.size() != size) {
        return {std::nullopt, ReadFailure::changedDuringRead};
    }
    return {std::move(bytes), ReadFailure::none};
}

std::optional<std::string> PrivateFile::read(const fs::path& location, std::int64_t maximumBytes, Owner owner) {
    return readWithReason(location, maximumBytes, owner).bytes;
}

std::optional<Error> PrivateFile::removeTemporaryFiles(const fs::path& location) {
    const Split parts = split(location);
    if (!isUsableName(parts.name)) return Error::file(Error::fileWriteInvalidFileName);
    UniqueFd dir(openFolder(parts.folder));
    if (!dir.valid()) {
        if (errno == ENOENT) return std::nullopt;
        if (isRefusedFolder(errno)) return Error::file(Error::fileReadNoPermission);
        return posixError(errno);
    }
    return removeTemporariesAt(dir.get(), parts.name);
}

std::optional<Error> PrivateFile::removeIfPresent(const fs::path& location) {
    const Split parts = split(location);
    if (!isUsableName(parts.name)) return Error::file(Error::fileWriteInvalidFileName);
    UniqueFd dir(openFolder(parts.folder));
    if (!dir.valid()) {
        if (errno == ENOENT) return std::nullopt;
        if (isRefusedFolder(errno)) return Error::file(Error::fileWriteNoPermission);
        return posixError(errno);
    }
    std::optional<Error> removal;
    const int error = removeEntry(dir.get(), parts.name);
    if (error != 0 && error != ENOENT) removal = posixError(error);
    auto cleanup = removeTemporariesAt(dir.get(), parts.name);
    return removal ? removal : cleanup;
}

std::optional<Error> PrivateFile::writeSensitiveExport(std::string_view bytes, const fs::path& target) {
    const Split parts = split(target);
    if (!isUsableName(parts.name)) return Error::file(Error::fileWriteInvalidFileName);
    UniqueFd dir(openFolder(parts.folder));
    if (!dir.valid()) return Error::posix(EACCES);

    struct stat existing {};
    if (::fstatat(dir.get(), parts.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode)) return Error::file(Error::fileWriteNoPermission);
    } else if (errno != ENOENT) {
        return posixError(errno);
    }

    TemporaryGuard temporary{dir.get(), "." + parts.name + ".export-" + upperCaseUUID()};
    UniqueFd file(::openat(dir.get(), temporary.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        const int error = errno;
        temporary.keep = true;
        return posixError(error);
    }
    if (auto error = writeAll(file.get(), bytes)) return error;
    if (::fchmod(file.get(), 0600) != 0) return posixError(errno);
    if (::fsync(file.get()) != 0) return posixError(errno);
    if (auto error = closeWritten(file)) return error;
    if (::renameat(dir.get(), temporary.name.c_str(), dir.get(), parts.name.c_str()) != 0) {
        return posixError(errno);
    }
    temporary.keep = true;
    if (::fsync(dir.get()) != 0) return posixError(errno);
    return std::nullopt;
}

std::optional<fs::path> PrivateFile::moveAside(const fs::path& location, std::string_view label,
                                               std::chrono::system_clock::time_point now, Error& error) {
    const Split parts = split(location);
    if (!isUsableName(parts.name)) {
        error = Error::file(Error::fileWriteInvalidFileName);
        return std::nullopt;
    }
    UniqueFd dir(openFolder(parts.folder));
    if (!dir.valid()) {
        error = isRefusedFolder(errno) ? Error::file(Error::fileWriteNoPermission) : posixError(errno);
        return std::nullopt;
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32];
    const std::size_t length = std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string base = parts.name + "." + std::string(label) + "-" + std::string(date, length);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(dir.get(), parts.name.c_str(), dir.get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            (void)::fsync(dir.get());
            return parts.folder / aside;
        }
        int failure = errno;
        if (failure == EINVAL || failure == ENOSYS) {
            // A file system without the no-replace rename: a new link fails on a taken name.
            if (::linkat(dir.get(), parts.name.c_str(), dir.get(), aside.c_str(), 0) == 0) {
                if (::unlinkat(dir.get(), parts.name.c_str(), 0) != 0) {
                    failure = errno;
                    (void)::unlinkat(dir.get(), aside.c_str(), 0);
                    error = posixError(failure);
                    return std::nullopt;
                }
                (void)::fsync(dir.get());
                return parts.folder / aside;
            }
            failure = errno;
        }
        if (failure != EEXIST) {
            error = posixError(failure);
            return std::nullopt;
        }
    }
    error = posixError(EEXIST);
    return std::nullopt;
}

const PrivateFileIO& PrivateFileIO::live() {
    static const PrivateFileIO instance{
        [](std::string_view bytes, const fs::path& target) { return PrivateFile::write(bytes, target); },
        [](const fs::path& target) { return PrivateFile::removeIfPresent(target); },
        [](std::string_view bytes, const fs::path& target) { return PrivateFile::append(bytes, target); },
    };
    return instance;
}

}  // namespace gw
