#include "platform/BrowserRoleAtInstall.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/BrowserEntries.h"

namespace gw::BrowserRoleAtInstall {

namespace fs = std::filesystem;

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct StrvDeleter {
    void operator()(gchar** list) const { g_strfreev(list); }
};
using Strv = std::unique_ptr<gchar*, StrvDeleter>;

// The desktops XDG_CURRENT_DESKTOP names, in lower case, as GIO names their lists.
std::vector<std::string> currentDesktops() {
    std::vector<std::string> names;
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktops == nullptr) return names;
    const Strv split(g_strsplit(desktops, ":", -1));
    for (gchar** name = split.get(); *name != nullptr; ++name) {
        if (**name == '\0' || std::string_view(*name).find('/') != std::string_view::npos) continue;
        gchar* lower = g_ascii_strdown(*name, -1);
        names.emplace_back(lower);
        g_free(lower);
    }
    return names;
}

}  // namespace

std::vector<fs::path> associationLists() {
    const std::vector<std::string> desktops = currentDesktops();
    std::vector<fs::path> lists;
    const auto add = [&](const fs::path& folder, bool applications) {
        for (const std::string& desktop : desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
        lists.push_back(folder / "mimeapps.list");
        if (applications) lists.push_back(folder / "defaults.list");
    };
    add(g_get_user_config_dir(), false);
    for (const gchar* const* folder = g_get_system_config_dirs(); *folder != nullptr; ++folder) {
        add(*folder, false);
    }
    add(fs::path(g_get_user_data_dir()) / "applications", true);
    for (const gchar* const* folder = g_get_system_data_dirs(); *folder != nullptr; ++folder) {
        add(fs::path(*folder) / "applications", true);
    }
    return lists;
}

bool namesDefault(const std::vector<fs::path>& lists, const std::string& type, const std::string& desktopID) {
    for (const fs::path& list : lists) {
        KeyFile file(g_key_file_new());
        if (!g_key_file_load_from_file(file.get(), list.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
        const Strv named(
            g_key_file_get_string_list(file.get(), "Default Applications", type.c_str(), nullptr, nullptr));
        if (!named) continue;
        for (gchar** id = named.get(); *id != nullptr; ++id) {
            if (desktopID == *id) return true;
        }
    }
    return false;
}

std::vector<Recorded> handlersInForce(const std::string& ownDesktopID) {
    const std::vector<fs::path> lists = associationLists();
    std::vector<Recorded> inForce;
    for (const char* scheme : {"http", "https"}) {
        const std::string type = std::string("x-scheme-handler/") + scheme;
        // The user chose Glintwatch (its entry, not yet written, is then the one GIO takes).
        if (namesDefault(lists, type, ownDesktopID)) continue;
        BrowserEntries::AppInfo chosen(g_app_info_get_default_for_type(type.c_str(), FALSE));
        const auto chosenID = BrowserEntries::desktopID(chosen.get());
        if (!chosenID || namesDefault(lists, type, *chosenID)) continue;  // none, or set by someone
        if (*chosenID != ownDesktopID) {
            inForce.push_back({type, *chosenID});
            continue;
        }
        // GIO's fallback order: without Glintwatch's entry, the first of the others.
        GList* all = g_app_info_get_all_for_type(type.c_str());
        for (GList* item = all; item != nullptr; item = item->next) {
            const auto id = BrowserEntries::desktopID(G_APP_INFO(item->data));
            if (!id || *id == ownDesktopID) continue;
            inForce.push_back({type, *id});
            break;
        }
        g_list_free_full(all, g_object_unref);
    }
    return inForce;
}

std::vector<Recorded> keep(const std::vector<Recorded>& handlers, std::optional<Error>* failure,
                           std::optional<AssociationFile::Outcome>* leftAlone) {
    const auto fail = [&](Error error) {
        if (failure != nullptr && !*failure) *failure = std::move(error);
    };
    std::vector<Recorded> recorded;
    for (const Recorded& handler : handlers) {
        if (handler.type != "x-scheme-handler/http" && handler.type != "x-scheme-handler/https") {
            fail(Error::posix(EINVAL));
            continue;
        }
        BrowserEntries::AppInfo info(
            handler.desktopID.empty() ? nullptr : G_APP_INFO(g_desktop_app_info_new(handler.desktopID.c_str())));
        if (!info) {
            fail(Error::posix(ENOENT));
            continue;
        }
        // Only the handler's own keys change; a list that is a link or that GLib cannot read stays
        // as it is, and the install stands.
        const AssociationFile::Result result =
            AssociationFile::setDefault(AssociationFile::userList(), {handler.type}, handler.desktopID);
        if (result.changed()) {
            recorded.push_back(handler);
        } else if (result.outcome == AssociationFile::Outcome::failed) {
            fail(result.error.value_or(Error::posix(EIO)));
        } else {
            if (leftAlone != nullptr && !*leftAlone) *leftAlone = result.outcome;
            break;  // the next type would meet the same list
        }
    }
    return recorded;
}

}  // namespace gw::BrowserRoleAtInstall
