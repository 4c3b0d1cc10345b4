/*
 * Deletes an application folder tree, an install listed in a manifest, or an empty runtime folder,
 * working relative to opened directory descriptors. Tree removal vets the root's path, owner and
 * type, then lets Walk empty it depth first while it keeps the first failure. Install removal goes
 * over the filtered manifest twice: a pass that only checks, then one that deletes, followed by
 * the manifest and the emptied folders. A listed file that is already gone counts as removed, so a
 * run that failed halfway can be tried again. classify() only inspects; it deletes nothing.
 */
#include "platform/SafeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <sstream>

#include "stores/AppInstallLocation.h"
#include "stores/PrivateFile.h"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t maximumManifestBytes = 1 << 20;

// Keeps the first failure.
void note(std::optional<Error>& first, int error) {
    if (!first) first = Error::posix(error);
}

std::optional<fs::path> resolvedPath(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

// The separator test keeps similar names apart: with folder "/opt", "/opt/x" is under it, while
// "/optical" has 'i' at index 4 and is not. A folder is not under itself.
bool isUnder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// closedir also closes the descriptor given to fdopendir, so a duplicate is used and the caller's
// stays open for unlinkat. The names are collected before anything is removed, because readdir
// makes no promise about entries that change during a listing. A folder that cannot be listed
// gives no names; if it holds anything, the walk's later AT_REMOVEDIR fails and reports it.
std::vector<std::string> namesIn(int directory) {
    std::vector<std::string> names;
    const int copy = ::dup(directory);
    if (copy < 0) return names;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

// One removal run. The count and the first failure are shared by all levels of the recursion, so
// the entry bound covers the whole tree, not each folder.
struct Walk {
    dev_t device;
    std::size_t entries = 0;
    std::optional<Error> failure;

    // Empties the folder open at `directory`, never following a link or leaving the device.
    void empty(int directory, int depth) {
        // The root is depth 1, so a folder at depth 32 is still emptied and one at 33 stays, with
        // ELOOP. This also bounds the open descriptors, since each level keeps its own while it
        // recurses.
        if (depth > SafeRemoval::maximumDepth) {
            note(failure, ELOOP);
            return;
        }
        for (const std::string& name : namesIn(directory)) {
            // Counted before it is touched: entry 200000 is still handled, entry 200001 ends the
            // walk.
            if (++entries > SafeRemoval::maximumEntries) {
                note(failure, E2BIG);
                return;
            }
            struct stat info {};
            if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) note(failure, errno);
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) note(failure, errno);
                continue;
            }
            // Another device number means another filesystem begins here. The folder is skipped,
            // and those above it stay too because they are not empty.
            if (info.st_dev != device) {
                note(failure, EXDEV);
                continue;
            }
            const int child =
                ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                note(failure, errno);
                continue;
            }
            struct stat opened {};
            // Device and inode together identify a folder, so a match shows that the one opened is
            // the one examined above, not another that took its name between the two calls.
            if (::fstat(child, &opened) != 0 || opened.st_dev != info.st_dev ||
                opened.st_ino != info.st_ino) {
                ::close(child);
                note(failure, EAGAIN);  // replaced while we looked
                continue;
            }
            empty(child, depth + 1);
            ::close(child);
            // The bound was hit further down: each level above returns too, without trying to
            // remove folders that still hold entries.
            if (entries > SafeRemoval::maximumEntries) return;
            if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                note(failure, errno);
        }
    }
};

// Opens the folder `relative` below `base` one component at a time, never following a link.
// -1 with errno set when a component is missing or not a real folder.
int openBelow(int base, const fs::path& relative) {
    // A duplicate lets the loop close each descriptor as it moves on without closing the caller's
    // `base`. For an empty `relative` the duplicate itself is the result.
    int current = ::dup(base);
    if (current < 0) return -1;
    for (const fs::path& component : relative) {
        if (component.empty() || component == ".") continue;
        const int next =
            ::openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close() may change errno, and fileBelow() tells a missing folder from other failures by
        // it, so openat's value is put back.
        const int error = errno;
        ::close(current);
        if (next < 0) {
            errno = error;
            return -1;
        }
        current = next;
    }
    return current;
}

