#include "platform/AppPathsText.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/AppPaths.h"

namespace gw::AppPathsText {

namespace {

std::optional<std::string> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// A directory (not a link: callers use lstat or O_NOFOLLOW) owned by uid with mode exactly 0700.
bool isPrivateDirectory(const struct stat& st, uid_t uid) {
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

// The folder holding the last entry of `path` ("/a/b//c" -> "/a/b", "/c" -> "/").
std::string parentOf(const std::string& path) {
    std::size_t end = path.find_last_of('/');
    if (end == std::string::npos) return {};
    while (end > 0 && path[end - 1] == '/') --end;
    return end == 0 ? std::string("/") : path.substr(0, end);
}

}  // namespace

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string home() {
    if (auto home = absoluteEnv("HOME")) return *home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return result->pw_dir;
    }
    return "/";
}

std::string runtimeFallback() {
    return joined(absoluteEnv("XDG_CACHE_HOME").value_or(joined(home(), ".cache")), "glintwatch-run");
}

std::optional<std::string> runtime(Error* error, std::size_t entryNameLength) {
    const uid_t uid = getuid();
    auto fits = [entryNameLength](const std::string& folder) {
        return folder.size() + 1 + entryNameLength <= AppPaths::maximumSocketPathBytes;
    };
    auto refuse = [error](const Error& cause) -> std::optional<std::string> {
        if (error != nullptr) *error = cause;
        return std::nullopt;
    };
    if (auto runtimeDir = absoluteEnv("XDG_RUNTIME_DIR")) {
        struct stat st {};
        if (lstat(runtimeDir->c_str(), &st) == 0 && isPrivateDirectory(st, uid) && fits(*runtimeDir)) {
            return runtimeDir;
        }
    }

    const std::string fallback = runtimeFallback();
    if (!fits(fallback)) return refuse(Error::posix(ENAMETOOLONG));
    // The cache folder and any folder above it that is missing are made private; existing ones
    // are left as they are.
    const std::string cache = parentOf(fallback);
    for (std::size_t slash = cache.find('/', 1); true; slash = cache.find('/', slash + 1)) {
        const std::string partial = cache.substr(0, slash);
        if (!partial.empty() && partial.back() != '/' && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return refuse(Error::posix(errno));
        }
        if (slash == std::string::npos) break;
    }
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return refuse(Error::posix(errno));
    // Checked on the opened directory itself, so a link or someone else's folder is refused.
    const int fd = open(fallback.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refuse(Error::posix(errno));
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    // This user's own folder with a wider mode is made private again, on the descriptor.
    if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok) return refuse(Error::file(Error::fileWriteNoPermission));
    return fallback;
}

}  // namespace gw::AppPathsText
