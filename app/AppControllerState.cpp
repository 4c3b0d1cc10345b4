// Application state and its refresh, the fixes, the default-browser watchdog, the activation
// policy, and the windows and settings actions those need.
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "app/AppController.h"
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
    snapshot.holdWaiting = activeHold_.has_value() || !holdQueue_.empty();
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
    Log::info(holdsRole ? "default-browser: gained the role" : "default-browser: lost the role");
    if (holdsRole) {
        roleLostNotified_ = false;
    } else if (!settingsOverlay_->effective().paused && !roleLostNotified_) {
        roleLostNotified_ = true;
        postNotification(T("Glintwatch is no longer your default browser"),
                         T("Another app took over, so links now open unchecked. Click here to make Glintwatch the "
                           "default again \u2014 links will still open in your browser, checked first."));
    }
    refreshAfterStateChange();
}

void AppController::postNotification(const std::string& title, const std::string& body) {
    if (environment_.postNotification) {
        environment_.postNotification(title, body);
        return;
    }
    // Only where a notification service runs (the desktop's counterpart of an application bundle).
    if (notifications_ && notifications_->isServiceAvailable()) notifications_->postNotification(title, body);
}

void AppController::setActivationPolicy(ActivationPolicy policy) {
    activationPolicy_ = policy;
    environment_.shell->setActivationPolicy(policy);
}

void AppController::updateActivationPolicy() {
    const bool accessory = !mainWindowShown_ && !onboarding_ && !reportWindow_ && !activeHold_ &&
                           !defaultBrowserGuide_ && !ingressRefusalAlert_ && !checkLinkPrompt_ && !flightCheckPrompt_ &&
                           (!flightCheckWindow_ || !flightCheckWindow_->isVisible());
    setActivationPolicy(accessory ? ActivationPolicy::accessory : ActivationPolicy::regular);
}

void AppController::windowDidCloseSomewhere() {
    // After the closing window has left the screen.
    QPointer<AppController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (!weak) return;
        weak->mainWindowShown_ = weak->environment_.shell->hasVisibleTitledWindow();
        weak->updateActivationPolicy();
    });
}

void AppController::showOnboarding() {
    // The onboarding window arrives with its own component; until then there is nothing to show.
    if (!onboarding_) return;
    setActivationPolicy(ActivationPolicy::regular);
    environment_.shell->activate();
    onboarding_->centreOnMenuBarScreen();
    onboarding_->bringToFront();
    onboarding_->startWatching();
}

void AppController::showDefaultBrowserGuide() {
    if (defaultBrowserGuide_) {
        defaultBrowserGuide_->show();
        return;
    }
    if (!environment_.windows.makeDefaultBrowserGuide) return;
    QPointer<AppController> weak(this);
    DefaultBrowserGuideInterface::Callbacks callbacks;
    callbacks.onOpenSettings = [open = environment_.openBrowserSettings] {
        if (open) open();
    };
    callbacks.isDefaultNow = [weak] {
        return weak && weak->environment_.isDefaultBrowser && weak->environment_.isDefaultBrowser();
    };
    callbacks.onClose = [weak] {
        if (!weak) return;
        QTimer::singleShot(0, weak.data(), [weak] {
            if (weak) weak->guideDidClose();
        });
    };
    defaultBrowserGuide_ = environment_.windows.makeDefaultBrowserGuide(std::move(callbacks));
    if (!defaultBrowserGuide_) return;
    defaultBrowserGuide_->show();
    updateActivationPolicy();
}

void AppController::guideDidClose() {
    defaultBrowserGuide_.reset();
    // A change made in the desktop's settings shows at once; no role line or notification here.
    isDefaultBrowser_ = environment_.isDefaultBrowser ? environment_.isDefaultBrowser() : false;
    refreshAfterStateChange();
    updateActivationPolicy();
}

void AppController::openMain(MainSection section) {
    if (!mainWindow_ && environment_.windows.makeMainWindow) mainWindow_ = environment_.windows.makeMainWindow(this);
    if (!mainWindow_) return;
    mainWindow_->select(section);
    mainWindow_->show();
    mainWindowShown_ = true;
    updateActivationPolicy();
}

bool AppController::publishLocalSettings(const Settings& local) {
    const std::int64_t retentionBefore = settingsOverlay_->effective().historyRetentionDays;
    const bool sourceBefore = settingsOverlay_->effective().showSourceApp;
    if (!local.save(environment_.settingsFile, environment_.fileIO)) {
        Log::info("settings: mutation not published because persistence failed");
        return false;
    }
    settingsOverlay_->publish(local);
    const Settings& effective = settingsOverlay_->effective();
    if (effective.historyRetentionDays != retentionBefore) {
        activity_->setRetentionDays(effective.historyRetentionDays);
        activity_->sweep();
        activity_->scheduleWrite();
    }
    if (effective.showSourceApp != sourceBefore) activity_->setSourceApplicationStorage(effective.showSourceApp);
    applyAppearance();
    applyLanguageOverride();
    refreshAfterStateChange();
    return true;
}

void AppController::updateSettings(const std::function<void(Settings&)>& change) {
    Settings copy = settingsOverlay_->local();
    change(copy);
    if (publishLocalSettings(copy)) return;
    if (mainWindow_) {
        mainWindow_->renderFooter();
        mainWindow_->select(mainWindow_->current());
    }
    pushSnapshot();
    AlertContent content;
    content.style = AlertContent::Style::critical;
    content.message = T("Glintwatch could not save that setting");
    content.informativeText =
        T("The setting was left unchanged. Check the Application Support folder permissions and try again.");
    content.buttons = {T("OK")};
    environment_.alerts->present(content, [](int) {});
}

void AppController::setPaused(bool paused) {
    updateSettings([paused](Settings& settings) { settings.paused = paused; });
}

void AppController::applyAppearance() {
    environment_.shell->applyAppearance(settingsOverlay_->effective().appearance);
}

void AppController::applyLanguageOverride() {
    if (!environment_.storeLanguageOverride) return;
    const std::optional<std::string>& language = settingsOverlay_->effective().languageOverride;
    environment_.storeLanguageOverride(language && !language->empty() ? language : std::nullopt);
}

}  // namespace gw
