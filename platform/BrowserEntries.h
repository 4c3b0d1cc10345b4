// GIO helpers shared by the default-browser queries, the hand-off and the handback: looking up
// desktop entries, telling whether an entry can safely receive a link, and error shapes.
#pragma once

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "stores/Error.h"

namespace gw::BrowserEntries {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using AppInfo = std::unique_ptr<GAppInfo, GObjectUnref>;

// gw::build::appID + ".desktop".
std::string ownDesktopID();

// The entry's desktop-file ID, when it has one.
std::optional<std::string> desktopID(GAppInfo* info);

// "firefox-esr.desktop" -> "firefox-esr"; a text without the suffix is returned unchanged.
std::string bundleID(std::string_view desktopID);

// The installed entry for an identifier without ".desktop"; nothing for a malformed identifier.
AppInfo byBundleID(std::string_view bundleID);

// GIO's handler for links of the scheme, nothing when none is known.
AppInfo handlerFor(std::string_view scheme);

enum class Suitability { suitable, cannotTakeLinks, isGlintwatch, genericOpener };

// Whether a link may be handed to the entry: it must take URLs (not only files), must not be
// Glintwatch itself (by desktop ID or by the program it runs) and must not run a generic opener
// (xdg-open, gio, sensible-browser, x-www-browser and the like) that would hand the link back.
Suitability suitability(GAppInfo* info);

// The name "Name" of the entry (localized when asked), nothing when the entry has none.
std::optional<std::string> entryName(GAppInfo* info, bool localized);

// A string key of the entry's "Desktop Entry" group, nothing when absent or empty.
std::optional<std::string> entryString(GDesktopAppInfo* entry, const char* key);

// The desktop entry's file, empty when unknown.
std::string entryFile(GAppInfo* info);

// The error as domain (the GError quark's text) and code; never the message.
Error errorOf(const GError* error);

}  // namespace gw::BrowserEntries
