// The Flight Check window as the application controller uses it. Created on first use and kept.
#pragma once

namespace gw {

class FlightCheckWindowInterface {
public:
    virtual ~FlightCheckWindowInterface() = default;

    // Cancels its flow and polling, clears what it holds in memory and closes its window.
    virtual void stop() = 0;
    // Only a visible Flight Check window keeps the application regular.
    virtual bool isVisible() const = 0;
};

}  // namespace gw
