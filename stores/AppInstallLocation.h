// Where the running copy is installed, and whether that place is a proper install location: only
// such a copy registers itself to start at login or checks for updates.
//
// Eligible: the real path of the executable (symbolic links resolved) lies under /usr, /opt or
// the user's ~/.local, and is neither inside a build tree (a CMakeCache.txt in one of its
// folders) nor on a temporary mount (/tmp, /var/tmp, /dev/shm, /run, or a tmpfs or ramfs file
// system).
#pragma once

#include <filesystem>
#include <string_view>

namespace gw {

class AppInstallLocation {
public:
    // Where a copy sits, as far as the rule above is concerned: eligible, or why not.
    enum class Placement {
        eligible,
        buildTree,  // inside a build tree (wherever that is)
        temporary,  // under a temporary folder or on a temporary file system
        outside,    // anywhere else outside /usr, /opt and ~/.local, or a path that does not resolve
    };
    // The placement of the executable at `executable` for the user whose home folder is
    // `homeDirectory`; a build tree is named before a temporary folder, which is named before
    // anything else.
    static Placement placement(const std::filesystem::path& executable, const std::filesystem::path& homeDirectory);

    // True when the executable at `executable` is in an eligible installed location for the user
    // whose home folder is `homeDirectory`. A path that does not resolve is not eligible.
    static bool isEligible(const std::filesystem::path& executable, const std::filesystem::path& homeDirectory);

    // The rule on paths that are already resolved and standardised (absolute, no links, no "."
    // or ".." components): under /usr/, /opt/ or <home>/.local/, and not under a temporary
    // location. Looks at nothing on disk.
    static bool isEligibleResolvedPath(std::string_view realExecutable, std::string_view realHome);

    // True when a folder above the path (its own folder up to "/") holds a CMakeCache.txt.
    static bool isInsideBuildTree(const std::filesystem::path& realPath);

    // True when the path lies on a tmpfs or ramfs file system.
    static bool isOnTemporaryFileSystem(const std::filesystem::path& realPath);

    // True when the volume holding the path is mounted read-only (false when that cannot be read).
    static bool isOnReadOnlyVolume(const std::filesystem::path& path);

    // True when this user may write the file at path.
    static bool isWritable(const std::filesystem::path& path);

    // The real path of the running program (empty when /proc/self/exe cannot be read).
    static std::filesystem::path runningExecutable();

    // The program that starts Glintwatch: for the application at
    // "<prefix>/libexec/glintwatch/glintwatch-app" the launcher "<prefix>/bin/glintwatch",
    // otherwise the running program itself. Resolved.
    static std::filesystem::path launcherExecutable();
};

}  // namespace gw
