// The application controller: the one owner of every long-lived service and window, on the Qt
// main thread for the life of the process. It starts the application, receives clicked links
// with their limits, decides for each whether to open or hold it, hands quiet ones to the chosen
// browser, keeps the queue of held links, records every outcome, derives the application state
// and watches the default-browser role.
//
// Every callback, timer and task it creates holds it weakly and does nothing once it is gone.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/AppEnvironment.h"
#include "app/controller/AppState.h"
#include "app/controller/BoundedQueue.h"
#include "app/controller/HoldQueue.h"
#include "app/controller/IdleTrim.h"
#include "app/controller/IngressRefusals.h"
#include "app/windows/CheckLinkPromptInterface.h"
#include "app/windows/DefaultBrowserGuideInterface.h"
#include "app/windows/FlightCheckWindowInterface.h"
#include "app/windows/HoldHost.h"
#include "app/windows/HoldWindowInterface.h"
#include "app/controller/LinkSource.h"
#include "app/controller/MainMenu.h"
#include "app/windows/MainWindowHost.h"
#include "app/windows/MainWindowInterface.h"
#include "app/windows/MenuBarPanelInterface.h"
#include "app/windows/OnboardingWindowInterface.h"
#include "app/windows/PanelHost.h"
#include "app/windows/PanelSnapshot.h"
#include "app/reports/ProblemReportClient.h"
#include "app/windows/ProblemReportWindowInterface.h"
#include "engine/DissectedURL.h"
#include "engine/Signal.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "online/cloudcheck/CloudCheck.h"
#include "online/cloudcheck/PaneAvailability.h"
#include "platform/Interception.h"
#include "stores/Activity.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/ServerEndpoint.h"
#include "stores/SingleInstance.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"

class QTimer;

