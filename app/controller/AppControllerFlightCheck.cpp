// Where Flight Check is offered and how a Flight Check starts: the hold window's button, the
// "Flight Check a Link" prompt and the Flight Check window's own start-another action all end in
// startFlightCheck, which tests availability once more and either explains with an alert or hands
// the exact address to the Flight Check window. Nothing here talks to the network.
#include <QPointer>

#include "app/controller/AppController.h"
#include "stores/Localization.h"

namespace gw {

void AppController::startFlightCheck(const std::string& exactURL) {
    const HoldFlightCheckAvailability availability = holdFlightCheckAvailability();
    if (!availability.isAvailable()) {
        AlertContent content;
        content.style = AlertContent::Style::informational;
        content.message = T("Flight Check is unavailable");
        content.informativeText = availability.kind == HoldFlightCheckAvailability::Kind::hidden
                                      ? T("Flight Check is not currently available.")
                                      : availability.reason;
        content.buttons = {T("OK")};
        environment_.alerts->present(content, [](int) {});
        return;
    }
    if (!flightCheckWindow_) {
        if (!environment_.windows.makeFlightCheckWindow) return;
        QPointer<AppController> weak(this);
        FlightCheckWindowInterface::Callbacks callbacks;
        callbacks.onVisibilityChanged = [weak] {
            if (!weak) return;
            weak->updateActivationPolicy();
            weak->updateFlightCheckMenu();
        };
        callbacks.onNewsWhileClosed = [weak] {
            if (weak) weak->flightCheckNewsWhileClosed();
        };
        callbacks.onStartAnother = [weak] {
            if (weak) weak->menuFlightCheckALink();
        };
        flightCheckWindow_ = environment_.windows.makeFlightCheckWindow(*flightCheck_, std::move(callbacks));
        if (!flightCheckWindow_) return;
    }
    flightCheckWindow_->begin(exactURL);
    updateActivationPolicy();
}

// A check kept after its window closed is reached again from the menu, and its news arrives as a
// notification that opens the window.
bool AppController::flightCheckKept() const { return flightCheckWindow_ && flightCheckWindow_->keepsCheck(); }

void AppController::updateFlightCheckMenu() {
    environment_.shell->setMenuCommandShown(MenuCommand::showFlightCheck, flightCheckKept());
}

void AppController::flightCheckNewsWhileClosed() {
    if (!flightCheckKept()) return;  // shown meanwhile, or discarded
    flightCheckNewsWaiting_ = true;
    postNotification(T("Flight Check has news"),
                     T("The Flight Check you started has a result. Click here to see it."));
}

void AppController::reopenFlightCheck() {
    flightCheckNewsWaiting_ = false;
    if (!flightCheckKept()) return;
    setActivationPolicy(ActivationPolicy::regular);
    environment_.shell->activate();
    flightCheckWindow_->reopen();
    updateActivationPolicy();
    updateFlightCheckMenu();
}

void AppController::notificationActivated() {
    if (flightCheckNewsWaiting_ && flightCheckKept()) {
        reopenFlightCheck();
        return;
    }
    if (panel_) panel_->present(std::nullopt);
}

HoldFlightCheckAvailability AppController::holdFlightCheckAvailability() {
    if (!flightCheck_ || !flightCheck_->configuration().isUsable()) return HoldFlightCheckAvailability::hidden();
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
    if (!holdFlightCheckAvailability().isAvailable()) return;
    startFlightCheck(exactURL);
}

}  // namespace gw