// Checks, and when `remove` removes, one manifest file below the prefix: only a regular file owned
// by this user is accepted; a missing one counts as removed.
std::optional<Error> fileBelow(int prefix, const fs::path& relative, bool remove) {
    // Type and owner are tested in both modes, so a file that changed after the checking pass is
    // examined again just before its removal.
    const int folder = openBelow(prefix, relative.parent_path());
    if (folder < 0) {
        if (errno == ENOENT) return std::nullopt;  // already gone
        return Error::posix(errno);
    }
    std::optional<Error> failure;
    struct stat info {};
    const std::string name = relative.filename().string();
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) failure = Error::posix(errno);
    } else if (!S_ISREG(info.st_mode)) {
        failure = Error::posix(S_ISLNK(info.st_mode) ? ELOOP : EISDIR);
    } else if (info.st_uid != ::geteuid()) {
        failure = Error::posix(EPERM);
    } else if (!remove && ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        failure = Error::posix(errno);  // its folder would refuse the removal midway
    } else if (remove && ::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
        failure = Error::posix(errno);
    }
    ::close(folder);
    return failure;
}

// Removes an empty folder below the prefix; a folder that is not empty or is gone is left as is.
void removeEmptyFolderBelow(int prefix, const fs::path& relative) {
    // AT_REMOVEDIR fails on a folder that holds anything, so the test for emptiness and the
    // removal are a single step.
    const int parent = openBelow(prefix, relative.parent_path());
    if (parent < 0) return;
    (void)::unlinkat(parent, relative.filename().c_str(), AT_REMOVEDIR);
    ::close(parent);
}

bool hasOnlyPlainComponents(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    for (const fs::path& component : relative) {
        // A trailing slash shows up as an empty last component: "share/glintwatch/" splits into
        // "share", "glintwatch" and "", and is refused.
        if (component.empty() || component == "." || component == "..") return false;
    }
    return true;
}

// The application's icon and the tray's glyphs beside it ("<app id>-tray-checking-symbolic"): every
// name that is the application's id or starts with it and a hyphen.
bool isOwnIconName(const std::string& stem, const std::string& appID) {
    // The size test refuses a bare hyphen at the end: for the id "a.b", "a.b-tray" passes (8 > 4)
    // and "a.b-" does not (4 > 4).
    return stem == appID || (stem.size() > appID.size() + 1 && stem.starts_with(appID + "-"));
}

}  // namespace

std::optional<Error> SafeRemoval::removeTree(const fs::path& root, const fs::path& home) {
    // Judged on the text alone: "/data/x/../Glintwatch" differs from its normal form, and
    // "/data/Glintwatch/" has an empty last component, so both are refused.
    if (!root.is_absolute() || root != root.lexically_normal() || root.filename() != "Glintwatch" ||
        root == root.root_path() || root == home.lexically_normal()) {
        return Error::posix(EINVAL);
    }
    // The comparison above cannot see links; a root that leads to the home folder through one
    // shows only when both are resolved. When either does not resolve, for instance a missing
    // root, this test is passed over.
    if (const auto realHome = resolvedPath(home)) {
        if (const auto realRoot = resolvedPath(root);
            realRoot && (*realRoot == *realHome || *realRoot == "/")) {
            return Error::posix(EINVAL);
        }
    }

    // Links on the way to the parent, and the parent itself, are followed; from here on the root
    // is reached only by its name below this descriptor.
    const int parent = ::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return errno == ENOENT ? std::nullopt : std::optional<Error>(Error::posix(errno));
    const std::string name = root.filename().string();
    std::optional<Error> failure;
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) failure = Error::posix(errno);
    } else if (info.st_uid != ::geteuid()) {
        failure = Error::posix(EPERM);
    } else if (!S_ISDIR(info.st_mode)) {
        // A link (or a file) where the folder should be: removed itself, its target untouched.
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) failure = Error::posix(errno);
    } else {
        const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (folder < 0) {
            failure = Error::posix(errno);
        } else if (::fstat(folder, &opened) != 0 || opened.st_dev != info.st_dev ||
                   opened.st_ino != info.st_ino) {
            failure = Error::posix(EAGAIN);
            ::close(folder);
        } else {
            Walk walk{info.st_dev, 0, std::nullopt};
            walk.empty(folder, 1);
            ::close(folder);
            failure = walk.failure;
            // After a failure inside, the root is not tried, so the walk's own reason is reported
            // and not a later ENOTEMPTY.
            if (!failure && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                failure = Error::posix(errno);
            }
        }
    }
    ::close(parent);
    return failure;
}

