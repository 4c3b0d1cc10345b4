#include "stores/InAppBrowsers.h"

#include <gio/gdesktopappinfo.h>

#include "stores/Localization.h"

namespace gw {

std::optional<std::filesystem::path> InAppBrowserApp::installedURL() const {
    for (const std::string& id : bundleIds) {
        const std::string desktopID = id + ".desktop";
        GDesktopAppInfo* info = g_desktop_app_info_new(desktopID.c_str());
        if (info == nullptr) continue;
        const char* filename = g_desktop_app_info_get_filename(info);
        std::optional<std::filesystem::path> location;
        if (filename != nullptr) location = std::filesystem::path(filename);
        g_object_unref(info);
        if (location) return location;
    }
    return std::nullopt;
}

std::vector<InAppBrowserApp> InAppBrowsers::known() {
    return {
        // X publishes no Linux application; the entry stays for its fix and is never detected.
        {"X", {}, true,
         T("In X, open Settings and privacy → Accessibility, display and languages → Display and sound, and turn off "
           "“Use in-app browser”.")},
        // The Flatpak build first, then the distribution packages of the Linux client.
        {"Microsoft Teams", {"com.microsoft.Teams", "teams", "teams-insiders"}, false,
         T("In Teams, open the ••• menu → Settings → Files and links, and set “Link open preference” to “Default "
           "browser”.")},
    };
}

std::vector<InAppBrowserApp> InAppBrowsers::detected() {
    std::vector<InAppBrowserApp> found;
    for (auto& app : known()) {
        if (app.installedURL()) found.push_back(std::move(app));
    }
    return found;
}

}  // namespace gw
