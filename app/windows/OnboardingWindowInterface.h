// The first-run onboarding window as the application controller uses it. Created when shown,
// released when its finish step has run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Interception.h"

namespace gw {

class OnboardingWindowInterface {
public:
    // What the controller gives a new onboarding window. Each callback holds the controller weakly
    // and does nothing (answering false or an empty list) once it is gone.
    struct Callbacks {
        // The end of the flow, posted once after the window has started closing: the browser the
        // user picked (if any) and the open-at-login choice (only when the last step was reached).
        std::function<void(const std::optional<Interception::Browser>&, std::optional<bool>)> onFinish;
        // Stages the demonstration link as a held link.
        std::function<void()> onDemoLink;
        // The browser that held the web roles before Glintwatch, reported at most once per window;
        // none (reported once, at the window's first look) when no other browser held them.
        std::function<void(const std::optional<Interception::Browser>&)> onIncumbentBrowser;
        // Shows the default-browser guide (returns at once).
        std::function<void()> onShowDefaultBrowserGuide;
        // Whether the default-browser guide is open now; absent = it is, once asked for.
        std::function<bool()> defaultBrowserGuideOpen;
        // Saves the acknowledgement of the network disclosure; true when it was saved.
        std::function<bool()> onNetworkDisclosureAccepted;
        // The browsers the user may pick, freshly listed on every call.
        std::function<std::vector<Interception::Browser>()> browsersProvider;
        // Whether Glintwatch opens at login now.
        std::function<bool()> loginStateProvider;
        // Whether the desktop shows the tray icon; absent = it does.
        std::function<bool()> trayAvailable;
        // Opens one of the product's pages in the target browser through the controller's hand-off
        // (the desktop's handler for web links is Glintwatch itself).
        std::function<void(const std::string& url)> onOpenProductPage;
        // Setup was completed before (it runs again from the menu): Escape closes the window, as
        // closing it does. A first setup ignores Escape, so that a stray key does not end it.
        bool runAgain = false;
    };

    virtual ~OnboardingWindowInterface() = default;

    // Places the window on the first screen, a little above its centre.
    virtual void centreOnMenuBarScreen() = 0;
    // Makes the window key and brings it to the front.
    virtual void bringToFront() = 0;
    // Starts, once per window, the one-second re-check of the default-browser role.
    virtual void startWatching() = 0;
    // True once the user has advanced from the last step.
    virtual bool completed() const = 0;
    // How many held links wait for setup to close (the window says so while any does).
    virtual void setWaitingLinks(int count) { (void)count; }
};

}  // namespace gw
