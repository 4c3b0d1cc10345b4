// The hooks through which the uninstaller reaches the running application. The uninstaller knows
// nothing of the application object: it calls whichever hooks are installed (each may be absent,
// so it can run without a controller). The application controller installs them when launching
// finishes. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace gw {

struct RemovalHooks {
    // Hands the http and https roles back to the chosen browser and verifies; done(true) when
    // verified. Asynchronous; done runs on the main thread.
    std::function<void(std::function<void(bool)> done)> handBackDefaultBrowser;
    // Opens the desktop's default-applications settings; false when none could be opened (the
    // uninstaller then offers the hand-back again and the command for a terminal).
    std::function<bool()> openBrowserSettings;
    // The desktop-file ID ("firefox-esr.desktop") of the browser the hand-back names; nothing when
    // there is none.
    std::function<std::optional<std::string>()> handBackTarget;
    // Pauses automatic update checks for a removal attempt; false while an update is in progress.
    std::function<bool()> beginRemovalAttempt;
    // Undoes the pause of the attempt.
    std::function<void()> cancelRemovalAttempt;
    // Stops every network service and the history writes for good; done runs on the main thread
    // once every step has finished.
    std::function<void(std::function<void()> done)> prepareForRemoval;
    // The trusted sites as their export text, offered for saving before they are deleted; absent
    // or nothing when there are none.
    std::function<std::optional<std::string>()> trustedSitesExportText;

    // The process's hooks.
    static RemovalHooks& installed() {
        static RemovalHooks hooks;
        return hooks;
    }
};

}  // namespace gw
