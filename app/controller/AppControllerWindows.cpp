// Window coordination: the first-run onboarding with its callbacks, its consent and finish steps,
// the default-browser guide and its closing, and the main window.
#include <QPointer>
#include <QTimer>
#include <memory>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "stores/Localization.h"
#include "stores/Settings.h"

namespace gw {

void AppController::showOnboarding() {
    if (onboarding_) {
        showOnboardingWindow();
        return;
    }
    if (!environment_.windows.makeOnboardingWindow) return;
    QPointer<AppController> weak(this);
    OnboardingWindowInterface::Callbacks callbacks;
    callbacks.loginStateProvider = [weak] {
        return weak && weak->environment_.loginItemEnabled && weak->environment_.loginItemEnabled();
    };
    callbacks.browsersProvider = [weak] {
        if (!weak || !weak->environment_.installedBrowsers) return std::vector<Interception::Browser>{};
        return weak->environment_.installedBrowsers();
    };
    callbacks.onIncumbentBrowser = [weak](const std::optional<Interception::Browser>& browser) {
        if (weak) weak->incumbentBrowser_ = browser;
    };
    callbacks.onDemoLink = [weak] {
        if (weak) weak->presentDemoHold(T("Setup demo"));
    };
    callbacks.onShowDefaultBrowserGuide = [weak] {
        if (weak) weak->showDefaultBrowserGuide();
    };
    callbacks.defaultBrowserGuideOpen = [weak] { return weak && weak->defaultBrowserGuide_ != nullptr; };
    callbacks.onNetworkDisclosureAccepted = [weak] { return weak && weak->acceptNetworkDisclosure(); };
    callbacks.onFinish = [weak](const std::optional<Interception::Browser>& browser,
                                std::optional<bool> openAtLogin) {
        if (weak) weak->finishOnboarding(browser, openAtLogin);
    };
    callbacks.trayAvailable = [weak] { return weak && weak->trayShown(); };
    callbacks.onOpenProductPage = [weak](const std::string& url) {
        if (weak) weak->forward(url, {});
    };
    callbacks.runAgain = settingsOverlay_->effective().onboardingCompleted;
    onboarding_ = environment_.windows.makeOnboardingWindow(std::move(callbacks));
    if (!onboarding_) return;
    if (setupComesFirst()) onboarding_->setWaitingLinks(static_cast<int>(holds_.waitingCount()));
    showOnboardingWindow();
    updateActivationPolicy();
}

void AppController::showOnboardingWindow() {
    setActivationPolicy(ActivationPolicy::regular);
    environment_.shell->activate();
    onboarding_->centreOnMenuBarScreen();
    onboarding_->bringToFront();
    onboarding_->startWatching();
}

bool AppController::acceptNetworkDisclosure() {
    Settings copy = settingsOverlay_->local();
    copy.networkDisclosureAccepted = true;
    if (!publishLocalSettings(copy)) return false;
    startNetworkServicesIfAccepted();
    return true;
}

void AppController::finishOnboarding(const std::optional<Interception::Browser>& browser,
                                     std::optional<bool> openAtLogin) {
    Settings copy = settingsOverlay_->local();
    // A browser picked in onboarding replaces any earlier choice; the incumbent only fills a gap.
    if (browser) {
        copy.targetBrowserBundleID = browser->bundleID;
    } else if (incumbentBrowser_ && !copy.targetBrowserBundleID) {
        copy.targetBrowserBundleID = incumbentBrowser_->bundleID;
    }
    // The login choice is applied at once; its failure is reported by its own alert.
    if (openAtLogin) {
        setLoginItemEnabled(*openAtLogin);
        copy.loginItemOffered = true;
    }
    if (onboarding_ && onboarding_->completed()) copy.onboardingCompleted = true;

    if (publishLocalSettings(copy)) {
        releaseOnboarding();
        pushSnapshot();
        QPointer<AppController> weak(this);
        QTimer::singleShot(0, this, [weak] {
            if (!weak || !weak->panel_) return;
            // Without a tray no icon is there to point at: the panel opens as a window saying how
            // to come back, and takes the tray's words should a tray appear while it shows.
            const std::string withTray =
                T("Glintwatch lives here now. Click the tray icon any time to see the last link checked "
                  "\u2014 and anything held for review.");
            if (weak->trayShown()) {
                weak->panel_->present(withTray);
                return;
            }
            weak->panel_->presentWithoutTray(
                T("Glintwatch is running. Open it from your application menu, or run glintwatch, any time to see "
                  "the last link checked \u2014 and anything held for review."),
                withTray);
        });
        return;
    }
    AlertContent content;
    content.style = AlertContent::Style::critical;
    content.message = T("Glintwatch could not save setup");
    content.informativeText =
        TF("Your setup choices were not applied. Check that you can write to %@, then open Glintwatch and try "
           "again.",
           environment_.settingsFile.parent_path().string());
    content.buttons = {T("OK")};
    QPointer<AppController> weak(this);
    environment_.alerts->present(content, [weak](int) {
        if (weak) weak->releaseOnboarding();
    });
}

void AppController::releaseOnboarding() {
    // Absent at once, destroyed on a later turn: the window may still be running the code that
    // reported its end.
    std::shared_ptr<OnboardingWindowInterface> window(std::move(onboarding_));
    if (window) QTimer::singleShot(0, this, [window] {});
    updateActivationPolicy();
    // Held links that waited for setup come now (a hold already on show stays where it is), in
    // front of what closing onboarding opens (the panel with its introduction).
    QPointer<AppController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (weak && !weak->holds_.shown()) weak->presentNextHold();
    });
}

