// What the application controller takes from its surroundings: where its files are, the managed
// preferences, the desktop's browser role and hand-off, the threat-data loader, the Cloud Check
// client, notifications,
// the detailed-log preference, the application shell, alerts and the window makers. live() is
// the running application's; tests replace parts of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/windows/AppAlertPresenter.h"
#include "app/windows/AppWindowFactory.h"
#include "app/windows/ApplicationShell.h"
#include "app/reports/ProblemReportClient.h"
#include "app/windows/RemovalHooks.h"
#include "engine/ThreatLists.h"
#include "online/cloudcheck/CloudCheck.h"
#include "online/flightcheck/Client.h"
#include "platform/AssociationFile.h"
#include "platform/Interception.h"
#include "platform/SourceApplication.h"
#include "stores/AppInstallLocation.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/PrivateFile.h"

namespace gw {

class Updates;

struct AppEnvironment {
    // `bundleID`: the browser chosen in the settings; without one, `previousBrowser` is the browser
    // that held the role before Glintwatch, as far as this run knows it.
    using OpenInBrowser =
        std::function<void(std::string_view link, const std::optional<std::string>& bundleID,
                           std::function<void(bool)> completion, const std::optional<std::string>& previousBrowser)>;

    std::vector<std::string> arguments;  // the command line without argument zero
    std::filesystem::path settingsFile;
    std::filesystem::path activityFile;
    std::filesystem::path trustFile;
    PrivateFileIO fileIO;
    std::shared_ptr<const ManagedPreferenceSource> managedSource;
    Activity::Clock now;

    // Glintwatch holds both web roles (main thread).
    std::function<bool()> isDefaultBrowser;
    // The sender of the open-URLs event being delivered (main thread).
    std::function<std::optional<SourceApplication>()> currentSourceApplication;
    // Hands one link to a browser; the completion runs once on the main thread.
    OpenInBrowser openInBrowser;
    // Loads the installed threat data; runs on a worker thread.
    std::function<ThreatLists()> loadThreatData;
    // Starts the threat-data updater; installed lists are handed to didInstall on the main thread.
    std::function<void(std::function<bool()> eligibility, std::function<void(ThreatLists)> didInstall)>
        startThreatDataUpdater;
    // Posts a desktop notification; absent = the session bus's notification service.
    std::function<void(const std::string& title, const std::string& body)> postNotification;
    // The user default "glintwatch.log.detailed", read for every link.
    std::function<bool()> detailedLogging;
    // Makes the update wrapper (step one of start-up).
    std::function<std::unique_ptr<Updates>()> makeUpdates;
    // Opens the desktop's default-applications settings; false when none could be opened.
    std::function<bool()> openBrowserSettings;
    // Whether the desktop has a default-applications settings program; absent = it has.
    std::function<bool()> canOpenBrowserSettings;
    // Makes Glintwatch the default web browser at the user's request; true when it reads back so.
    std::function<bool()> makeDefaultBrowser;
    // Why the user's association list cannot take a default, or nothing when it can.
    std::function<std::optional<AssociationFile::Result>()> defaultBrowserListRefusal;
    // Why Glintwatch does not hold both web roles although the desktop names it (it fell back to
    // Glintwatch's entry, which the user never chose, or xdg-utils name another application), or
    // nothing.
    std::function<std::optional<BrowserRoleReading::Reading>()> whyNotDefaultBrowser;
    // Language override written to the user defaults (absent removes it).
    std::function<void(const std::optional<std::string>&)> storeLanguageOverride;
    // The browser last chosen in settings that were read or saved, kept apart from the settings
    // file so that a file that cannot be read does not lose it; absent = none kept.
    std::function<std::optional<std::string>()> lastChosenBrowser;
    std::function<void(const std::string& bundleID)> rememberChosenBrowser;
    // Makes the Flight Check client from the server endpoint (or none) and the policy test;
    // absent = the client of the shipped configuration with its own sessions.
    std::function<std::unique_ptr<FlightCheckClient>(const std::optional<ServerEndpoint>&, FlightCheckClient::Policy)>
        makeFlightCheckClient;
    // The login item: whether Glintwatch opens at login now, and switching it (true when the
    // requested state holds afterwards).
    std::function<bool()> loginItemEnabled;
    std::function<bool(bool enabled)> setLoginItemEnabled;
    // Whether the desktop shows Glintwatch's tray icon (a StatusNotifierItem host or a system tray
    // runs). Absent = it does.
    std::function<bool()> trayAvailable;
    // Where the running copy lies: an eligible installed location for the user, or why not.
    std::function<AppInstallLocation::Placement()> installPlacement;
    // The browsers the user may choose (onboarding).
    std::function<std::vector<Interception::Browser>()> installedBrowsers;
    // Hands both web roles back to `to` (absent: no browser chosen) and verifies; the completion
    // runs once on the main thread.
    std::function<void(const std::optional<std::string>& to, std::function<void(bool)> completion)>
        restoreDefaultBrowser;
    // The identifier of the browser restoreDefaultBrowser(to) would name; nothing when none would.
    std::function<std::optional<std::string>(const std::optional<std::string>& to)> handBackTarget;
    // Makes the Cloud Check client from the server endpoint (or none); absent = the client with
    // its own session.
    std::function<std::unique_ptr<CloudCheck>(const std::optional<ServerEndpoint>&)> makeCloudCheck;
    // Final stops for removal of the online clients and the threat-data updater. Each works once
    // and calls done on the main thread when the service has stopped; absent = nothing to stop.
    // The controller stops its own Cloud Check and Flight Check clients first; stopCloudCheck and
    // stopFlightCheckClient run after them.
    using Stop = std::function<void(std::function<void()> done)>;
    Stop stopCloudCheck;
    Stop stopFlightCheckClient;
    Stop stopThreatDataUpdater;
    Stop stopProblemReportClient;
    // Puts plain text on the clipboard ("Copy Diagnostics"); absent = nothing is copied.
    std::function<void(const std::string& text)> copyToClipboard;
    // Makes the problem-report client from the server endpoint (or none); absent = the client with
    // its own session.
    std::function<std::unique_ptr<ProblemReportClient>(const std::optional<ServerEndpoint>&)> makeProblemReportClient;
    // Receives the uninstaller's hooks; absent = the process-wide RemovalHooks::installed().
    RemovalHooks* removalHooks = nullptr;
    // Registers the single instance's show and open-URLs handlers.
    bool registerSingleInstanceHandlers = true;
    // The process was started to open links (a click with no instance running): the start-up
    // load begins at once and those links are checked, a quiet one handed off, before the windows
    // and the tray are built.
    bool startedWithLinks = false;
    // Started by the autostart entry at login: no window opens by itself, tray or none.
    bool startedAtLogin = false;

    std::chrono::milliseconds watchdogInterval{5000};
    std::chrono::milliseconds activityDebounce = Activity::kDebounce;

    std::shared_ptr<ApplicationShell> shell;
    std::shared_ptr<AppAlertPresenter> alerts;
    AppWindowFactory windows;

    static AppEnvironment live(std::vector<std::string> arguments);
    // Whether the command line (without argument zero) carries links to open.
    static bool carriesLinks(const std::vector<std::string>& arguments);
};

}  // namespace gw
