// What installing Glintwatch into the user's own applications folder does to the web roles:
// nothing. Where no association list names a default for http or https links, GIO takes the first
// entry that handles them, and it searches the user's folder ($XDG_DATA_HOME/applications) before
// the system's, so a new entry there would take the default-browser role unasked. The install
// therefore names the handler in force before it, explicitly, in the user's mimeapps.list; only the
// user (in the desktop's settings) makes Glintwatch the default. Where that list cannot hold it (GLib
// cannot read it, so GIO ignores it whole; a link that leads nowhere; another user's file), the older
// list in the user's applications folder, which GIO and xdg-mime read after it and after the
// system's, names it instead: a choice the user makes later in the desktop's settings still wins.
// Where neither can, Glintwatch's entry does not claim web links at all until the user makes it
// the default (GIO honours a named default for an entry that lists no type). Run by the install
// helper (app/install/main.cpp), never by the application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssociationFile.h"
#include "stores/Error.h"

namespace gw::BrowserRoleAtInstall {

// The association lists GIO reads defaults from, in its order: in the user's configuration folder
// and then each system one, "<desktop>-mimeapps.list" for every desktop XDG_CURRENT_DESKTOP names
// and "mimeapps.list"; in the user's applications folder and then each system one, the same two and
// "defaults.list". Missing files are listed too.
std::vector<std::filesystem::path> associationLists();

// Whether one of the lists names `desktopID` among the [Default Applications] of `type`
// ("x-scheme-handler/https"). A list that cannot be read names nothing.
bool namesDefault(const std::vector<std::filesystem::path>& lists, const std::string& type,
                  const std::string& desktopID);

struct Recorded {
    std::string type;       // "x-scheme-handler/http" or "x-scheme-handler/https"
    std::string desktopID;  // the handler in force (to be) named as its default
};

// For http and https links, read before Glintwatch's entry is written or any cache refreshed: where
// the handler GIO chooses now is not named as a default by any list (GIO fell back to the first
// entry that takes the links), that handler, or, when it is Glintwatch (an install over an earlier
// one), the first other entry GIO knows for the links. A default the user set is left out, and so
// is Glintwatch named as the default before its entry is there; with no other handler nothing is
// answered. A default a list names is answered too where xdg-utils do not read it from a list
// (platform/XdgUtilsDefault.h): they would find Glintwatch's entry in the user's folder's cache.
std::vector<Recorded> handlersInForce(const std::string& ownDesktopID);

// What keeping the handlers came to.
struct Kept {
    std::vector<Recorded> named;  // the handlers named as defaults
    // Where they were named: the user's list (or the file its link leads to), or the older list.
    std::filesystem::path list;
    std::optional<AssociationFile::Result> userListRefused;  // why the user's list could not hold them
    std::optional<AssociationFile::Result> olderListRefused;  // why the older list could not either
    bool webTypesWithheld = false;  // neither could: Glintwatch's entry now lists no web type
    std::optional<Error> failure;   // a wrong handler, or the entry could not be changed
};

// The older association list GIO reads: $XDG_DATA_HOME/applications/mimeapps.list.
std::filesystem::path olderUserList();

// Names each handler as the default for its type in the user's mimeapps.list, changing only the
// lines of its type (platform/AssociationFile.h); where that list refuses, in the older list; where
// that refuses too, takes x-scheme-handler/http and https out of the MimeType of `entry`
// (Glintwatch's own desktop entry, just written). A type other than http's or https's, or an entry
// GIO does not know, is refused with nothing written (`failure`).
Kept keep(const std::vector<Recorded>& handlers, const std::filesystem::path& entry);

// Takes x-scheme-handler/http and https out of the MimeType key of the desktop entry at `entry`,
// written atomically with mode 0644; other keys, comments and translations stay.
std::optional<Error> withholdWebTypes(const std::filesystem::path& entry);

}  // namespace gw::BrowserRoleAtInstall