SafeRemoval::Install SafeRemoval::classify(const fs::path& launcher, const fs::path& home) {
    Install install;
    const auto real = resolvedPath(launcher);
    if (!real) return install;
    // Two steps up from the resolved launcher: "/home/u/.local/bin/glintwatch" gives
    // "/home/u/.local". A launcher that does not resolve has already left with an empty prefix.
    install.prefix = real->parent_path().parent_path();
    // Tested before the system folders, so a build tree below /usr or /opt is still reported as a
    // build tree.
    if (AppInstallLocation::isInsideBuildTree(*real)) {
        install.kind = InstallKind::buildTree;
        return install;
    }
    if (isUnder(real->string(), "/usr") || isUnder(real->string(), "/opt")) {
        install.kind = InstallKind::packageManager;
        return install;
    }
    const auto realHome = resolvedPath(home);
    // The prefix is already resolved, so it must equal the resolved home plus ".local". Where
    // ~/.local is itself a link to another place the two differ, and the kind stays `elsewhere`.
    if (!realHome || *realHome == "/" || real->parent_path().filename() != "bin" ||
        install.prefix != *realHome / ".local") {
        return install;
    }
    struct stat info {};
    const fs::path manifest = manifestPath(install.prefix);
    if (::lstat(manifest.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        install.kind = InstallKind::userInstall;
    }
    return install;
}

fs::path SafeRemoval::manifestPath(const fs::path& prefix) {
    return prefix / "libexec/glintwatch/install-manifest.txt";
}

fs::path SafeRemoval::createdFoldersPath(const fs::path& prefix) {
    return prefix / "libexec/glintwatch/install-folders.txt";
}

std::vector<std::string> SafeRemoval::removableFolders(const std::string& record) {
    // Deepest first, so that a parent is tried after what it held.
    static constexpr std::array<std::string_view, 8> shared = {
        "share/icons/hicolor/scalable/apps", "share/icons/hicolor/scalable", "share/icons/hicolor",
        "share/icons", "share/applications", "share", "libexec", "bin"};
    // The record only selects from the fixed list; its order and repeats have no effect. The lines
    // "bin", "share", "/etc", "share/icons" give "share/icons", "share", "bin".
    std::set<std::string, std::less<>> recorded;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) recorded.insert(line);
    std::vector<std::string> folders;
    for (std::string_view folder : shared) {
        if (recorded.contains(folder)) folders.emplace_back(folder);
    }
    return folders;
}

