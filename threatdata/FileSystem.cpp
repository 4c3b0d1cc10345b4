#include "threatdata/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "stores/PrivateFile.h"
#include "threatdata/BundleFiles.h"
#include "threatdata/ThreatData.h"

namespace gw::ThreatData {

namespace {

// Bundles are flat; anything nested deeper than this is not ours to walk.
constexpr int maximumRemovalDepth = 32;

Error lastError(int fallback = EIO) {
    return Error::posix(errno != 0 ? errno : fallback);
}

// Opens the directory just created at location and sets it to exactly 0700.
std::optional<Error> makePrivate(const FileSystem::Path& location) {
    const UniqueFd fd = BundleFiles::openDirectory(location, false);
    if (!fd.valid()) return lastError(ENOTDIR);
    if (::fchmod(fd.get(), 0700) != 0) return lastError();
    return std::nullopt;
}

std::optional<std::vector<std::string>> listNames(int directory) {
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool ok = true;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    if (!ok) return std::nullopt;
    return names;
}

// Removes the entry name of the directory parent: a directory through a descriptor opened
// without following a link, its entries first; anything else (a link included) by unlinking it.
std::optional<Error> removeEntry(int parent, const std::string& name, int depth) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return lastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return lastError();
        return std::nullopt;
    }
    if (depth >= maximumRemovalDepth) return Error::posix(ELOOP);
    {
        const UniqueFd directory(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!directory.valid()) return lastError();
        const auto names = listNames(directory.get());
        if (!names) return lastError();
        for (const auto& entry : *names) {
            if (auto error = removeEntry(directory.get(), entry, depth + 1)) return error;
        }
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return lastError();
    return std::nullopt;
}

}  // namespace

std::optional<Error> FileSystem::createDirectories(const Path& folder) {
    if (folder.empty()) return Error::posix(ENOENT);
    Path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            if (auto error = makePrivate(prefix)) return error;
            continue;
        }
        if (errno != EEXIST) return lastError();
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) return lastError();
        if (!S_ISDIR(info.st_mode)) return Error::posix(ENOTDIR);
    }
    return std::nullopt;
}

std::optional<Error> FileSystem::createDirectory(const Path& directory) {
    if (::mkdir(directory.c_str(), 0700) != 0) return lastError();
    return makePrivate(directory);
}

std::optional<Error> FileSystem::writeNewFile(const Path& file, std::string_view bytes) {
    return BundleFiles::writeNewFile(AT_FDCWD, file.string(), bytes);
}

std::optional<Error> FileSystem::syncDirectory(const Path& directory) {
    const UniqueFd fd = BundleFiles::openDirectory(directory, true);
    if (!fd.valid()) return lastError(ENOTDIR);
    if (::fsync(fd.get()) != 0) return lastError();
    return std::nullopt;
}

std::optional<Error> FileSystem::rename(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
    return std::nullopt;
}

std::optional<Error> FileSystem::removeAll(const Path& location) {
    const Path name = location.filename();
    if (name.empty() || name == "." || name == "..") return Error::posix(EINVAL);
    const Path parentPath = location.has_parent_path() ? location.parent_path() : Path(".");
    const UniqueFd parent = BundleFiles::openDirectory(parentPath, true);
    if (!parent.valid()) {
        if (errno == ENOENT) return std::nullopt;  // nothing there, so nothing to remove
        return lastError(ENOTDIR);
    }
    return removeEntry(parent.get(), name.string(), 0);
}

bool FileSystem::isPlainDirectory(const Path& location) {
    return ThreatData::isPlainDirectory(location);
}

bool FileSystem::exists(const Path& location) {
    struct stat info {};
    if (::fstatat(AT_FDCWD, location.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // A query that fails for another reason does not prove the location free.
    return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::set<std::string>> FileSystem::entryNames(const Path& folder, std::size_t maximumCount) {
    const UniqueFd fd = BundleFiles::openDirectory(folder, false);
    if (!fd.valid()) return std::nullopt;
    return BundleFiles::entryNames(fd.get(), maximumCount);
}

FileSystem& FileSystem::live() {
    static FileSystem fileSystem;
    return fileSystem;
}

}  // namespace gw::ThreatData
