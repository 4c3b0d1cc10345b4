// Application state and its refresh, the fixes, the default-browser watchdog and the activation
// policy.
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "app/controller/AppController.h"
#include "platform/Notifications.h"
#include "stores/Localization.h"
#include "stores/Log.h"

namespace gw {

namespace {

std::string timeOfDay(const Activity::Date& date) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds)).toLocalTime();
    return QLocale().toString(local.time(), QLocale::ShortFormat).toStdString();
}

std::string panelDomain(const Activity::Entry& entry) {
    if (entry.registrableDomain) return *entry.registrableDomain;
    const QUrl url(QString::fromStdString(entry.urlString), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host().toStdString();
    return entry.urlString;
}

}  // namespace

AppState AppController::state() const {
    return deriveAppState(settingsOverlay_->effective().paused, isDefaultBrowser_);
}

PanelSnapshot AppController::makeSnapshot() const {
    PanelSnapshot snapshot;
    snapshot.state = state();
    snapshot.heldLinks = static_cast<int>(holds_.count());
    snapshot.threatDataMissing = threatDataMissing_;
    if (settingsOverlay_->effective().historyRetentionDays > 0) {
        snapshot.checkedToday = activity_->checkedToday();
        snapshot.passedThroughToday = activity_->passedThroughToday();
        if (!activity_->entries().empty()) {
            const Activity::Entry& newest = activity_->entries().front();
            snapshot.lastChecked = PanelSnapshot::LastChecked{panelDomain(newest), newest.outcome, timeOfDay(newest.date)};
        }
    }
    return snapshot;
}

void AppController::pushSnapshot() {
    // Onboarding says whether held links wait for it.
    if (onboarding_) onboarding_->setWaitingLinks(setupComesFirst() ? static_cast<int>(holds_.waitingCount()) : 0);
    // The dashboard says how many links are held: it is drawn again when that changes.
    if (const int held = heldLinks(); held != dashboardHeldLinks_) {
        dashboardHeldLinks_ = held;
        if (mainWindow_ && mainWindow_->isVisible() && mainWindow_->current() == MainSection::dashboard)
            mainWindow_->select(MainSection::dashboard);
    }
    if (!panel_) return;
    panel_->apply(makeSnapshot());
}

void AppController::performFix(AppStateFix fix) {
    switch (fix) {
    case AppStateFix::makeDefaultBrowser: showDefaultBrowserGuide(); break;
    case AppStateFix::resume: setPaused(false); break;
    }
}

void AppController::watchdogTick() {
    const bool holdsRole = environment_.isDefaultBrowser ? environment_.isDefaultBrowser() : false;
    if (holdsRole == isDefaultBrowser_) return;
    isDefaultBrowser_ = holdsRole;
    roleEverHeld_ = roleEverHeld_ || holdsRole;
    Log::info(holdsRole ? "default-browser: gained the role" : "default-browser: lost the role");
    if (holdsRole) {
        roleLostNotified_ = false;
    } else if (!settingsOverlay_->effective().paused && !roleLostNotified_ && !removalUnderway_) {
        // During a removal the role was handed back on purpose: nothing was lost.
        roleLostNotified_ = true;
        postNotification(T("Glintwatch is no longer your default browser"),
                         T("Another app took over, so links now open unchecked. Click here to make Glintwatch the "
                           "default again \u2014 links will still open in your browser, checked first."));
    }
    refreshAfterStateChange();
}

void AppController::postNotification(const std::string& title, const std::string& body) {
    // Glintwatch is going: nothing it says now could be acted on.
    if (removalUnderway_) return;
    if (environment_.postNotification) {
        environment_.postNotification(title, body);
        return;
    }
    // Posting is asynchronous and comes to nothing where no notification service runs (the desktop's
    // counterpart of an application bundle), so the main thread never waits on the bus here. A
    // start by a click applies the threat data before the rest of launching: what it has to say
    // is posted then, not dropped.
    if (!notifications_) makeNotifications();
    notifications_->postNotification(title, body);
}

void AppController::makeNotifications() {
    // Clicking one of them opens the panel, or a kept Flight Check whose news it brought.
    QPointer<AppController> weak(this);
    notifications_ = std::make_unique<Notifications>([weak] {
        if (weak) weak->notificationActivated();
    });
}

void AppController::setActivationPolicy(ActivationPolicy policy) {
    activationPolicy_ = policy;
    environment_.shell->setActivationPolicy(policy);
}

void AppController::updateActivationPolicy() {
    const bool accessory = !mainWindowShown_ && !onboarding_ && !reportWindow_ && !holds_.shown() &&
                           !defaultBrowserGuide_ && !ingressRefusals_->alertShown() && !checkLinkPrompt_ && !flightCheckPrompt_ &&
                           (!flightCheckWindow_ || !flightCheckWindow_->isVisible());
    setActivationPolicy(accessory ? ActivationPolicy::accessory : ActivationPolicy::regular);
}

void AppController::windowDidCloseSomewhere() {
    // What the window held is freed: give it back too once things are quiet.
    idleTrim_.activity();
    // After the closing window has left the screen.
    QPointer<AppController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (!weak) return;
        weak->mainWindowShown_ = weak->environment_.shell->hasVisibleTitledWindow();
        weak->updateActivationPolicy();
    });
}

}  // namespace gw
