// Start-up: the services in their order, launching, the start-up load of the threat data and the
// threat-data updater's start.
#include "app/controller/AppController.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <sys/stat.h>

#include <malloc.h>

#include <algorithm>

#include "BuildConfig.h"
#include "platform/Notifications.h"
#include "stores/Localization.h"
#include "stores/ManagedPolicy.h"
#include "stores/Log.h"
#include "stores/Settings.h"

namespace gw {

AppController::AppController(AppEnvironment environment)
    : environment_(std::move(environment)), threatLists_(ThreatLists::empty()) {
    if (!environment_.shell) environment_.shell = std::make_shared<HeadlessShell>();
    // 1. The update wrapper; it does nothing until started.
    // Its reports (a check's result) are presented by the controller.
    updates_ = environment_.makeUpdates ? environment_.makeUpdates()
                                        : std::make_unique<Updates>([this](const UpdateCheckReport& report) {
                                              presentUpdateReport(report);
                                          });
    // 2. No tasks; not ready, nothing requested, not stopping (the members' initial values).
    // 3. The browser role as it is now.
    isDefaultBrowser_ = environment_.isDefaultBrowser ? environment_.isDefaultBrowser() : false;
    roleEverHeld_ = roleEverHeld_ || isDefaultBrowser_;
    // 4. Nothing notified; no guide and no panel yet.
    // 5. The hold window is made when the first hold is presented (presentHoldNow): until then it
    // would only hold widgets, and the memory they take, for nothing.
    // 6.-9. No other windows, empty queues, nothing refused, not launched (the members' initial values).
    ingressRefusals_ = std::make_unique<IngressRefusals>(environment_.alerts, [this](bool shown) {
        updateActivationPolicy();
        if (shown) environment_.shell->activate();
    });
    // 10. Settings, managed policy and the effective settings.
    {
        struct stat folder {};
        dataFolderIsLink_ = ::lstat(environment_.settingsFile.parent_path().c_str(), &folder) == 0 &&
                            S_ISLNK(folder.st_mode);
    }
    LoadedSettings loaded = Settings::load(environment_.settingsFile, true);
    settingsFileNotRead_ = loaded.fileNotRead;
    if (settingsFileNotRead_) {
        // Safe settings until the user saves new ones: checking on (the default) and links to the
        // browser last chosen, when it is known.
        if (environment_.lastChosenBrowser) {
            std::optional<std::string> browser = environment_.lastChosenBrowser();
            if (browser && isDesktopFileID(*browser)) loaded.settings.targetBrowserBundleID = std::move(browser);
        }
    } else if (loaded.settings.targetBrowserBundleID && environment_.rememberChosenBrowser) {
        environment_.rememberChosenBrowser(*loaded.settings.targetBrowserBundleID);
    }
    settingsOverlay_ = std::make_unique<ManagedSettingsOverlay>(environment_.managedSource, loaded.settings);
    firstRun_ = loaded.fileWasMissing;
    // 11. Empty lists with the built-in suffix list (done in the member initializer).
    // 12. The link history: loaded, repaired and swept with history on; removed with it off.
    const Settings& effective = settingsOverlay_->effective();
    activity_ = std::make_unique<Activity>(std::clamp<std::int64_t>(effective.historyRetentionDays, 0, 365),
                                           effective.showSourceApp, environment_.activityFile, environment_.fileIO,
                                           environment_.now, environment_.activityDebounce);
    // The retention in force is only a default: the history file is neither read nor swept nor
    // removed in this run (the removal a retention of 0 schedules is cancelled in its wait).
    if (settingsFileNotRead_) activity_->stopPersistence({});
    // 13. The trusted sites under the suffix list in force (the built-in one at this point).
    trust_ = std::make_unique<TrustList>(threatLists_.psl(), environment_.trustFile, environment_.fileIO, true);
    // 14. The server endpoint: the build's server when it is an https origin equal to the product
    // site's, else none (logged by the resolver).
    serverEndpoint_ = ServerEndpoint::resolve(environment_.arguments);
    // 15. The problem-report client, kept for the life of the process.
    problemReportClient_ = environment_.makeProblemReportClient
                               ? environment_.makeProblemReportClient(serverEndpoint_)
                               : std::make_unique<ProblemReportClient>(serverEndpoint_);
    // 16. The Cloud Check client, with its own session.
    cloudCheck_ = environment_.makeCloudCheck ? environment_.makeCloudCheck(serverEndpoint_)
                                              : std::make_unique<CloudCheck>(serverEndpoint_);
    // 17. The Flight Check client, asking the managed policy afresh on every call.
    FlightCheckClient::Policy deepInspectionAllowed = [source = environment_.managedSource] {
        return !source || !ManagedPolicy(*source).disableDeepInspection;
    };
    flightCheck_ = environment_.makeFlightCheckClient
                       ? environment_.makeFlightCheckClient(serverEndpoint_, std::move(deepInspectionAllowed))
                       : std::make_unique<FlightCheckClient>(FlightCheckConfiguration::production(serverEndpoint_),
                                                             nullptr, nullptr, std::move(deepInspectionAllowed));
    // 18. The threat-data updater is made by its own component and started through the
    // environment (startThreatDataUpdater()).
}

AppController::~AppController() {
    if (localThreatDataTask_) localThreatDataTask_->cancelled = true;
    // A start-up load still running would otherwise outlive the process's own teardown (OpenSSL
    // and the log end at exit while the worker verifies signatures). It ends within the load's
    // own time; its result is dropped.
    QThreadPool::globalInstance()->waitForDone();
}

void AppController::applicationDidFinishLaunching() {
    // 1. The launch line.
    const std::string version = build::version[0] != '\0' ? build::version : "?";
    const std::string buildNumber = build::buildNumber[0] != '\0' ? build::buildNumber : "?";
    Log::info("launch: " + version + " build " + buildNumber + " firstRun=" + (firstRun_ ? "true" : "false"));
    if (environment_.startedWithLinks) {
        // Started by a click: the link goes first. The start-up load begins now, the links given
        // at start-up wait for it in the pending queue, and the rest of launching (windows and
        // tray included) follows as soon as they have been handled.
        finishLaunchingAfterStartupLinks_ = true;
        if (environment_.registerSingleInstanceHandlers) {
            QPointer<AppController> weak(this);
            SingleInstance::onOpenURLs([weak](const OpenURLsEvent& event) {
                if (weak) weak->openURLs(event);
            });
        }
        beginLocalThreatDataStartup();
        return;
    }
    finishLaunching();
}

void AppController::finishLaunching() {
    // 2. Appearance and language.
    applyAppearance();
    applyLanguageOverride();
    // 3. The main menu, before the panel.
    installMainMenu();
    // 4. The panel, refreshed every second while it is shown.
    if (environment_.windows.makePanel) panel_ = environment_.windows.makePanel(this);
    if (panel_) {
        QPointer<AppController> weak(this);
        panel_->setOnTick([weak] {
            if (weak) weak->pushSnapshot();
        });
    }
    // 5. A second start reopens (onboarding or the main window); links of later starts arrive as
    // open-URLs events.
    if (environment_.registerSingleInstanceHandlers) {
        QPointer<AppController> weak(this);
        SingleInstance::onShowRequest([weak] {
            if (weak) weak->reopen();
        });
        SingleInstance::onOpenURLs([weak](const OpenURLsEvent& event) {
            if (weak) weak->openURLs(event);
        });
    }
    // 6. The uninstaller's hooks.
    installRemovalHooks();
    // 7. Network start-up once the disclosure has been accepted.
    {
        QPointer<AppController> weak(this);
        QTimer::singleShot(0, this, [weak] {
            if (weak) weak->startNetworkServicesIfAccepted();
        });
    }
    // 8. The 5-second default-browser watchdog (it runs in nested event loops too).
    watchdog_ = new QTimer(this);
    watchdog_->setInterval(static_cast<int>(environment_.watchdogInterval.count()));
    connect(watchdog_, &QTimer::timeout, this, [this] { watchdogTick(); });
    watchdog_->start();
    // 9. Notifications: clicking one opens the panel. The object that posts them and hears their
    // clicks is made with the first one posted (postNotification): only notifications this run
    // posted are answered, so until then it would hold the session bus (and Qt's thread for it)
    // for nothing.
    // 10. Every window's closing.
    {
        QPointer<AppController> weak(this);
        environment_.shell->observeWindowClosing([weak] {
            if (weak) weak->windowDidCloseSomewhere();
        });
    }
    // 11. Onboarding until it has been completed. Without a tray the main window is the way in:
    // a start without a link shows it, unless it is the start at login.
    if (!settingsOverlay_->effective().onboardingCompleted) {
        showOnboarding();
    } else if (!trayShown() && !environment_.startedWithLinks && !environment_.startedAtLogin) {
        openMain(MainSection::dashboard);
    }
    // Once per start while the data cannot be used or read, saying what was kept.
    if (dataFolderIsLink_) {
        presentSettingsAlert(
            T("Glintwatch can\u2019t use its data folder"),
            TF("%@ is a link to another folder. Glintwatch keeps its settings, history and log only in a folder "
               "of its own, so nothing is read from there or saved there: checking stays on with safe settings. "
               "Replace the link with the folder itself, then open Glintwatch again.",
               environment_.settingsFile.parent_path().string()),
            AlertContent::Style::critical);
    } else if (settingsFileNotRead_) {
        const bool browserKept = settingsOverlay_->local().targetBrowserBundleID.has_value();
        presentSettingsAlert(
            T("Glintwatch could not read its settings"),
            (browserKept ? T("Checking stays on, links still open in the browser you chose, and your link history "
                             "is kept as it is.")
                         : T("Checking stays on and your link history is kept as it is.")) +
                " " +
                TF("The settings file was left untouched at %1$@; changing a setting keeps it aside and saves new "
                   "settings. Check that you can write to %2$@.",
                   environment_.settingsFile.string(), environment_.settingsFile.parent_path().string()),
            AlertContent::Style::critical);
    }
    // 12. Refusals owed from before launch.
    ingressRefusals_->becomeReady();
    // 13. The start-up load of the threat data.
    beginLocalThreatDataStartup();
    // 14.
    pushSnapshot();
}

void AppController::startNetworkServicesIfAccepted() {
    if (!settingsOverlay_->effective().networkDisclosureAccepted || networkServicesStopping_) return;
    updates_->start();
    startThreatDataUpdater();
}

void AppController::beginLocalThreatDataStartup() {
    if (localThreatDataTask_ || threatDataReady_ || networkServicesStopping_) return;
    auto task = std::make_shared<LoadTask>();
    localThreatDataTask_ = task;
    QPointer<AppController> weak(this);
    std::function<ThreatLists()> load = environment_.loadThreatData;
    // A worker with nothing left to do ends after a second instead of idling for half a minute.
    QThreadPool::globalInstance()->setExpiryTimeout(1000);
    QThreadPool::globalInstance()->start([weak, task, load] {
        ThreatLists lists = load ? load() : ThreatLists::empty();
        // Back on the main thread through the application object, which outlives the controller.
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [weak, task, lists = std::move(lists)] {
                // Whoever waits for the load (removal) hears of its end whether it applies or not.
                endLoadTask(task);
                if (!weak || task->cancelled || weak->networkServicesStopping_) return;
                AppController& self = *weak;
                self.localThreatDataTask_.reset();
                self.threatDataReady_ = true;
                self.applyThreatData(lists);
                // The loader's thread (and its allocator arena) freed what it built the lists
                // from; give those pages back instead of keeping them for the life of the process.
                malloc_trim(0);
                self.launched_ = true;
                for (PendingLink& pending : self.pendingURLs_.takeAll()) {
                    if (!weak) return;
                    self.decideLink(std::move(pending.link), pending.source, pending.byHand);
                }
                if (weak && self.finishLaunchingAfterStartupLinks_) {
                    self.finishLaunchingAfterStartupLinks_ = false;
                    self.finishLaunching();
                }
                if (weak && self.threatDataUpdaterRequested_) self.startThreatDataUpdater();
            },
            Qt::QueuedConnection);
    });
}