namespace gw {

class Notifications;

class AppController final : public QObject,
                            public HoldHost,
                            public PanelHost,
                            public MainWindowHost,
                            public ProblemReportHost {
    Q_OBJECT

public:
    // Ingress and queue limits.
    static constexpr std::size_t maxLinksPerEvent = 32;
    static constexpr std::size_t pendingCapacity = 64;
    static constexpr std::size_t holdQueueCapacity = HoldQueue::capacity;

    using Hold = HeldLink;
    // A link waiting for the threat data; byHand marks one pasted into Check a Link, which is
    // checked even while checking is paused.
    struct PendingLink {
        WebURL link;
        std::optional<LinkSource> source;
        bool byHand = false;
    };

    // The demonstration link: a brand's domain as user information before a host under the
    // reserved "example" top-level domain. Held by the user-information check with any lists.
    static constexpr const char* demonstrationLink = "https://paypal.com@account-review.example/verify";

    // Builds every service in order (main thread).
    explicit AppController(AppEnvironment environment);
    ~AppController() override;

    // Launching finished: the launch line, panel, handlers, network start-up, watchdog,
    // notifications, window observer, onboarding, owed refusals, the start-up load, the snapshot.
    // Started by a click (AppEnvironment::startedWithLinks), everything after the launch line
    // waits until the start-up load has been applied and the start-up links handled.
    void applicationDidFinishLaunching();

    // One open-URLs event of the single instance.
    void openURLs(const OpenURLsEvent& event);

    // Link ingress and the refused-links alert.
    void accountForRefusedLinks(std::int64_t count);

    // Open-or-hold.
    void handleClickedURL(WebURL link, const std::optional<LinkSource>& source) override;
    void presentNextHold();
    void finishHold(const QUuid& holdID, Activity::Outcome outcome, bool thenOpen) override;
    void holdDidTrustDomain(const QUuid& holdID) override;
    // Cloud Check and Flight Check from the hold window.
    HoldCloudCheckAvailability holdCloudCheckAvailability() override;
    HoldFlightCheckAvailability holdFlightCheckAvailability() override;
    void holdSubmitCloudCheck(const QUuid& holdID, const std::string& linkText,
                              std::function<void(const CloudCheck::Answer&)> completion) override;
    void holdDidRequestFlightCheck(const QUuid& holdID, const std::string& exactURL) override;
    // Whether the Cloud Check pane may run checks (policy first, then the disclosure, then a server).
    CloudCheckPaneAvailability cloudCheckAvailability() const override;
    // A Cloud Check of one link: refused at once without the accepted network disclosure or when
    // managed policy disables it; otherwise answered later on the main thread. A successful check
    // from the pane (recordInActivity) adds one "cloud-checked" entry to the history.
    void submitCloudCheck(const std::string& linkText, bool recordInActivity,
                          std::function<void(const CloudCheck::Answer&)> completion,
                          std::function<bool()> stillWanted = {}) override;
    // The one-line summary kept with a hold's history record.
    static std::string cloudCheckSummary(const CloudCheck::Result& result);
    void forward(const std::string& url, std::function<void(bool)> completion);
    void showHandoffFailure(std::function<void()> dismissed = {}, bool browserChosen = true);
    void presentDemoHold(const std::string& sourceApp) override;
    int heldLinks() const override { return static_cast<int>(holds_.count()); }
    void reviewHeldLinks() override;
    void ingestManualLink(const WebURL& link);
    void menuCheckALink();

    // The main menu: built and installed once when launching finishes; its commands.
    void installMainMenu();
    void performMenuCommand(MenuCommand command, std::optional<MainSection> section);
    void menuFind();
    void menuOpenHelp();
    void menuFlightCheckALink();
    // A Flight Check of one exact address (the Flight Check prompt's submission).
    void startFlightCheck(const std::string& exactURL);

    // Threat data.
    void beginLocalThreatDataStartup();
    void applyThreatData(const ThreatLists& lists);
    void startThreatDataUpdater();

    // Application state.
    AppState state() const;
    void pushSnapshot();
    PanelSnapshot makeSnapshot() const;
    void performFix(AppStateFix fix) override;

    // Watchdog and activation policy.
    void watchdogTick();
    void updateActivationPolicy() override;
    void windowDidCloseSomewhere();

    // Window coordination: onboarding, the default-browser guide and the main window.
    void showOnboarding() override;
    void showDefaultBrowserGuide() override;
    void openMain(MainSection section);
    // A second start of Glintwatch (the show request): onboarding while setup is unfinished, else
    // the main window restored or brought forward (created when needed); the window of a hold on
    // show comes back in front of them. The panel opens only from the tray.
    void reopen();
    // Onboarding's consent step: saves the accepted disclosure and starts the network services;
    // false when it could not be saved.
    bool acceptNetworkDisclosure();
    // Onboarding's finish step.
    void finishOnboarding(const std::optional<Interception::Browser>& browser, std::optional<bool> openAtLogin);
    // Opens the desktop's default-applications settings; false when none could be opened.
    bool openBrowserSettings();
    // Whether the desktop shows the tray icon (true when the environment cannot tell).
    bool trayShown() const;

    // Settings actions: every change of a setting passes here (see SettingsChanges.h for the
    // changes of each control).
    bool publishLocalSettings(const Settings& local);
    void updateSettings(const std::function<void(Settings&)>& change);
    void setPaused(bool paused);
    void panelDidTogglePause();
    bool loginItemEnabled() const override;
    bool setLoginItemEnabled(bool enabled) override;
    void setUpdatesAutomaticallyCheck(bool enabled) override;
    void checkForUpdates() override;
    // The result of an update check: a newer version always; being up to date or a failed check
    // only for a check the user started.
    void presentUpdateReport(const UpdateCheckReport& report);
    void applyAppearance();
    void applyLanguageOverride();

    // Removal hooks: installed for the uninstaller when launching finishes.
    void installRemovalHooks();
    void handBackDefaultBrowser(std::function<void(bool)> done);
    // From an accepted attempt until it is cancelled, Glintwatch's notifications are withdrawn
    // and none is posted: the handback of the role is no lost role to tell the user about.
    bool beginRemovalAttempt();
    void cancelRemovalAttempt();
    bool removalUnderway() const override { return removalUnderway_; }
    // Stops every network service and the history writes for good, one after the other; done runs
    // on the main thread once all have finished. Nothing is applied afterwards.
    void prepareForRemoval(std::function<void()> done);

    // Problem reports: the facts of this installation, the pair of reports (without and with the
    // log excerpt), the form (opened, or refreshed and brought forward; the prefill only for a new
    // form), sending through the client after the accepted disclosure, and "Copy Diagnostics".
    ReportFacts reportFacts() const;
    std::pair<ProblemReport, ProblemReport> buildProblemReports() const;
    void openProblemReport(const std::optional<std::string>& prefill) override;
    void sendProblemReport(const std::string& email, const std::string& description, const ProblemReport& report,
                           Completion completion) override;
    void problemReportWindowDidClose() override;
    void copyDiagnostics() override;
    // Flight Check kept with its window closed: the menu entry, its news and the way back.
    bool flightCheckKept() const;
    void updateFlightCheckMenu();
    void flightCheckNewsWhileClosed();
    void reopenFlightCheck();
    // A notification was clicked: a waiting Flight Check result opens its window; anything else
    // opens the panel.
    void notificationActivated();
    bool problemReportServerAvailable() const override {
        return problemReportClient_ != nullptr && problemReportClient_->hasServer();
    }
    void copyReportDiagnostics() override { copyDiagnostics(); }
    ProblemReportWindowInterface* reportWindow() const { return reportWindow_.get(); }
    ProblemReportClient* problemReportClient() const { return problemReportClient_.get(); }

    // A normal quit: the shown hold counts as closed before a decision, and pending history is
    // written before returning.
    void prepareToQuit();

    // Read access for the application and its tests.
    const ManagedSettingsOverlay& settingsOverlay() const { return *settingsOverlay_; }
    bool firstRun() const { return firstRun_; }
    const ThreatLists& threatLists() const { return threatLists_; }
    Activity& activity() { return *activity_; }
    TrustList& trust() { return *trust_; }
    bool threatDataReady() const { return threatDataReady_; }
    // The loaded threat data is the empty fallback (no verified bundle and no usable seed).
    bool threatDataMissing() const { return threatDataMissing_; }
    bool threatDataUpdaterStarted() const { return threatDataUpdaterStarted_; }
    bool isDefaultBrowser() const { return isDefaultBrowser_; }
    // Held the role earlier in this run and another app has it now.
    // During a removal the role is handed back on purpose: nothing is lost.
    bool defaultBrowserRoleLost() const override { return roleEverHeld_ && !isDefaultBrowser_ && !removalUnderway_; }
    bool roleLostNotified() const { return roleLostNotified_; }
    bool launched() const { return launched_; }
    const std::optional<Hold>& activeHold() const { return holds_.shown(); }
    std::size_t queuedHoldCount() const { return holds_.waitingCount(); }
    std::size_t pendingLinkCount() const { return pendingURLs_.count(); }
    std::int64_t unreportedRefusals() const { return ingressRefusals_->unreported(); }
    bool refusalAlertShown() const { return ingressRefusals_->alertShown(); }
    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    bool mainWindowShown() const { return mainWindowShown_; }
    // None until the first hold is presented.
    HoldWindowInterface* holdWindow() const { return holdWindow_.get(); }
    MenuBarPanelInterface* panel() const { return panel_.get(); }
    MainWindowInterface* mainWindow() const { return mainWindow_.get(); }
    OnboardingWindowInterface* onboarding() const { return onboarding_.get(); }
    DefaultBrowserGuideInterface* defaultBrowserGuide() const { return defaultBrowserGuide_.get(); }
    const std::optional<Interception::Browser>& incumbentBrowser() const { return incumbentBrowser_; }
    bool networkServicesStopping() const { return networkServicesStopping_; }
    bool menuInstalled() const { return menuInstalled_; }
    Updates& updates() { return *updates_; }
    CloudCheck* cloudCheck() const { return cloudCheck_.get(); }

private:
    // Open-or-hold for one link; byHand: pasted into Check a Link, checked whatever the pause.
    void decideLink(WebURL link, const std::optional<LinkSource>& source, bool byHand);
    // The steps of launching after the launch line.
    void finishLaunching();
    struct LoadTask {
        std::atomic<bool> cancelled{false};
        // Main thread only: the load has ended (applied or dropped), and who waits for that.
        bool ended = false;
        std::vector<std::function<void()>> endWaiters;
    };
    static void endLoadTask(const std::shared_ptr<LoadTask>& task);

    void setActivationPolicy(ActivationPolicy policy);
    void presentHoldNow(const QUuid& id);
    // The window of the hold on show, back into view and in front (nothing without one).
    void bringBackHold();
    void record(const DissectedURL& url, Activity::Outcome outcome, const std::vector<Signal>& signals,
                const std::optional<LinkSource>& source, const std::optional<std::string>& cloudCheckSummary);
    void refreshAfterStateChange();
    bool detailedLogging() const;
    void postNotification(const std::string& title, const std::string& body);
    void didFinishCloudCheck(const std::string& linkText, const CloudCheck::Result& result, bool recordInActivity);
    void guideDidClose();
    void startNetworkServicesIfAccepted();
    void showOnboardingWindow();
    // reopen()'s windows: onboarding while setup is unfinished, else the main window.
    void reopenWindows();
    // Onboarding alone on show: the panel closes and a held link on show goes back to wait.
    void waitForSetup();
    void releaseOnboarding();
    // Setup has never been completed and onboarding is open, or about to open: held links wait
    // until it closes.
    bool setupComesFirst() const;
    void refreshMainWindow();
    void makeNotifications();
    void presentSettingsAlert(const std::string& message, const std::string& informativeText,
                              AlertContent::Style style, std::function<void()> dismissed = {});

    AppEnvironment environment_;

    // Stored state, in declaration order of the design.
    std::unique_ptr<ManagedSettingsOverlay> settingsOverlay_;
    bool firstRun_ = false;
    // The settings file is there but was not read: the defaults in force are not the user's
    // choices, so the history is left alone and the file is set aside before the next save.
    bool settingsFileNotRead_ = false;
    // The Application Support folder is a symbolic link: nothing is read from it or saved there.
    bool dataFolderIsLink_ = false;
    ThreatLists threatLists_;
    std::unique_ptr<Activity> activity_;
    std::unique_ptr<TrustList> trust_;
    // The online clients are built from this endpoint (problem reports and Flight Check once they
    // are part of the application).
    std::optional<ServerEndpoint> serverEndpoint_;
    std::unique_ptr<CloudCheck> cloudCheck_;
    std::unique_ptr<ProblemReportClient> problemReportClient_;
    // Made once at start-up; the Flight Check window holds it as its service.
    std::unique_ptr<FlightCheckClient> flightCheck_;
    std::unique_ptr<Updates> updates_;
    std::shared_ptr<LoadTask> localThreatDataTask_;
    bool threatDataReady_ = false;
    bool threatDataMissing_ = false;
    bool threatDataUpdaterRequested_ = false;
    bool networkServicesStopping_ = false;
    bool removalUnderway_ = false;
    bool isDefaultBrowser_ = false;
    // The number of held links the dashboard was last drawn with.
    int dashboardHeldLinks_ = 0;
    bool roleEverHeld_ = false;  // isDefaultBrowser_ was true at some point of this run
    bool flightCheckNewsWaiting_ = false;  // a kept check's news was notified and not yet seen
    bool roleLostNotified_ = false;
    std::unique_ptr<DefaultBrowserGuideInterface> defaultBrowserGuide_;
    std::unique_ptr<MenuBarPanelInterface> panel_;
    std::unique_ptr<HoldWindowInterface> holdWindow_;
    std::unique_ptr<MainWindowInterface> mainWindow_;
    std::unique_ptr<OnboardingWindowInterface> onboarding_;
    std::unique_ptr<ProblemReportWindowInterface> reportWindow_;
    std::unique_ptr<CheckLinkPromptInterface> checkLinkPrompt_;
    std::unique_ptr<CheckLinkPromptInterface> flightCheckPrompt_;
    std::unique_ptr<FlightCheckWindowInterface> flightCheckWindow_;
    QTimer* watchdog_ = nullptr;
    HoldQueue holds_;
    std::unique_ptr<IngressRefusals> ingressRefusals_;
    // Freed memory goes back to the system once links have stopped coming for a while.
    IdleTrim idleTrim_;
    BoundedQueue<PendingLink> pendingURLs_{pendingCapacity};
    bool launched_ = false;
    // Started by a click: launching finishes once the start-up links have been handled.
    bool finishLaunchingAfterStartupLinks_ = false;
    bool threatDataUpdaterStarted_ = false;
    bool mainWindowShown_ = false;
    std::optional<Interception::Browser> incumbentBrowser_;
    bool menuInstalled_ = false;

    // Linux: the policy is kept for the rules that read it; the shell applies it.
    ActivationPolicy activationPolicy_ = ActivationPolicy::accessory;
    std::unique_ptr<Notifications> notifications_;
};

}  // namespace gw
