// The Flight Check window as the application controller uses it. Created on first use and kept.
#pragma once

#include <functional>
#include <string>

namespace gw {

class FlightCheckWindowInterface {
public:
    // What the controller gives the window when it makes it.
    struct Callbacks {
        std::function<void()> onVisibilityChanged;
        std::function<void()> onStartAnother;  // the window's "start another" action
        // A kept check (its window closed) has news: a report, its end or a failure.
        std::function<void()> onNewsWhileClosed;
    };

    virtual ~FlightCheckWindowInterface() = default;

    // Shows the window on one exact address; the window asks the service itself (availability,
    // disclosure and consent before the address is sent).
    virtual void begin(const std::string& exactURL) = 0;
    // Cancels its flow and polling, clears what it holds in memory and closes its window.
    virtual void stop() = 0;
    // Only a visible Flight Check window keeps the application regular.
    virtual bool isVisible() const = 0;
    // A check is loaded and its window is closed: the way back is offered elsewhere.
    virtual bool keepsCheck() const { return false; }
    // Shows the window again on the kept check, as it is now.
    virtual void reopen() {}
};

}  // namespace gw