std::vector<std::string> SafeRemoval::removableEntries(const std::string& manifest,
                                                       const std::string& appID) {
    std::vector<std::string> entries;
    std::set<std::string> seen;
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) {
        if (line.find('\0') != std::string::npos) continue;  // the system would read a shorter name
        const fs::path relative(line);
        // The manifest's own line is dropped because removeInstall() deletes that file itself,
        // after the others.
        if (!hasOnlyPlainComponents(relative) || relative == "libexec/glintwatch/install-manifest.txt")
            continue;
        const bool own = line == "bin/glintwatch" || line.starts_with("libexec/glintwatch/") ||
                         line.starts_with("share/glintwatch/") ||
                         line == "share/applications/" + appID + ".desktop" ||
                         (line.starts_with("share/icons/") && isOwnIconName(relative.stem().string(), appID));
        if (own && seen.insert(line).second) entries.push_back(line);
    }
    return entries;
}

std::optional<Error> SafeRemoval::removeInstall(const fs::path& prefix, const std::string& appID,
                                                bool* removedSome) {
    if (removedSome != nullptr) *removedSome = false;
    const fs::path manifest = manifestPath(prefix);
    const auto bytes = PrivateFile::read(manifest, maximumManifestBytes);
    if (!bytes) return Error::posix(ENOENT);
    const int base = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (base < 0) return Error::posix(errno);
    // Read before its file goes with the others (it is in the manifest).
    const std::vector<std::string> madeFolders =
        removableFolders(PrivateFile::read(createdFoldersPath(prefix), maximumManifestBytes).value_or(""));

    // Every file is checked before the first goes: a refused one leaves the install whole.
    const std::vector<std::string> entries = removableEntries(*bytes, appID);
    for (const std::string& entry : entries) {
        if (auto refusal = fileBelow(base, entry, false)) {
            ::close(base);
            return refusal;
        }
    }
    std::optional<Error> failure;
    std::set<fs::path> ownFolders = {"libexec/glintwatch", "share/glintwatch"};
    for (const std::string& entry : entries) {
        if (auto error = fileBelow(base, entry, true); error && !failure) {
            failure = error;
        } else if (!error && removedSome != nullptr) {
            *removedSome = true;
        }
        // Climbs from the file's folder towards the prefix: "share/glintwatch/a/b.png" adds
        // "share/glintwatch/a", while "share" is not ours alone and is passed over. The parent of
        // a single component is empty, which ends the loop.
        for (fs::path folder = fs::path(entry).parent_path(); !folder.empty();
             folder = folder.parent_path()) {
            const std::string text = folder.string();
            if (isUnder(text, "libexec/glintwatch") || isUnder(text, "share/glintwatch"))
                ownFolders.insert(folder);
        }
    }
    // The manifest last, so that a failed removal can be tried again.
    if (!failure) {
        if (auto error = fileBelow(base, "libexec/glintwatch/install-manifest.txt", true)) failure = error;
    }
    // Deepest first; a folder holding something that is not ours stays.
    std::vector<fs::path> folders(ownFolders.begin(), ownFolders.end());
    // The number of components is the depth: "share/glintwatch/a" (3) goes before
    // "share/glintwatch" (2). Folders of equal depth cannot hold each other, so their order does
    // not matter.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders) removeEmptyFolderBelow(base, folder);
    // Then the shared folders the install made; one holding anything else stays.
    for (const std::string& folder : madeFolders) removeEmptyFolderBelow(base, folder);
    ::close(base);
    return failure;
}

std::optional<Error> SafeRemoval::removeEmptyRuntimeFolder(const fs::path& folder) {
    const fs::path name = folder.filename();
    if (!folder.is_absolute() || name.empty() || name == "." || name == "..") return Error::posix(EINVAL);
    // A parent that is missing or a link holds no folder of ours.
    const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::nullopt;
        return Error::posix(errno);
    }
    std::optional<Error> failure;
    struct stat info {};
    // A folder with contents may answer ENOTEMPTY or EEXIST, and both mean it stays. A link, a
    // file or another user's folder fails the conditions below and leaves `failure` empty.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) failure = Error::posix(errno);
    } else if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
               ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
               errno != EEXIST) {
        failure = Error::posix(errno);
    }
    ::close(parent);
    return failure;
}

}  // namespace gw
