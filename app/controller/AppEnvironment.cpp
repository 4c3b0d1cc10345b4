#include "app/controller/AppEnvironment.h"

#include "platform/InstanceLock.h"

#include <QPointer>
#include <QTimer>

#include "platform/DesktopSettings.h"
#include "platform/Interception.h"
#include "online/flightcheck/Configuration.h"
#include "platform/AppPaths.h"
#include "stores/AppInstallLocation.h"
#include "stores/Log.h"
#include "stores/LoginItem.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/ServerEndpoint.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "stores/UserDefaults.h"
#include "threatdata/ThreatDataStore.h"
#include "threatdata/ThreatDataUpdater.h"

namespace gw {

namespace {

// Without a window toolkit no alert can be shown: each one is answered with its default button on
// the next turn of the main loop.
class DefaultAnswerAlertPresenter final : public AppAlertPresenter {
public:
    std::shared_ptr<ShownAlert> present(const AlertContent&, std::function<void(int)> onDismiss) override {
        auto alert = std::make_shared<Alert>();
        QTimer::singleShot(0, [onDismiss = std::move(onDismiss)] {
            if (onDismiss) onDismiss(0);
        });
        return alert;
    }

private:
    struct Alert final : ShownAlert {
        void setMessage(const std::string&) override {}
    };
};

}  // namespace

bool AppEnvironment::carriesLinks(const std::vector<std::string>& arguments) {
    // The links are what follows the handed-over descriptors (or the whole command line).
    const bool handedOver = !arguments.empty() && arguments.front().starts_with(InstanceLock::handoverArgument);
    return arguments.size() > (handedOver ? 1u : 0u);
}

AppEnvironment AppEnvironment::live(std::vector<std::string> arguments) {
    AppEnvironment environment;
    environment.startedWithLinks = carriesLinks(arguments);
    environment.arguments = std::move(arguments);
    environment.settingsFile = Settings::url();
    environment.activityFile = Activity::url();
    environment.trustFile = TrustList::url();
    environment.fileIO = PrivateFileIO::live();
    environment.managedSource = ManagedSettingsOverlay::liveSource();
    environment.now = Activity::systemNow;
    environment.isDefaultBrowser = [] { return Interception::isDefaultBrowser(); };
    environment.currentSourceApplication = [] { return Interception::currentSourceApplication(); };
    environment.openInBrowser = [](std::string_view link, const std::optional<std::string>& bundleID,
                                   std::function<void(bool)> completion,
                                   const std::optional<std::string>& previousBrowser) {
        Interception::open(link, bundleID, std::move(completion), previousBrowser);
    };
    environment.loadThreatData = [] { return ThreatData::load(true); };
    // The live threat-data updater, made on first start from this run's server endpoint and
    // stopped and joined when the environment (the controller's) goes.
    auto updater = std::make_shared<std::unique_ptr<ThreatDataUpdater>>();
    environment.startThreatDataUpdater = [updater, arguments = environment.arguments](
                                             std::function<bool()> eligibility,
                                             std::function<void(ThreatLists)> didInstall) {
        // The launch has resolved (and reported) the endpoint already.
        if (!*updater) *updater = ThreatDataUpdater::application(ServerEndpoint::resolveQuietly(arguments));
        (*updater)->start(
            [eligibility = std::move(eligibility)] {
                return ThreatDataUpdater::Eligibility{eligibility && eligibility()};
            },
            std::move(didInstall));
    };
    // Final: a later start makes no new updater, and a result still in flight is dropped by the
    // controller, which stops applying lists once removal has begun.
    environment.stopThreatDataUpdater = [updater](std::function<void()> done) {
        if (!*updater) {
            if (done) done();
            return;
        }
        // Answers once an install under way has finished.
        (*updater)->stop(std::move(done));
    };
    environment.detailedLogging = [] { return UserDefaults().boolValue(UserDefaults::detailedLogKey); };
    // makeUpdates stays empty: the controller makes the build's updater and presents its reports.
    environment.openBrowserSettings = [] { return DesktopSettings::openDefaultApplications(); };
    // The shipped Flight Check configuration, completed by the build's deployment when it has an
    // acceptable one.
    environment.makeFlightCheckClient = [](const std::optional<ServerEndpoint>& endpoint,
                                           FlightCheckClient::Policy policy) {
        const auto deployment = FlightCheckDeployment::read(FlightCheckDeployment::embedded());
        if (deployment.refusal) {
            Log::info("flight check: deployment refused: " +
                      std::string(FlightCheckDeployment::describe(*deployment.refusal)));
        }
        return std::make_unique<FlightCheckClient>(FlightCheckConfiguration::production(endpoint, deployment.deployment),
                                                   nullptr, nullptr, std::move(policy));
    };
    environment.loginItemEnabled = [] { return LoginItem::isEnabled(); };
    environment.setLoginItemEnabled = [](bool enabled) { return LoginItem::setEnabled(enabled); };
    environment.installPlacement = [] {
        return AppInstallLocation::placement(AppInstallLocation::runningExecutable(), AppPaths::home());
    };
    environment.installedBrowsers = [] { return Interception::installedBrowsers(); };
    environment.restoreDefaultBrowser = [](const std::optional<std::string>& to, std::function<void(bool)> completion) {
        using std::chrono::milliseconds;
        // No browser chosen: the roles go where links are handed today.
        const std::optional<std::string> target = to ? to : Interception::fallbackBrowser();
        Interception::restoreDefaultBrowser(target, milliseconds(3000), 10, milliseconds(150), std::nullopt,
                                            std::move(completion));
    };
    environment.storeLanguageOverride = [](const std::optional<std::string>& language) {
        UserDefaults defaults;
        if (defaults.languageOverride() == language) return;
        defaults.setLanguageOverride(language);
        defaults.sync();
    };
    environment.lastChosenBrowser = [] { return UserDefaults().stringValue(UserDefaults::lastBrowserKey); };
    environment.rememberChosenBrowser = [](const std::string& bundleID) {
        UserDefaults defaults;
        if (defaults.stringValue(UserDefaults::lastBrowserKey) == bundleID) return;
        defaults.setString(UserDefaults::lastBrowserKey, bundleID);
        defaults.sync();
    };
    environment.shell = std::make_shared<HeadlessShell>();
    environment.alerts = std::make_shared<DefaultAnswerAlertPresenter>();
    // Last, so that the start-up code's names (and the link order that lists them) stay as they were.
    environment.canOpenBrowserSettings = [] { return DesktopSettings::canOpenDefaultApplications(); };
    environment.makeDefaultBrowser = [] { return Interception::makeDefaultBrowser(); };
    environment.defaultBrowserListRefusal = []() -> std::optional<AssociationFile::Result> {
        AssociationFile::Result fits = AssociationFile::check(AssociationFile::userList());
        if (fits.changed()) return std::nullopt;
        return fits;
    };
    environment.whyNotDefaultBrowser = []() -> std::optional<BrowserRoleReading::Reading> {
        BrowserRoleReading::Reading reading = Interception::roleReading();
        using Verdict = BrowserRoleReading::Reading::Verdict;
        if (reading.verdict == Verdict::fallback || reading.verdict == Verdict::readersDiffer) return reading;
        return std::nullopt;
    };
    // The browser restoreDefaultBrowser names: with none chosen, where links are handed today.
    environment.handBackTarget = [](const std::optional<std::string>& to) {
        return to ? to : Interception::fallbackBrowser();
    };
    return environment;
}

}  // namespace gw
