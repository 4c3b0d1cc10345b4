// The changes the interface passes to AppController::updateSettings, one per control. Each is
// applied to a copy of the local settings unchecked: a value pinned by the managed policy may
// change locally and still show its pinned value in the effective settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "stores/Settings.h"

namespace gw::SettingsChanges {

using Change = std::function<void(Settings&)>;

// The settings pane's pause switch (and the resume fix, with false).
inline Change paused(bool value) {
    return [value](Settings& settings) { settings.paused = value; };
}
// The menu-bar panel's pause command.
inline Change togglePaused() {
    return [](Settings& settings) { settings.paused = !settings.paused; };
}
// The retention pop-ups of the activity and settings panes.
inline Change historyRetentionDays(std::int64_t days) {
    return [days](Settings& settings) { settings.historyRetentionDays = days; };
}
inline Change holdShorteners(bool value) {
    return [value](Settings& settings) { settings.holdShorteners = value; };
}
inline Change showSourceApp(bool value) {
    return [value](Settings& settings) { settings.showSourceApp = value; };
}
inline Change suggestCloudCheck(bool value) {
    return [value](Settings& settings) { settings.suggestCloudCheck = value; };
}
inline Change notifyCloudCheckDone(bool value) {
    return [value](Settings& settings) { settings.notifyCloudCheckDone = value; };
}
// The browser pop-up: the chosen browser's desktop-file ID.
inline Change targetBrowser(std::string bundleID) {
    return [bundleID = std::move(bundleID)](Settings& settings) { settings.targetBrowserBundleID = bundleID; };
}
// "system", "light" or "dark".
inline Change appearance(std::string value) {
    return [value = std::move(value)](Settings& settings) { settings.appearance = value; };
}
// A language code, or absent for the system's language.
inline Change languageOverride(std::optional<std::string> language) {
    return [language = std::move(language)](Settings& settings) { settings.languageOverride = language; };
}
// The settings pane's reset, after the user confirmed it: every field to its default except
// the login-item offer, the accepted network disclosure, the completed onboarding and the history
// retention (the reset leaves the history alone, and a retention of 0 would erase it).
inline Change reset() {
    return [](Settings& settings) {
        Settings defaults;
        defaults.historyRetentionDays = settings.historyRetentionDays;
        defaults.loginItemOffered = settings.loginItemOffered;
        defaults.networkDisclosureAccepted = settings.networkDisclosureAccepted;
        defaults.onboardingCompleted = settings.onboardingCompleted;
        settings = defaults;
    };
}

}  // namespace gw::SettingsChanges
