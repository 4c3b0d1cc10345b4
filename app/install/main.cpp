// glintwatch-install-roles: run by `cmake --install` on either side of writing the desktop entry
// (cmake/InstallDesktopEntry.cmake), from the build folder; never installed.
//
//     glintwatch-install-roles read DESKTOP-ENTRY
//     glintwatch-install-roles keep DESKTOP-ENTRY [TYPE=DESKTOP-ID...]
//
// For an entry in the user's own applications folder (GIO's $XDG_DATA_HOME/applications) the
// install keeps the web roles as they were:
//  1. `read`, before the entry is written or any cache refreshed: prints, one "TYPE=DESKTOP-ID" a
//     line, the handler of http and https links in force where no association list names one
//     (platform/BrowserRoleAtInstall.h). What is in force is what GIO, xdg-mime and the desktop
//     use now; a cache refreshed first could list entries they do not see yet.
//  2. `keep`, after the entry is written: refreshes the folder's cache of which entry takes which
//     links (update-desktop-database, when installed), as the desktop would for a new entry, then
//     names the handlers `read` printed, explicitly, in the user's mimeapps.list.
// An entry anywhere else (a package's prefix, a staging folder) is left to its owner: nothing
// happens. Only the lines of the web types change in the user's list; a list that is a symbolic
// link or that GLib cannot read is left as it is, and the install says so. Exit status 0 (also
// then), or 1 when a role could not be written (the install itself stands), 2 on a wrong call.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "BuildConfig.h"
#include "platform/BrowserRoleAtInstall.h"
#include "stores/Settings.h"

namespace {

namespace fs = std::filesystem;

bool sameFolder(const fs::path& one, const fs::path& other) {
    std::error_code error;
    return fs::equivalent(one, other, error) && !error;
}

void refreshDesktopDatabase(const fs::path& folder) {
    gchar* program = g_find_program_in_path("update-desktop-database");
    if (program == nullptr) return;
    const std::string folderText = folder.string();
    gchar* argv[] = {program, const_cast<gchar*>("-q"), const_cast<gchar*>(folderText.c_str()), nullptr};
    g_spawn_sync(nullptr, argv, nullptr,
                 static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr);
    g_free(program);
}

// A desktop-file ID that travels safely through the install script's list: "<id>.desktop" with
// the id of the usual letters, digits, dots, underscores and hyphens.
bool listable(std::string_view desktopID) {
    constexpr std::string_view suffix = ".desktop";
    return desktopID.size() > suffix.size() && desktopID.ends_with(suffix) &&
           gw::isDesktopFileID(desktopID.substr(0, desktopID.size() - suffix.size()));
}

int printInForce() {
    const std::string ownDesktopID = std::string(gw::build::appID) + ".desktop";
    for (const auto& handler : gw::BrowserRoleAtInstall::handlersInForce(ownDesktopID)) {
        if (listable(handler.desktopID)) std::printf("%s=%s\n", handler.type.c_str(), handler.desktopID.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int keepInForce(const fs::path& userApplications, const std::vector<std::string_view>& named) {
    std::vector<gw::BrowserRoleAtInstall::Recorded> handlers;
    for (const std::string_view pair : named) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || !listable(pair.substr(equals + 1))) {
            std::fprintf(stderr, "glintwatch-install-roles: not a TYPE=DESKTOP-ID pair: %.*s\n",
                         static_cast<int>(pair.size()), pair.data());
            return 2;
        }
        handlers.push_back({std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1))});
    }
    refreshDesktopDatabase(userApplications);
    std::optional<gw::Error> failure;
    std::optional<gw::AssociationFile::Outcome> leftAlone;
    for (const auto& kept : gw::BrowserRoleAtInstall::keep(handlers, &failure, &leftAlone)) {
        std::printf("Kept %s as the default for %s links\n", kept.desktopID.c_str(), kept.type.c_str());
    }
    if (leftAlone) {
        // The user's list is not Glintwatch's to replace; the install stands without it.
        const std::string list = gw::AssociationFile::userList().string();
        const std::string_view why = gw::AssociationFile::describe(*leftAlone);
        std::printf("%s %.*s. No list GIO reads names a default web browser, so your desktop may now send "
                    "web links to Glintwatch: choose your browser in your desktop's settings if that is not "
                    "what you want.\n",
                    list.c_str(), static_cast<int>(why.size()), why.data());
    }
    if (failure) {
        std::fprintf(stderr, "Could not keep the default browser (%s#%lld)\n", failure->domain.c_str(),
                     failure->code);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool reading = argc == 3 && std::strcmp(argv[1], "read") == 0;
    const bool keeping = argc >= 3 && std::strcmp(argv[1], "keep") == 0;
    if (!reading && !keeping) {
        std::fprintf(stderr,
                     "usage: glintwatch-install-roles read DESKTOP-ENTRY\n"
                     "       glintwatch-install-roles keep DESKTOP-ENTRY [TYPE=DESKTOP-ID...]\n");
        return 2;
    }
    const fs::path entry = argv[2];
    const fs::path userApplications = fs::path(g_get_user_data_dir()) / "applications";
    if (!sameFolder(entry.parent_path(), userApplications)) return 0;
    if (reading) return printInForce();
    return keepInForce(userApplications, std::vector<std::string_view>(argv + 3, argv + argc));
}
