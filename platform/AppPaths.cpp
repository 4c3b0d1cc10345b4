#include "platform/AppPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace gw {

namespace {

std::optional<std::filesystem::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// A directory (not a link: callers use lstat or O_NOFOLLOW) owned by uid with mode exactly 0700.
bool isPrivateDirectory(const struct stat& st, uid_t uid) {
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

}  // namespace

std::filesystem::path AppPaths::home() {
    if (auto home = absoluteEnv("HOME")) return *home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return std::filesystem::path(result->pw_dir);
    }
    return std::filesystem::path("/");
}

std::filesystem::path AppPaths::applicationSupport() {
    if (auto data = absoluteEnv("XDG_DATA_HOME")) return *data / "Glintwatch";
    return home() / ".local" / "share" / "Glintwatch";
}

std::filesystem::path AppPaths::config() {
    if (auto config = absoluteEnv("XDG_CONFIG_HOME")) return *config / "Glintwatch";
    return home() / ".config" / "Glintwatch";
}

std::filesystem::path AppPaths::runtimeFallback() {
    return absoluteEnv("XDG_CACHE_HOME").value_or(home() / ".cache") / "glintwatch-run";
}

std::optional<std::filesystem::path> AppPaths::runtime(Error* error, std::size_t entryNameLength) {
    const uid_t uid = getuid();
    auto fits = [entryNameLength](const std::filesystem::path& folder) {
        return folder.native().size() + 1 + entryNameLength <= maximumSocketPathBytes;
    };
    auto refuse = [error](const Error& cause) -> std::optional<std::filesystem::path> {
        if (error != nullptr) *error = cause;
        return std::nullopt;
    };
    if (auto runtimeDir = absoluteEnv("XDG_RUNTIME_DIR")) {
        struct stat st {};
        if (lstat(runtimeDir->c_str(), &st) == 0 && isPrivateDirectory(st, uid) && fits(*runtimeDir)) {
            return *runtimeDir;
        }
    }

    const std::filesystem::path fallback = runtimeFallback();
    const std::filesystem::path cache = fallback.parent_path();
    if (!fits(fallback)) return refuse(Error::posix(ENAMETOOLONG));
    // The cache folder and any folder above it that is missing are made private; existing ones
    // are left as they are.
    std::filesystem::path partial;
    for (const auto& component : cache) {
        partial /= component;
        if (partial == partial.root_path()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return refuse(Error::posix(errno));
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

std::filesystem::path AppPaths::resources() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::path("/usr/share/glintwatch");
    std::filesystem::path dir = exe.parent_path();
    if (dir.filename() == "glintwatch" && dir.parent_path().filename() == "libexec") {
        dir = dir.parent_path();
    }
    return (dir.parent_path() / "share" / "glintwatch").lexically_normal();
}

}  // namespace gw
