// Removing Glintwatch's own files for the uninstaller, without ever leaving them.
//
// A folder tree ("$XDG_DATA_HOME/Glintwatch", "$XDG_CONFIG_HOME/Glintwatch") is removed through
// descriptors (openat/unlinkat): a symbolic link is removed as a link and never followed, the
// walk stays on the folder's own device, and depth and entry count are bounded. Only an absolute
// folder named "Glintwatch", owned by this user, that is neither the home folder nor "/" is
// accepted as a root.
//
// The program is removed only from a user's own install under ~/.local, file by file from the
// install manifest, each file checked for owner and type first. Of the shared folders around it
// (~/.local/bin, ~/.local/share…) only those the install recorded as made by itself go, and only
// when they are empty; a folder the user had is never removed. A build tree or a package
// manager's install is left alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stores/Error.h"

namespace gw {

class SafeRemoval {
public:
    SafeRemoval() = delete;

    static constexpr int maximumDepth = 32;
    static constexpr std::size_t maximumEntries = 200000;

    // Removes the tree at root (a missing root counts as removed). Refuses a root that is not an
    // absolute, normalised path whose last component is "Glintwatch", or that is home or "/"
    // (EINVAL); a root not owned by this user (EPERM); a mount point or deeper tree inside it,
    // more entries than the bound or a deeper tree than the bound (EXDEV, E2BIG, ELOOP). What can
    // be removed before a failure is removed.
    static std::optional<Error> removeTree(const std::filesystem::path& root,
                                           const std::filesystem::path& home);

    // Where the running program is installed.
    enum class InstallKind {
        userInstall,     // under ~/.local, with a manifest: removable
        buildTree,       // inside a build folder (a CMakeCache.txt above it): never removed
        packageManager,  // under /usr or /opt: the package manager's to remove
        elsewhere,       // anywhere else, or without a readable manifest: left alone
    };
    struct Install {
        InstallKind kind = InstallKind::elsewhere;
        std::filesystem::path prefix;  // "<prefix>" of "<prefix>/bin/glintwatch", resolved
    };

    // The install of the launcher at `launcher` for the user of `home` (both resolved here).
    static Install classify(const std::filesystem::path& launcher, const std::filesystem::path& home);

    // "<prefix>/libexec/glintwatch/install-manifest.txt"
    static std::filesystem::path manifestPath(const std::filesystem::path& prefix);

    // "<prefix>/libexec/glintwatch/install-folders.txt": the folders below the prefix the install
    // made, one a line.
    static std::filesystem::path createdFoldersPath(const std::filesystem::path& prefix);

    // The recorded folders that may be removed when empty, deepest first: only the shared folders
    // an install puts its files in (bin, libexec, share, share/applications and the icon folders
    // down to share/icons/hicolor/scalable/apps); any other line is ignored.
    static std::vector<std::string> removableFolders(const std::string& record);

    // The manifest's entries that may be removed: relative paths without a NUL byte, "." or ".." components
    // and with one of Glintwatch's own locations (bin/glintwatch, libexec/glintwatch/,
    // share/glintwatch/, share/applications/<id>.desktop, an icon named <id> under share/icons/).
    static std::vector<std::string> removableEntries(const std::string& manifest, const std::string& appID);

    // Removes a user install: every removable manifest entry (a regular file owned by this user;
    // a symbolic link or anything else is refused, and then nothing is removed), the manifest
    // last, then the folders that are Glintwatch's alone and the recorded folders the install made,
    // each when it is empty. Answers the first
    // failure; once removing has begun, the rest is still tried.
    // removedSome (when given) tells whether anything had gone before a failure, so that the
    // caller can say what is gone rather than "still installed".
    static std::optional<Error> removeInstall(const std::filesystem::path& prefix, const std::string& appID,
                                              bool* removedSome = nullptr);

    // Removes `folder` (the private fallback runtime folder, AppPaths::runtimeFallback()) when it
    // is an empty folder of this user's. Its parent is opened without following a link, and a
    // link, a file or someone else's folder of that name stays; so does a folder that still holds
    // anything. Answers a failure other than those.
    static std::optional<Error> removeEmptyRuntimeFolder(const std::filesystem::path& folder);
};

}  // namespace gw
