// The desktop entry of the configured target browser, kept between clicks. GIO finds and parses
// an entry anew on every lookup: a file read and a key-file parse (for a real browser, hundreds of
// translated lines) on the path of every click. A kept entry is handed out again only while its
// file still holds the very bytes it was kept with and GIO has reported no change to the installed
// applications since (an entry added, removed or shadowed in any applications folder); anything
// else looks it up afresh. What may be done with the entry is decided on every click as before:
// the cache saves the parse, never a check.
//
// Main thread only. Where the main loop does not run GLib, GIO's change reports would never
// arrive, and every lookup goes to GIO.
#pragma once

#include <string_view>

#include "platform/BrowserEntries.h"

namespace gw::DesktopEntryCache {

// The installed entry for `bundleID` (see BrowserEntries::byBundleID).
BrowserEntries::AppInfo byBundleID(std::string_view bundleID);

}  // namespace gw::DesktopEntryCache
