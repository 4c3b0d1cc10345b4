#include "app/windows/StandInWindows.h"

#include "app/windows/AppWindowFactory.h"

namespace gw {

void StandInHoldWindow::presentHold(HoldHost* host, const HoldPresentation& hold) {
    host_ = host;
    // From here on raiseForReview() answers true, since nothing in the class empties hold_ again.
    hold_ = hold;
    queuedCount_ = hold.queuedCount;
}

AppWindowFactory AppWindowFactory::standard() {
    AppWindowFactory factory;
    factory.makeHoldWindow = [] { return std::make_unique<StandInHoldWindow>(); };
    factory.makePanel = [](PanelHost*) { return std::make_unique<StandInPanel>(); };
    factory.makeFlightCheckWindow = [](FlightCheckServing&, FlightCheckWindowInterface::Callbacks) {
        return std::make_unique<StandInFlightCheckWindow>();
    };
    return factory;
}

}  // namespace gw
