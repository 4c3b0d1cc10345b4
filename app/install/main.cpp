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
//     names the handlers `read` printed, explicitly, in the user's mimeapps.list (in the file it
//     links to, when it is a link), else in the older list of the applications folder, else takes
//     the web types out of the new entry (platform/BrowserRoleAtInstall.h). It says what it did in
//     one line that starts "Default browser: ", with what to fix when the user's list refused.
// An entry anywhere else (a package's prefix, a staging folder) is left to its owner: nothing
// happens. Only the lines of the web types change in a list. Exit status 0, or 1 when the roles
// could not be kept (the install itself stands), 2 on a wrong call.
#include <glib.h>

#include <algorithm>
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
#include "platform/AssociationFile.h"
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

std::string listOf(const std::vector<gw::BrowserRoleAtInstall::Recorded>& handlers) {
    std::vector<std::string> ids;
    bool http = false;
    bool https = false;
    for (const auto& handler : handlers) {
        if (std::find(ids.begin(), ids.end(), handler.desktopID) == ids.end()) ids.push_back(handler.desktopID);
        http = http || handler.type == "x-scheme-handler/http";
        https = https || handler.type == "x-scheme-handler/https";
    }
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + ids[i];
    return text + (http && https ? " for http and https links" : http ? " for http links" : " for https links");
}

// What the user can do about a list that refused.
std::string remedy(const gw::AssociationFile::Result& refusal) {
    using Outcome = gw::AssociationFile::Outcome;
    const std::string file = refusal.file.string();
    switch (refusal.outcome) {
        case Outcome::notParsed:
            if (refusal.fault == gw::AssociationFile::Result::Fault::byteOrderMark)
                return "save " + file + " again without its byte-order mark";
            if (refusal.fault == gw::AssociationFile::Result::Fault::beforeAnyGroup)
                return "put the [group] heading line " + std::to_string(refusal.line) + " of " + file +
                       " belongs under above it, or delete that line";
            return "correct or delete line " + std::to_string(refusal.line) + " of " + file;
        case Outcome::symbolicLink: return "restore the file " + file + " links to, or remove the link";
        case Outcome::notOwnFile: return "replace " + file + " with a regular file of your own";
        default: return "check that you can read and write " + file;
    }
}

int keepInForce(const fs::path& entry, const fs::path& userApplications, const std::vector<std::string_view>& named) {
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
    const gw::BrowserRoleAtInstall::Kept kept = gw::BrowserRoleAtInstall::keep(handlers, entry);
    if (kept.webTypesWithheld) refreshDesktopDatabase(userApplications);  // the cache forgets them too

    // One line, the fix included: the install's own output says what became of the default.
    std::string line;
    const auto why = [](const gw::AssociationFile::Result& refusal) {
        return refusal.file.string() + " " + gw::AssociationFile::explain(refusal);
    };
    if (!kept.named.empty()) {
        line = "left as it was: " + listOf(kept.named) + ", named in " + kept.list.string();
        if (kept.userListRefused) {
            line += ", because " + why(*kept.userListRefused) + ". To choose another browser in your desktop's "
                    "settings, first " + remedy(*kept.userListRefused);
        }
        line += ".";
    } else if (kept.webTypesWithheld) {
        line = "left as it was: Glintwatch takes no web links until you make it your default browser, because " +
               why(*kept.userListRefused) + " and " + why(*kept.olderListRefused) + ". To make Glintwatch or "
               "another browser the default, first " + remedy(*kept.userListRefused) + ".";
    }
    if (kept.failure) {
        const gw::Error& error = *kept.failure;
        const std::string reason = error.domain == gw::Error::posixDomain
                                       ? std::strerror(static_cast<int>(error.code))
                                       : error.domain + "#" + std::to_string(error.code);
        line = "may have changed (" + reason + "): check it in your desktop's settings.";
    }
    if (!line.empty()) std::printf("Default browser: %s\n", line.c_str());
    return kept.failure ? 1 : 0;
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
    return keepInForce(entry, userApplications, std::vector<std::string_view>(argv + 3, argv + argc));
}
