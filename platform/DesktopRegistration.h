// What registers Glintwatch with the user's desktop, removed by the uninstaller: its desktop ID in
// the user's mimeapps.list files (the defaults and added associations of the web schemes, and any
// other), and the user's desktop entry when that entry starts this very install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stores/Error.h"

namespace gw {

class DesktopRegistration {
public:
    DesktopRegistration() = delete;

    // The user's association lists GIO reads: "$XDG_CONFIG_HOME/<desktop>-mimeapps.list" for each
    // desktop named by XDG_CURRENT_DESKTOP (lower case), "$XDG_CONFIG_HOME/mimeapps.list", and the
    // older "$XDG_DATA_HOME/applications/mimeapps.list".
    static std::vector<std::filesystem::path> userMimeAppsLists();

    // Takes desktopID ("<id>.desktop") out of every key of the [Default Applications] and
    // [Added Associations] groups of each list (a key left with no application is removed).
    // Only the lines that listed it change; every other byte stays. A missing list is fine; a list
    // that is a symbolic link, not this user's regular file or not readable by GLib is left alone,
    // logged and reported. Rewrites a list atomically with its former mode, only when it changed.
    // Answers the first failure.
    static std::optional<Error> removeAssociations(const std::vector<std::filesystem::path>& lists,
                                                   const std::string& desktopID);

    // Removes the desktop entry at `entry` when it is a regular file of this user whose Exec runs
    // `launcher` (compared resolved). An entry for another program is left (no failure).
    static std::optional<Error> removeDesktopEntry(const std::filesystem::path& entry,
                                                   const std::filesystem::path& launcher);

    // Removes the applications folder's mimeinfo.cache (update-desktop-database's) when it is a
    // regular file of this user that lists no type: refreshed after Glintwatch's entry went, such a
    // cache serves no entry (the install's refresh made it). One that lists any type stays.
    static void removeEmptyMimeCache(const std::filesystem::path& applications);
};

}  // namespace gw
