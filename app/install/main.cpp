// glintwatch-install-roles: run by `cmake --install` right after it wrote the desktop entry
// (cmake/InstallDesktopEntry.cmake), from the build folder; never installed.
//
//     glintwatch-install-roles <the desktop entry written>
//
// For an entry in the user's own applications folder (GIO's $XDG_DATA_HOME/applications) it does
// what the desktop would do with a new entry there, then keeps the web roles as they were:
//  1. refreshes the folder's cache of which entry takes which links (update-desktop-database, when
//     installed), so that GIO now sees Glintwatch's entry as the desktop will;
//  2. names the handler of http and https links that was in force before, explicitly, where no
//     association list named one (platform/BrowserRoleAtInstall.h).
// An entry anywhere else (a package's prefix, a staging folder) is left to its owner: nothing
// happens. Exit status 0, or 1 when a role could not be written (the install itself stands).
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "BuildConfig.h"
#include "platform/BrowserRoleAtInstall.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: glintwatch-install-roles DESKTOP-ENTRY\n");
        return 2;
    }
    const fs::path entry = argv[1];
    const fs::path userApplications = fs::path(g_get_user_data_dir()) / "applications";
    if (!sameFolder(entry.parent_path(), userApplications)) return 0;

    refreshDesktopDatabase(userApplications);
    std::optional<gw::Error> failure;
    const std::string ownDesktopID = std::string(gw::build::appID) + ".desktop";
    for (const auto& kept : gw::BrowserRoleAtInstall::keepDefaults(ownDesktopID, &failure)) {
        std::printf("Kept %s as the default for %s links\n", kept.desktopID.c_str(), kept.type.c_str());
    }
    if (failure) {
        std::fprintf(stderr, "Could not keep the default browser (%s#%lld)\n", failure->domain.c_str(),
                     failure->code);
        return 1;
    }
    return 0;
}
