/*
 * Decides whether a program's place on disk counts as an installed one, and finds the program to
 * start. The placement check resolves the executable's links first, then asks about build trees,
 * temporary places and allowed folders in that order, so the first match names the answer. The
 * folder rule itself works on text alone; the other checks ask the file system. No state is kept,
 * so each call sees the disk as it is then.
 */
#include "stores/AppInstallLocation.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <cerrno>
#include <string>
#include <system_error>

namespace gw {
namespace fs = std::filesystem;

namespace {

// True when path is `folder` itself or lies below it (component-wise: "/usrx" is not under "/usr").
bool isUnder(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty() || folder == "/") return false;
    // The sizes are compared first, so the index below stays in range; a path equal to the folder
    // gives false.
    if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return false;
    return path[folder.size()] == '/';
}

constexpr std::array<std::string_view, 4> temporaryFolders = {"/tmp", "/var/tmp", "/dev/shm", "/run"};

std::optional<fs::path> resolved(const fs::path& path) {
    // A relative path would be resolved against the current directory, so it is refused.
    if (path.empty() || !path.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

}  // namespace

bool AppInstallLocation::isEligibleResolvedPath(std::string_view realExecutable, std::string_view realHome) {
    if (realExecutable.empty() || realExecutable.front() != '/') return false;
    // Checked before the allowed folders, so a home of "/tmp/u" does not make
    // "/tmp/u/.local/bin/x" eligible.
    for (std::string_view temporary : temporaryFolders) {
        if (isUnder(realExecutable, temporary)) return false;
    }
    if (isUnder(realExecutable, "/usr") || isUnder(realExecutable, "/opt")) return true;
    if (realHome.empty() || realHome.front() != '/' || realHome == "/") return false;
    std::string local(realHome);
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    // With home "/home/u/" this gives "/home/u/.local", which "/home/u/.localx/a" is not under.
    local += "/.local";
    return isUnder(realExecutable, local);
}

bool AppInstallLocation::isInsideBuildTree(const fs::path& realPath) {
    fs::path folder = realPath.parent_path();
    while (!folder.empty()) {
        struct stat st {};
        if (::lstat((folder / "CMakeCache.txt").c_str(), &st) == 0) return true;
        // The root is its own parent, so without this stop the loop would not end.
        if (folder == folder.root_path()) break;
        folder = folder.parent_path();
    }
    return false;
}

bool AppInstallLocation::isOnTemporaryFileSystem(const fs::path& realPath) {
    struct statfs info {};
    // A failed query counts as not temporary; the folder names still apply in placement.
    if (::statfs(realPath.c_str(), &info) != 0) return false;
    return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC;
}

bool AppInstallLocation::isOnReadOnlyVolume(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

bool AppInstallLocation::isWritable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

bool AppInstallLocation::isEligible(const fs::path& executable, const fs::path& homeDirectory) {
    return placement(executable, homeDirectory) == Placement::eligible;
}

AppInstallLocation::Placement AppInstallLocation::placement(const fs::path& executable, const fs::path& homeDirectory) {
    const auto real = resolved(executable);
    if (!real) return Placement::outside;
    if (isInsideBuildTree(*real)) return Placement::buildTree;
    bool temporary = isOnTemporaryFileSystem(*real);
    // The names catch what the file system type misses, such as a /var/tmp kept on disk.
    for (std::string_view folder : temporaryFolders) temporary = temporary || isUnder(real->native(), folder);
    if (temporary) return Placement::temporary;
    const auto home = resolved(homeDirectory);
    // A home that does not resolve is passed as empty text: /usr and /opt still qualify, ~/.local
    // does not.
    if (!isEligibleResolvedPath(real->native(), home ? home->native() : std::string())) return Placement::outside;
    return Placement::eligible;
}

fs::path AppInstallLocation::runningExecutable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe;
}

fs::path AppInstallLocation::launcherExecutable() {
    const fs::path exe = runningExecutable();
    if (exe.empty()) return exe;
    const fs::path folder = exe.parent_path();
    if (exe.filename() == "glintwatch-app" && folder.filename() == "glintwatch" &&
        folder.parent_path().filename() == "libexec") {
        // "/usr/libexec/glintwatch/glintwatch-app" leads to "/usr/bin/glintwatch"; if that does
        // not resolve, the running program is returned.
        const fs::path launcher = folder.parent_path().parent_path() / "bin" / "glintwatch";
        if (auto real = resolved(launcher)) return *real;
    }
    return exe;
}

}  // namespace gw
