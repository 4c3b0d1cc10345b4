// The role operations the browser handback is built from. The live set talks to GIO; tests and
// other callers may substitute any of them. Every function field is called on the main thread.
//
// On Linux an application's "location" is its desktop-file ID ("firefox-esr.desktop"): GIO
// identifies applications, defaults and handlers by it, and the entry that ID resolves to is the
// one the desktop runs. Two locations denote the same application when the IDs are equal.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace gw {

struct BrowserRoleOperations {
    using Location = std::string;  // desktop-file ID, with ".desktop"

    // This application's identifier (the desktop-file ID without ".desktop").
    std::optional<std::string> ownBundleID;
    // This application's own location.
    Location ownApplicationURL;
    // The installed application with that identifier, or nothing.
    std::function<std::optional<Location>(const std::string& bundleID)> applicationURL;
    // The application that handles links of the scheme ("http", "https"), or nothing.
    std::function<std::optional<Location>(const std::string& scheme)> handlerURL;
    // Makes the application the handler of the scheme; calls the completion exactly once, on the
    // main thread, with true when the platform reported no error.
    std::function<void(const Location& application, const std::string& scheme, std::function<void(bool)> completion)>
        setDefault;
    // Calls `then` on the main thread once the duration has passed on a monotonic clock.
    std::function<void(std::chrono::milliseconds duration, std::function<void()> then)> pause;

    // The live set over GIO, built afresh on every call. The setter changes only the scheme's
    // lines of the user's mimeapps.list (of the file it links to, when it is a link) and leaves a
    // list GLib cannot read as it is; a failure logs "default-browser: <scheme> handback failed —
    // <domain>#<code>; <file> <why>".
    // An application the hand-off would refuse (it cannot take links, is a generic opener or is
    // Glintwatch itself) is not found.
    static BrowserRoleOperations live();
};

}  // namespace gw