bool AppController::setupComesFirst() const {
    if (settingsOverlay_->effective().onboardingCompleted) return false;
    // Onboarding is open, or opens once the links of a start by a click have been handled.
    return onboarding_ != nullptr || finishLaunchingAfterStartupLinks_;
}

bool AppController::trayShown() const { return !environment_.trayAvailable || environment_.trayAvailable(); }

bool AppController::openBrowserSettings() {
    return environment_.openBrowserSettings && environment_.openBrowserSettings();
}

void AppController::showDefaultBrowserGuide() {
    if (defaultBrowserGuide_) {
        defaultBrowserGuide_->show();
        return;
    }
    if (!environment_.windows.makeDefaultBrowserGuide) return;
    QPointer<AppController> weak(this);
    DefaultBrowserGuideInterface::Callbacks callbacks;
    // The same action as the uninstaller's: it needs nothing of the controller.
    callbacks.onOpenSettings = [open = environment_.openBrowserSettings] { return open && open(); };
    callbacks.canOpenSettings = environment_.canOpenBrowserSettings;
    callbacks.makeDefault = [make = environment_.makeDefaultBrowser] { return make && make(); };
    callbacks.desktopID = std::string(build::appID) + ".desktop";
    callbacks.listRefusal = environment_.defaultBrowserListRefusal;
    callbacks.whyNotDefault = environment_.whyNotDefaultBrowser;
    callbacks.isDefaultNow = [weak] {
        return weak && weak->environment_.isDefaultBrowser && weak->environment_.isDefaultBrowser();
    };
    callbacks.onClose = [weak] {
        if (!weak) return;
        // On a later turn: the guide may still be running the code that closed it.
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
    roleEverHeld_ = roleEverHeld_ || isDefaultBrowser_;
    pushSnapshot();
    refreshMainWindow();
    updateActivationPolicy();
}

void AppController::openMain(MainSection section) {
    if (!mainWindow_ && environment_.windows.makeMainWindow)
        mainWindow_ = environment_.windows.makeMainWindow(this);
    if (!mainWindow_) return;
    mainWindow_->open(section);
    mainWindowShown_ = true;
    updateActivationPolicy();
}

void AppController::reopen() {
    // While setup is unfinished it is the one thing on show: a held link on show goes back to wait
    // for it, as at a first start, and the panel closes. It goes before onboarding shows, which
    // then opens where it opens alone, not beside a hold window about to go.
    const bool setupFirst = !settingsOverlay_->effective().onboardingCompleted &&
                            (onboarding_ || environment_.windows.makeOnboardingWindow);
    if (setupFirst) waitForSetup();
    reopenWindows();
    if (onboarding_ && setupComesFirst()) return;
    // Held links stay within reach: their window comes back too, in front.
    bringBackHold();
}

void AppController::waitForSetup() {
    if (panel_) panel_->close();
    const std::optional<Hold>& shown = holds_.shown();
    // The demonstration was asked for from onboarding itself: it stays.
    if (shown && !shown->isDemo && holds_.putShownBack() && holdWindow_) holdWindow_->withdraw();
    pushSnapshot();
    updateActivationPolicy();
}

void AppController::reopenWindows() {
    // Setup first while it is unfinished (the open onboarding window, or a new one).
    if (onboarding_ || !settingsOverlay_->effective().onboardingCompleted) {
        showOnboarding();
        if (onboarding_) return;
    }
    if (mainWindow_ && mainWindow_->isMinimized()) {
        mainWindow_->restore();
        environment_.shell->activate();
        mainWindowShown_ = true;
        updateActivationPolicy();
        return;
    }
    if (mainWindow_ && mainWindow_->isVisible()) {
        mainWindow_->show();
        return;
    }
    openMain(mainWindow_ ? mainWindow_->current() : MainSection::dashboard);
}

}  // namespace gw
