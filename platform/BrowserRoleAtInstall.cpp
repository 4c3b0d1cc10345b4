#include "platform/BrowserRoleAtInstall.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "platform/BrowserEntries.h"
#include "platform/XdgUtilsDefault.h"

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
        if (!chosenID) continue;
        if (namesDefault(lists, type, *chosenID)) {
            // Set by someone, and left so, once xdg-utils read it from a list as well: where they
            // pass over its line (a carriage return, spaces around "="), they answer from the caches,
            // where the user's folder's soon lists Glintwatch's entry first. Named again, the line
            // is written in the form both read.
            const XdgUtilsDefault::Answer xdg = XdgUtilsDefault::queryDefault(type);
            const bool xdgReadsIt = !xdg.known || (xdg.from == XdgUtilsDefault::Answer::From::list &&
                                                   xdg.desktopID == *chosenID);
            if (*chosenID != ownDesktopID && !xdgReadsIt) inForce.push_back({type, *chosenID});
            continue;
        }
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

fs::path olderUserList() {
    return fs::path(g_get_user_data_dir()) / "applications" / "mimeapps.list";
}

std::optional<Error> withholdWebTypes(const fs::path& entry) {
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    const auto failed = [&error]() -> std::optional<Error> {
        Error shaped{g_quark_to_string(error->domain), error->code};
        g_error_free(error);
        return shaped;
    };
    const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), flags, &error)) return failed();
    gsize count = 0;
    const Strv types(g_key_file_get_string_list(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                                                &count, nullptr));
    std::vector<const gchar*> kept;
    for (gsize i = 0; types && i < count; ++i) {
        const std::string_view type = types.get()[i];
        if (type != "x-scheme-handler/http" && type != "x-scheme-handler/https") kept.push_back(types.get()[i]);
    }
    if (kept.size() == count) return std::nullopt;
    if (kept.empty()) {
        g_key_file_remove_key(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr);
    } else {
        g_key_file_set_string_list(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                                   kept.data(), kept.size());
    }
    gsize length = 0;
    gchar* text = g_key_file_to_data(file.get(), &length, nullptr);
    const bool saved = g_file_set_contents_full(entry.c_str(), text, static_cast<gssize>(length),
                                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error);
    g_free(text);
    if (!saved) return failed();
    // As the install writes it, whatever the installer's umask.
    if (::chmod(entry.c_str(), 0644) != 0) return Error::posix(errno);
    return std::nullopt;
}

Kept keep(const std::vector<Recorded>& handlers, const fs::path& entry) {
    Kept kept;
    std::vector<Recorded> valid;
    for (const Recorded& handler : handlers) {
        if (handler.type != "x-scheme-handler/http" && handler.type != "x-scheme-handler/https") {
            if (!kept.failure) kept.failure = Error::posix(EINVAL);
            continue;
        }
        BrowserEntries::AppInfo info(
            handler.desktopID.empty() ? nullptr : G_APP_INFO(g_desktop_app_info_new(handler.desktopID.c_str())));
        if (!info) {
            if (!kept.failure) kept.failure = Error::posix(ENOENT);
            continue;
        }
        valid.push_back(handler);
    }
    if (valid.empty()) return kept;

    // The first list that takes them all; only the handler's own keys change in it.
    const fs::path lists[] = {AssociationFile::userList(), olderUserList()};
    std::optional<AssociationFile::Result>* refusals[] = {&kept.userListRefused, &kept.olderListRefused};
    for (std::size_t i = 0; i < std::size(lists); ++i) {
        const AssociationFile::Result fits = AssociationFile::check(lists[i]);
        if (!fits.changed()) {
            *refusals[i] = fits;
            continue;
        }
        std::vector<Recorded> named;
        std::optional<AssociationFile::Result> refused;
        for (const Recorded& handler : valid) {
            const AssociationFile::Result result =
                AssociationFile::setDefault(lists[i], {handler.type}, handler.desktopID);
            if (!result.changed()) {
                refused = result;
                break;
            }
            named.push_back(handler);
            kept.list = result.file;
        }
        if (!refused) {
            kept.named = std::move(named);
            return kept;
        }
        *refusals[i] = *refused;
    }
    // No list GIO reads can name them: the entry takes no web links until the user chooses it.
    if (auto error = withholdWebTypes(entry)) {
        if (!kept.failure) kept.failure = error;
        return kept;
    }
    kept.webTypesWithheld = true;
    return kept;
}

}  // namespace gw::BrowserRoleAtInstall
