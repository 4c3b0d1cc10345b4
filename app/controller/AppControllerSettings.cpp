// Settings actions: every change of a setting is made on a copy of the local settings, saved, and
// only then republished with the managed policy read again; a failed save changes nothing in
// memory, puts the interface back in step and tells the user. Next to them: the login item,
// automatic update checks, checking for updates, appearance and the interface language.
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "app/controller/SettingsChanges.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/Settings.h"

namespace gw {

// Saves the given local settings, publishes them, then brings the rest of the application in line;
// updateSettings and both onboarding steps come through here. The order matters: a false return
// comes before publish, so the settings in memory are still the old ones and the caller only has
// to report the failure. True means the settings were saved and published, not that the history
// file has been rewritten, which is checked later.
bool AppController::publishLocalSettings(const Settings& local) {
    // Both values are copied before publish, because the comparisons further down need the
    // effective settings from before the change.
    const std::int64_t retentionBefore = settingsOverlay_->effective().historyRetentionDays;
    const bool sourceBefore = settingsOverlay_->effective().showSourceApp;
    // A settings file that could not be read is never written over: it goes aside first.
    if (settingsFileNotRead_) {
        if (!Settings::setAside(environment_.settingsFile)) {
            Log::info("settings: mutation not published because persistence failed");
            return false;
        }
        // Cleared as soon as the unread file is out of the way, even if the save below then fails,
        // so a retry does not set a file aside a second time.
        settingsFileNotRead_ = false;
    }
    if (!local.save(environment_.settingsFile, environment_.fileIO)) {
        Log::info("settings: mutation not published because persistence failed");
        return false;
    }
    // Reached only after a successful save, and it takes the local choice rather than the
    // effective one.
    if (local.targetBrowserBundleID && environment_.rememberChosenBrowser) {
        environment_.rememberChosenBrowser(*local.targetBrowserBundleID);
    }
    settingsOverlay_->publish(local);
    const Settings& effective = settingsOverlay_->effective();
    bool historyWork = false;
    // Effective values are compared, not local ones: if policy holds retention at 30 while the
    // local value goes from 30 to 90, both sides read 30 and the history is left alone. A policy
    // change picked up by this publish does count, even when the user changed something else.
    if (effective.historyRetentionDays != retentionBefore) {
        // The clamp bounds what the history receives: -5 becomes 0 and 400 becomes 365. The limit
        // is set before the sweep so that the sweep works with the new one.
        activity_->setRetentionDays(std::clamp<std::int64_t>(effective.historyRetentionDays, 0, 365));
        activity_->sweep();
        activity_->scheduleWrite();
        historyWork = true;
    }
    if (effective.showSourceApp != sourceBefore) {
        activity_->setSourceApplicationStorage(effective.showSourceApp);
        historyWork = true;
    }
    applyAppearance();
    applyLanguageOverride();
    pushSnapshot();
    refreshMainWindow();
    // A hold on show offers what the new settings allow (the disclosure accepted in onboarding).
    if (holdWindow_) holdWindow_->refreshOffers();
    if (historyWork) {
        // Not awaited: the alert follows once the history's writes have finished.
        QPointer<AppController> weak(this);
        // Runs on a later turn of the event loop, after this method has returned true. The
        // controller may be gone by then or by the time the writes finish, hence a check of the
        // weak pointer at each stage.
        QTimer::singleShot(0, this, [weak] {
            if (!weak) return;
            weak->activity_->waitForPendingWrites([weak](bool succeeded) {
                if (!weak || succeeded) return;
                // A failed history write does not roll the setting back: it is already saved and
                // in force, so the alert speaks only of the file.
                weak->presentSettingsAlert(
                    T("Private history could not be updated"),
                    TF("The setting is active, but Glintwatch could not rewrite or remove the "
                       "private history file. It will retry; check that you can write to %@.",
                       weak->environment_.activityFile.parent_path().string()),
                    AlertContent::Style::critical);
            });
        });
    }
    return true;
}

// The copy comes from the local settings, not the effective ones, so values imposed by policy are
// not written into the user's file. An empty change still saves and republishes the settings as
// they are.
void AppController::updateSettings(const std::function<void(Settings&)>& change) {
    Settings copy = settingsOverlay_->local();
    if (change) change(copy);
    // On success publishLocalSettings has already refreshed the window and the panel, so only a
    // failure needs the steps below.
    if (publishLocalSettings(copy)) return;
    // The controls that moved show the unchanged settings again.
    refreshMainWindow();
    pushSnapshot();
    presentSettingsAlert(
        T("Glintwatch could not save that setting"),
        TF("The setting was left unchanged. Check that you can write to %@, then try again.",
           environment_.settingsFile.parent_path().string()),
        AlertContent::Style::critical);
}

void AppController::presentSettingsAlert(const std::string& message, const std::string& informativeText,
                                         AlertContent::Style style, std::function<void()> dismissed) {
    AlertContent content;
    content.style = style;
    content.message = message;
    content.informativeText = informativeText;
    content.buttons = {T("OK")};
    // With a single button the index carries nothing and is ignored. The dismissed callback is
    // moved into the handler because it has to outlive this call; it may be empty.
    environment_.alerts->present(content, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
}

void AppController::setPaused(bool paused) {
    updateSettings(SettingsChanges::paused(paused));
}

void AppController::panelDidTogglePause() {
    // The change runs on the copy made inside updateSettings, so the toggle starts from the
    // current local settings and not from what the panel last drew.
    updateSettings(SettingsChanges::togglePaused());
}

bool AppController::loginItemEnabled() const {
    // Without the environment's hook the login item counts as off.
    return environment_.loginItemEnabled && environment_.loginItemEnabled();
}

bool AppController::setLoginItemEnabled(bool enabled) {
    // A missing hook counts as a failure and leads to the alert. The login item is changed
    // directly, without going through publishLocalSettings.
    const bool succeeded = environment_.setLoginItemEnabled && environment_.setLoginItemEnabled(enabled);
    // Refreshed on success and failure alike, before any alert.
    refreshMainWindow();
    if (!succeeded) {
        using Placement = AppInstallLocation::Placement;
        // An unknown placement is treated as outside, so a failed attempt to enable then advises
        // moving the application. A failed attempt to disable keeps the general advice wherever
        // the copy is.
        const Placement placement =
            environment_.installPlacement ? environment_.installPlacement() : Placement::outside;
        std::string advice = T("Open your desktop\u2019s startup applications settings, then try again.");
        // A copy that is not installed properly: what to do depends on where it is.
        if (enabled && placement == Placement::outside) {
            advice = T("Move Glintwatch to the install folder, reopen it, and try again.");
        } else if (enabled && placement == Placement::buildTree) {
            advice = T("This copy of Glintwatch runs from a build folder. Install it, open the installed copy, and "
                       "try again.");
        } else if (enabled && placement == Placement::temporary) {
            advice = T("This copy of Glintwatch is installed in a temporary folder, which the system empties. "
                       "Install it in a folder that lasts, reopen it, and try again.");
        }
        presentSettingsAlert(T("Open at Login could not be changed"), advice, AlertContent::Style::warning);
    }
    return succeeded;
}

void AppController::setUpdatesAutomaticallyCheck(bool enabled) {
    // An uninstall attempt holds the updater: nothing at all happens meanwhile.
    if (updates_->removalAttempt()) return;
    // Without a controller nothing is switched, yet the requested value is still logged.
    if (UpdaterController* controller = updates_->controller())
        controller->setAutomaticallyChecksForUpdates(enabled);
    Log::info(std::string("automatic update checks: ") + (enabled ? "true" : "false"));
}

void AppController::checkForUpdates() {
    if (UpdaterController* controller = updates_->controller()) {
        // During a removal attempt the request ends with a log line and no alert; the alert below
        // is kept for copies that have no updater controller.
        if (updates_->removalAttempt()) {
            Log::info("update check requested but the updater is not running");
            return;
        }
        environment_.shell->activate();
        controller->checkForUpdates();
        return;
    }
    // The real reason: a copy in ~/.local whose build names no feed must not be told to move.
    presentSettingsAlert(T("Updates aren\u2019t available for this copy"), updates_->unavailableText(),
                         AlertContent::Style::warning);
}

// Only an available update is shown whoever started the check. The other outcomes return silently
// unless the user asked, so a background check that fails or finds nothing new does not interrupt.
void AppController::presentUpdateReport(const UpdateCheckReport& report) {
    AlertContent content;
    switch (report.outcome) {
    case UpdateCheckReport::Outcome::updateAvailable: {
        content.style = AlertContent::Style::informational;
        content.message = T("A new version of Glintwatch is available");
        content.informativeText = TF("Glintwatch %@ is available; you have %@. Install it the same way you "
                                     "installed Glintwatch.",
                                     report.version, build::version);
        // Copied because the handler can run after the report passed by reference is gone.
        const std::string notes = report.releaseNotesURL;
        if (!notes.empty()) {
            content.buttons = {T("View Release Notes"), T("Later")};
            QPointer<AppController> weak(this);
            environment_.alerts->present(content, [weak, notes](int button) {
                // Button numbers follow the order of the list above: 0 opens the release notes,
                // while 1, Later, just closes the alert.
                if (weak && button == 0) weak->forward(notes, nullptr);
            });
            return;
        }
        // Without release notes the alert falls through to the shared ending with its single OK
        // button.
        break;
    }
    case UpdateCheckReport::Outcome::upToDate:
        if (!report.userInitiated) return;
        content.style = AlertContent::Style::informational;
        content.message = T("You\u2019re up to date");
        content.informativeText = TF("Glintwatch %@ is the newest version available.", build::version);
        break;
    case UpdateCheckReport::Outcome::failed:
        if (!report.userInitiated) return;
        content.style = AlertContent::Style::warning;
        content.message = T("Glintwatch could not check for updates");
        content.informativeText = T("Check your internet connection and try again later.");
        break;
    case UpdateCheckReport::Outcome::refused:
        if (!report.userInitiated) return;
        content.style = AlertContent::Style::warning;
        content.message = T("Glintwatch could not check for updates");
        content.informativeText = T("The update information could not be verified, so it was ignored. Try again later.");
        break;
    }
    content.buttons = {T("OK")};
    environment_.alerts->present(content, [](int) {});
}

void AppController::applyAppearance() {
    // Uses the effective value, so publishLocalSettings must call this after publish, not before.
    environment_.shell->applyAppearance(settingsOverlay_->effective().appearance);
}

void AppController::applyLanguageOverride() {
    if (!environment_.storeLanguageOverride) return;
    const std::optional<std::string>& language = settingsOverlay_->effective().languageOverride;
    // An absent and an empty override are both passed on as nullopt, so the hook never receives an
    // empty language: "de" arrives as "de", "" as no override.
    environment_.storeLanguageOverride(language && !language->empty() ? language : std::nullopt);
}

}  // namespace gw
