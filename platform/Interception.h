// Everything the application asks of the desktop about the default-browser role: whether
// Glintwatch holds it, which other browsers exist, who held it before, who sent the link being
// delivered, handing a checked link to the real browser, and handing the role back before
// removal. Static operations over GIO, all called on the Qt main thread (whose event loop runs
// the GLib main context, so GIO's asynchronous answers arrive there).
//
// Glintwatch is identified by its desktop-file ID (gw::build::appID + ".desktop"); it holds the
// role when GIO's default for both x-scheme-handler/http and x-scheme-handler/https is that ID, by
// the user's choice, and xdg-utils name it too (platform/BrowserRoleReading.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BrowserRoleOperations.h"
#include "platform/BrowserRoleReading.h"
#include "platform/SourceApplication.h"
#include "stores/SingleInstance.h"

namespace gw {

class Interception {
public:
    Interception() = delete;

    // One application able to open web links.
    struct Browser {
        std::string bundleID;   // desktop-file ID without ".desktop"
        std::string name;       // the name shown to the user
        std::filesystem::path url;  // the desktop entry's file, as GIO reported it

        bool operator==(const Browser&) const = default;
    };

    using BrowserRoleOperations = gw::BrowserRoleOperations;

    // The open-URLs event being delivered: set by the controller for the duration of one delivery
    // (main thread). Scopes nest; the innermost one is current.
    class DeliveringEvent {
    public:
        explicit DeliveringEvent(const OpenURLsEvent& event);
        ~DeliveringEvent();
        DeliveringEvent(const DeliveringEvent&) = delete;
        DeliveringEvent& operator=(const DeliveringEvent&) = delete;

    private:
        const OpenURLsEvent* previous_;
    };

    // True when every reader names Glintwatch as the handler of "http" and then of "https", by the
    // user's choice ("https" is not asked when "http" fails).
    static bool isDefaultBrowser();
    // The same, with what failed first and why.
    static BrowserRoleReading::Reading roleReading();
    // True when GIO names Glintwatch as the handler of "http" or of "https".
    static bool leadsAnyWebLinkHere();

    // Makes Glintwatch the handler of "http" and "https", as "xdg-settings set default-web-browser"
    // would, for the user who asked for it by a click; nothing else calls it. True when the roles
    // read back as Glintwatch's.
    static bool makeDefaultBrowser();

    // Every other application that can open https links and that a hand-off would accept, sorted
    // by name (case-insensitive, current locale; equal names keep GIO's order).
    static std::vector<Browser> installedBrowsers();

    // The first handler of "http", then "https", that is not Glintwatch; nothing when Glintwatch
    // holds both roles or no other handler can be named.
    static std::optional<Browser> previousDefaultBrowser();

    // The sender carried by the open-URLs event being delivered; nothing outside a delivery, when
    // the event names no sender, or when the sender is Glintwatch itself. For display only.
    static std::optional<SourceApplication> currentSourceApplication();

    // Hands one link to a browser: the one with identifier `bundleID` when given (no fallback when
    // it is unavailable). Without one, before any browser was chosen, the link goes to the browser
    // that held the role before Glintwatch: `previousBrowser` (as the caller recorded it) or the
    // desktop's own default when that is not Glintwatch; else to the first installed browser of a
    // fixed list of well-known ones, else to the first installed web browser by name.
    // Refuses a link that is not a valid web link, and a browser that cannot take links, is
    // Glintwatch itself or is a generic opener that would hand the link back. GIO finds the entry
    // (the configured one is kept between clicks while unchanged, see DesktopEntryCache);
    // its Exec line is expanded by the Desktop Entry rules and started with posix_spawn (no
    // wrapper, no descriptor but 0-2 inherited); entries started over D-Bus or in a terminal go
    // through GIO's own launch. The link is one argument of the browser's command; no shell is
    // involved. The completion runs on the main thread exactly once, after open() has returned:
    // true when the browser was started. Refusals complete before open() returns. The activation
    // token of the event being delivered, if any, goes to the browser.
    static void open(std::string_view link, const std::optional<std::string>& bundleID,
                     std::function<void(bool)> completion,
                     const std::optional<std::string>& previousBrowser = std::nullopt);

    // Makes the browser `to` the handler of both schemes and reads the live handlers until both
    // are seen pointing at it. Completes on the main thread with true when verified, or when
    // Glintwatch holds neither role and both handlers are known. `operations` absent = live.
    static void restoreDefaultBrowser(const std::optional<std::string>& to, std::chrono::milliseconds setterTimeout,
                                      int verificationAttempts, std::chrono::milliseconds verificationDelay,
                                      std::optional<BrowserRoleOperations> operations,
                                      std::function<void(bool)> completion);

    // The well-known desktop IDs (without ".desktop") tried, in order, when no target browser is
    // set and the browser that held the role before Glintwatch is not known or not installed.
    static const std::vector<std::string>& fallbackBrowserIDs();
    // The browser a link goes to when none was chosen, in the order open() tries them; nothing
    // when no installed browser would take it.
    static std::optional<std::string> fallbackBrowser(const std::optional<std::string>& previousBrowser = std::nullopt);

private:
    static void setDefaultWithTimeout(const BrowserRoleOperations::Location& applicationURL,
                                      const std::string& scheme, std::chrono::milliseconds timeout,
                                      const BrowserRoleOperations& operations, std::function<void(bool)> completion);

    static const OpenURLsEvent* currentEvent_;
};

}  // namespace gw