void AppController::endLoadTask(const std::shared_ptr<LoadTask>& task) {
    if (task->ended) return;
    task->ended = true;
    std::vector<std::function<void()>> waiters = std::move(task->endWaiters);
    for (auto& waiter : waiters) waiter();
}

void AppController::applyThreatData(const ThreatLists& lists) {
    threatLists_ = lists;
    // Checking without the lists would look the same as checking with them: say so, once.
    const bool missing = lists.version() == ThreatLists::empty().version();
    if (missing && !threatDataMissing_) {
        postNotification(T("Glintwatch has no threat data"),
                         T("Links are still checked for tricks in the link itself, but known dangerous sites, link "
                           "shorteners and look-alikes of well-known brands can\u2019t be recognized. Reinstalling "
                           "Glintwatch restores its threat data."));
    }
    threatDataMissing_ = missing;
    trust_->updatePSL(threatLists_.psl());
    refreshAfterStateChange();
}

void AppController::startThreatDataUpdater() {
    threatDataUpdaterRequested_ = true;
    if (!settingsOverlay_->effective().networkDisclosureAccepted || networkServicesStopping_ || !threatDataReady_) {
        return;
    }
    if (threatDataUpdaterStarted_) return;
    threatDataUpdaterStarted_ = true;
    QPointer<AppController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (!weak || !weak->environment_.startThreatDataUpdater) return;
        weak->environment_.startThreatDataUpdater(
            [weak] { return weak && weak->settingsOverlay_->effective().networkDisclosureAccepted; },
            [weak](ThreatLists lists) {
                QCoreApplication* application = QCoreApplication::instance();
                if (application == nullptr) return;
                QMetaObject::invokeMethod(
                    application,
                    [weak, lists = std::move(lists)] {
                        // Nothing is applied once the services are stopping for removal.
                        if (weak && !weak->networkServicesStopping_) weak->applyThreatData(lists);
                    },
                    Qt::QueuedConnection);
            });
    });
}

void AppController::refreshAfterStateChange() {
    // The main window is drawn afresh below, with the held links' count as it is now.
    dashboardHeldLinks_ = heldLinks();
    pushSnapshot();
    refreshMainWindow();
}

void AppController::refreshMainWindow() {
    // A closed (hidden) window rests: showing it again renders its footer and section afresh.
    if (!mainWindow_ || !mainWindow_->isVisible()) return;
    mainWindow_->renderFooter();
    mainWindow_->select(mainWindow_->current());
}

bool AppController::detailedLogging() const {
    return environment_.detailedLogging ? environment_.detailedLogging() : false;
}

void AppController::prepareToQuit() {
    if (std::optional<Hold> shown = holds_.takeShown()) {
        const Hold& hold = *shown;
        if (!hold.isDemo) {
            record(hold.url, Activity::Outcome::heldWentBack, hold.signals, hold.source, hold.cloudCheckSummary);
        }
    }
    if (watchdog_) watchdog_->stop();
    activity_->flush();
}

}  // namespace gw
