// The guide that leads the user to make Glintwatch the default browser, as the application
// controller uses it. Created when shown, released when it reports its closing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/AssociationFile.h"
#include "platform/BrowserRoleReading.h"

namespace gw {

class DefaultBrowserGuideInterface {
public:
    // What the controller gives a new guide.
    struct Callbacks {
        // Opens the desktop's default-applications settings; false when none could be opened (the
        // guide then shows its instruction text).
        std::function<bool()> onOpenSettings;
        std::function<bool()> isDefaultNow;    // Glintwatch holds both web roles now
        std::function<void()> onClose;         // the guide's window closed
        // Whether the desktop has a default-applications settings program to open; absent = it
        // has. Without one the guide offers to make the change itself.
        std::function<bool()> canOpenSettings;
        // Makes Glintwatch the default web browser, at the user's click only, as
        // "xdg-settings set default-web-browser" would; true when the desktop reports it done.
        std::function<bool()> makeDefault;
        // Glintwatch's desktop-file ID, named in the command the guide offers for a terminal.
        std::string desktopID;
        // Why the user's association list cannot take a default (the file, the line, what is
        // wrong), or nothing when it can; absent = never asked. While it cannot, no change made
        // here or in the desktop's settings can take, so the guide says why instead of waiting.
        std::function<std::optional<AssociationFile::Result>()> listRefusal;
        // Why Glintwatch does not hold the role although the desktop names it (it fell back to
        // Glintwatch's entry, or xdg-utils name another application), or nothing; absent = never
        // asked. Asked while isDefaultNow says no.
        std::function<std::optional<BrowserRoleReading::Reading>()> whyNotDefault;
    };

    virtual ~DefaultBrowserGuideInterface() = default;

    // Makes the application regular, activates it, centres the guide when it is not visible,
    // brings it to the front, refreshes its status and polls isDefaultNow every second until the
    // role has been seen (every reader names Glintwatch, by the user's choice).
    virtual void show() = 0;
};

}  // namespace gw
