// Starting a Flight Check. The Flight Check service is not part of this build: its configuration
// is never usable, so the hold window offers no Flight Check and every request is answered with the
// unavailable alert.
#include "app/AppController.h"
#include "stores/Localization.h"

namespace gw {

void AppController::startFlightCheck(const std::string& exactURL) {
    (void)exactURL;
    AlertContent content;
    content.style = AlertContent::Style::informational;
    content.message = T("Flight Check is unavailable");
    content.informativeText = T("Flight Check is not currently available.");
    content.buttons = {T("OK")};
    environment_.alerts->present(content, [](int) {});
}

HoldFlightCheckAvailability AppController::holdFlightCheckAvailability() {
    const bool usable = environment_.flightCheckConfigurationUsable && environment_.flightCheckConfigurationUsable();
    if (!usable) return HoldFlightCheckAvailability::hidden();
    if (settingsOverlay_->policy().disableDeepInspection) {
        return HoldFlightCheckAvailability::unavailable(T("Flight Check is disabled by your organization."));
    }
    if (!settingsOverlay_->effective().networkDisclosureAccepted) {
        return HoldFlightCheckAvailability::unavailable(
            T("Finish setup and accept the network disclosure before using this online service."));
    }
    return HoldFlightCheckAvailability::available();
}

void AppController::holdDidRequestFlightCheck(const QUuid& holdID, const std::string& exactURL) {
    // The hold stays undecided: the user answers it after the Flight Check.
    if (!activeHold_ || activeHold_->id != holdID) return;
    startFlightCheck(exactURL);
}

}  // namespace gw
