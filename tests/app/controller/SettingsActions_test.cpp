// Settings actions: save-then-publish, a failed save, the changes of the interface's controls,
// the history follow-up, appearance, language, the login item and the updater's switches.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <fstream>
#include <iterator>

#include "app/windows/MainWindowInterface.h"
#include "app/controller/SettingsChanges.h"
#include "stores/Settings.h"
#include "stores/UserDefaults.h"
#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

struct AppearanceShell final : ApplicationShell {
    ActivationPolicy policy = ActivationPolicy::accessory;
    std::vector<std::string> appearances;
    int activations = 0;
    void setActivationPolicy(ActivationPolicy value) override { policy = value; }
    void activate() override { ++activations; }
    bool hasVisibleTitledWindow() const override { return false; }
    void observeWindowClosing(std::function<void()>) override {}
    void applyAppearance(const std::string& appearance) override { appearances.push_back(appearance); }
};

struct RecordingMainWindow final : MainWindowInterface {
    std::vector<MainSection> selected;
    int footers = 0;
    MainSection section = MainSection::dashboard;
    void show() override {}
    void select(MainSection value) override {
        section = value;
        selected.push_back(value);
    }
    MainSection current() const override { return section; }
    void renderFooter() override { ++footers; }
    bool focusSearch() override { return false; }
    bool isVisible() const override { return true; }
    bool isMinimized() const override { return false; }
};

struct StandInUpdater final : UpdaterController {
    bool inProgress = false;
    bool automatic = true;
    int checks = 0;
    bool sessionInProgress() const override { return inProgress; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override { automatic = enabled; }
    void resetUpdateCycle() override {}
    void checkForUpdates() override { ++checks; }
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override { return {}; }
};

class SettingsActions : public AppControllerFixture {
protected:
    void SetUp() override {
        AppControllerFixture::SetUp();
        defaults_ = std::make_unique<UserDefaults>(root_ / "Glintwatch.conf");
        customize_ = [this](AppEnvironment& environment) {
            environment.shell = shell_;
            environment.windows.makeMainWindow = [this](MainWindowHost*) {
                auto window = std::make_unique<RecordingMainWindow>();
                mainWindow_ = window.get();
                return window;
            };
            environment.fileIO.write = [this](std::string_view bytes, const std::filesystem::path& target) {
                if (failSettingsWrites_ && target.filename() == "settings.json") {
                    return std::optional<Error>(Error::posix(EACCES));
                }
                return PrivateFileIO::live().write(bytes, target);
            };
            environment.fileIO.removeIfPresent = [this](const std::filesystem::path& target) {
                if (target.filename() == "activity.json") {
                    ++historyRemovals_;
                    if (failHistoryRemoval_) return std::optional<Error>(Error::posix(EACCES));
                }
                return PrivateFileIO::live().removeIfPresent(target);
            };
            environment.storeLanguageOverride = [this](const std::optional<std::string>& language) {
                ++languageStores_;
                defaults_->setLanguageOverride(language);
                defaults_->sync();
            };
            environment.setLoginItemEnabled = [this](bool) { return loginSucceeds_; };
            environment.installPlacement = [this] { return placement_; };
            environment.makeUpdates = [this] {
                return std::make_unique<Updates>(
                    [this]() -> std::unique_ptr<UpdaterController> {
                        if (!updaterAvailable_) return nullptr;
                        auto updater = std::make_unique<StandInUpdater>();
                        updater_ = updater.get();
                        return updater;
                    },
                    [] { return true; });
            };
        };
    }

    std::string fileBytes(const std::filesystem::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    QByteArray sha256(const std::filesystem::path& file) {
        const std::string bytes = fileBytes(file);
        return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                        QCryptographicHash::Sha256);
    }
    Settings stored() { return Settings::load(root_ / "settings.json", false).settings; }
    std::vector<std::string> alertMessages() {
        std::vector<std::string> messages;
        for (const auto& alert : alerts_->alerts) messages.push_back(alert->content.message);
        return messages;
    }

    std::shared_ptr<AppearanceShell> shell_ = std::make_shared<AppearanceShell>();
    std::unique_ptr<UserDefaults> defaults_;
    RecordingMainWindow* mainWindow_ = nullptr;
    StandInUpdater* updater_ = nullptr;
    bool failSettingsWrites_ = false;
    bool failHistoryRemoval_ = false;
    std::atomic<int> historyRemovals_{0};
    int languageStores_ = 0;
    bool loginSucceeds_ = true;
    AppInstallLocation::Placement placement_ = AppInstallLocation::Placement::eligible;
    bool updaterAvailable_ = true;
};

TEST_F(SettingsActions, AFailedSaveChangesNothingAndSaysSoOnce) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}, {"appearance", "dark"}});
    AppController& controller = launchReady();
    controller.openMain(MainSection::settings);
    const QByteArray before = sha256(root_ / "settings.json");
    const Settings local = controller.settingsOverlay().local();
    const Settings effective = controller.settingsOverlay().effective();
    const std::size_t appearances = shell_->appearances.size();
    const int languageStores = languageStores_;
    const int footers = mainWindow_->footers;
    const std::size_t selections = mainWindow_->selected.size();

    failSettingsWrites_ = true;
    controller.setPaused(true);
    controller.updateSettings(SettingsChanges::historyRetentionDays(0));
    spin();

    EXPECT_EQ(sha256(root_ / "settings.json"), before) << "settings.json is byte-identical";
    EXPECT_EQ(controller.settingsOverlay().local(), local);
    EXPECT_EQ(controller.settingsOverlay().effective(), effective);
    EXPECT_EQ(controller.state(), AppState::checking);
    EXPECT_EQ(panel_->snapshots.back().state, AppState::checking);
    EXPECT_EQ(controller.activity().retentionDays(), 30);
    EXPECT_EQ(shell_->appearances.size(), appearances) << "nothing is republished";
    EXPECT_EQ(languageStores_, languageStores);
    EXPECT_EQ(mainWindow_->footers, footers + 2) << "the controls show the stored values again";
    EXPECT_EQ(mainWindow_->selected.size(), selections + 2);
    EXPECT_EQ(mainWindow_->selected.back(), MainSection::settings);

    ASSERT_EQ(alerts_->alerts.size(), 2u) << "one alert per failed change";
    for (const auto& alert : alerts_->alerts) {
        EXPECT_EQ(alert->content.style, AlertContent::Style::critical);
        EXPECT_EQ(alert->content.message, "Glintwatch could not save that setting");
        EXPECT_EQ(alert->content.informativeText,
                  "The setting was left unchanged. Check that you can write to " + root_.string() + ", then try again.");
        EXPECT_EQ(alert->content.buttons, std::vector<std::string>{"OK"});
    }
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "settings: save failed \u2014 NSPOSIXErrorDomain#13 (EACCES)"),
              2);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "settings: mutation not published because persistence failed"),
        2);
}

TEST_F(SettingsActions, TheControlsChangesAreSavedAndPublished) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    AppController& controller = launchReady();
    using namespace SettingsChanges;
    controller.updateSettings(holdShorteners(false));
    controller.updateSettings(suggestCloudCheck(false));
    controller.updateSettings(notifyCloudCheckDone(true));
    controller.updateSettings(targetBrowser("firefox-esr"));
    controller.updateSettings(appearance("dark"));
    controller.updateSettings(languageOverride("de"));
    controller.panelDidTogglePause();
    Settings expected;
    expected.historyRetentionDays = 30;
    expected.onboardingCompleted = true;
    expected.holdShorteners = false;
    expected.suggestCloudCheck = false;
    expected.notifyCloudCheckDone = true;
    expected.targetBrowserBundleID = "firefox-esr";
    expected.appearance = "dark";
    expected.languageOverride = "de";
    expected.paused = true;
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(controller.settingsOverlay().effective(), expected);
    EXPECT_EQ(shell_->appearances.back(), "dark");
    EXPECT_EQ(defaults_->stringList(UserDefaults::languagesKey), std::vector<std::string>{"de"});
    EXPECT_EQ(panel_->snapshots.back().state, AppState::paused);

    controller.panelDidTogglePause();
    EXPECT_FALSE(stored().paused);
    controller.updateSettings(languageOverride(std::nullopt));
    EXPECT_FALSE(defaults_->contains(UserDefaults::languagesKey)) << "the system's language removes the key";

    // Reset keeps onboarding, the disclosure, the login-item offer and the history retention;
    // clears browser and language.
    controller.updateSettings([](Settings& settings) {
        settings.loginItemOffered = true;
        settings.networkDisclosureAccepted = true;
        settings.languageOverride = "fr";
    });
    controller.updateSettings(SettingsChanges::reset());
    Settings reset;
    reset.onboardingCompleted = true;
    reset.loginItemOffered = true;
    reset.networkDisclosureAccepted = true;
    reset.historyRetentionDays = 30;
    EXPECT_EQ(stored(), reset);
    EXPECT_EQ(shell_->appearances.back(), "system");
    EXPECT_TRUE(alerts_->alerts.empty());
}

TEST_F(SettingsActions, PinnedValuesChangeLocallyOnly) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    managed_ = {{"paused", false}, {"historyRetentionDays", 30}};
    AppController& controller = launchReady();
    controller.openURLs(event({"https://en.wikipedia.org/"}));
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return !controller.activity().hasPersistenceWorker(); }));

    controller.panelDidTogglePause();
    EXPECT_TRUE(stored().paused) << "saved locally";
    EXPECT_FALSE(controller.settingsOverlay().effective().paused) << "the policy requires checking";
    EXPECT_EQ(controller.state(), AppState::checking);

    controller.updateSettings(SettingsChanges::historyRetentionDays(0));
    EXPECT_EQ(stored().historyRetentionDays, 0);
    EXPECT_EQ(controller.settingsOverlay().effective().historyRetentionDays, 30);
    EXPECT_FALSE(controller.activity().hasPersistenceWorker()) << "no history work";
    EXPECT_EQ(controller.activity().entries().size(), 1u);
    spin(20);
    EXPECT_TRUE(alerts_->alerts.empty());
}

TEST_F(SettingsActions, AHistoryThatCannotBeRemovedIsReportedAfterTheAttempt) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    AppController& controller = launchReady();
    controller.openURLs(event({"https://en.wikipedia.org/"}));
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(root_ / "activity.json"); }));
    ASSERT_TRUE(spinUntil([&] { return !controller.activity().hasPersistenceWorker(); }));

    failHistoryRemoval_ = true;
    controller.updateSettings(SettingsChanges::historyRetentionDays(0));
    EXPECT_EQ(stored().historyRetentionDays, 0) << "the setting stays in force";
    EXPECT_TRUE(controller.activity().entries().empty()) << "emptied at once";
    EXPECT_TRUE(alerts_->alerts.empty()) << "not before the removal was attempted";
    ASSERT_TRUE(spinUntil([&] { return !alerts_->alerts.empty(); }));
    EXPECT_GE(historyRemovals_.load(), 1);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Private history could not be updated"});
    EXPECT_EQ(alerts_->alerts[0]->content.style, AlertContent::Style::critical);
    EXPECT_EQ(
        alerts_->alerts[0]->content.informativeText,
        "The setting is active, but Glintwatch could not rewrite or remove the private history file. It will "
        "retry; check that you can write to " + root_.string() + ".");
}

TEST_F(SettingsActions, OpenAtLoginFailuresNameTheirCause) {
    using Placement = AppInstallLocation::Placement;
    struct Row {
        bool enable;
        bool succeeds;
        Placement placement;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {true, true, Placement::eligible, std::nullopt},
        {true, false, Placement::outside, "Move Glintwatch to the install folder, reopen it, and try again."},
        {true, false, Placement::eligible, "Open your desktop\u2019s startup applications settings, then try again."},
        {false, false, Placement::outside, "Open your desktop\u2019s startup applications settings, then try again."},
        // Installed in ~/.local, but of a temporary home, or running from a build: no move helps.
        {true, false, Placement::temporary,
         "This copy of Glintwatch is installed in a temporary folder, which the system empties. Install it in a "
         "folder that lasts, reopen it, and try again."},
        {true, false, Placement::buildTree,
         "This copy of Glintwatch runs from a build folder. Install it, open the installed copy, and try again."},
    };
    AppController& controller = launchReady();
    controller.openMain(MainSection::settings);
    for (const Row& row : rows) {
        alerts_->alerts.clear();
        loginSucceeds_ = row.succeeds;
        placement_ = row.placement;
        const int footers = mainWindow_->footers;
        EXPECT_EQ(controller.setLoginItemEnabled(row.enable), row.succeeds);
        EXPECT_EQ(mainWindow_->footers, footers + 1);
        if (!row.text) {
            EXPECT_TRUE(alerts_->alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts_->alerts.size(), 1u);
        EXPECT_EQ(alerts_->alerts[0]->content.style, AlertContent::Style::warning);
        EXPECT_EQ(alerts_->alerts[0]->content.message, "Open at Login could not be changed");
        EXPECT_EQ(alerts_->alerts[0]->content.informativeText, *row.text);
    }
    EXPECT_FALSE(stored().loginItemOffered) << "not touched here";
}

TEST_F(SettingsActions, UpdateSwitchesAndChecks) {
    AppController& controller = launchReady();
    controller.checkForUpdates();
    ASSERT_EQ(alertMessages(), std::vector<std::string>{"Updates aren\u2019t available for this copy"});
    EXPECT_EQ(alerts_->alerts[0]->content.style, AlertContent::Style::warning);
    // Not started (the disclosure is not accepted yet): that is the reason given, not a move.
    EXPECT_EQ(alerts_->alerts[0]->content.informativeText,
              "Glintwatch checks for updates only after you accept the network disclosure. Run setup again to accept "
              "it.");
    // An installed copy whose build names no feed is told so.
    updaterAvailable_ = false;
    controller.updates().start();
    controller.checkForUpdates();
    ASSERT_EQ(alerts_->alerts.size(), 2u);
    EXPECT_EQ(alerts_->alerts[1]->content.informativeText,
              "This build of Glintwatch names no update feed, so it cannot check for updates. Install newer versions "
              "the way you installed this one.");
    updaterAvailable_ = true;
    controller.setUpdatesAutomaticallyCheck(false);  // no updater: only the line

    controller.updates().start();
    ASSERT_NE(updater_, nullptr);
    controller.setUpdatesAutomaticallyCheck(false);
    EXPECT_FALSE(updater_->automatic);
    controller.setUpdatesAutomaticallyCheck(true);
    EXPECT_TRUE(updater_->automatic);
    const int activations = shell_->activations;
    controller.checkForUpdates();
    EXPECT_EQ(updater_->checks, 1);
    EXPECT_EQ(shell_->activations, activations + 1);

    ASSERT_TRUE(controller.beginRemovalAttempt());
    EXPECT_FALSE(updater_->automatic) << "paused for the attempt";
    controller.setUpdatesAutomaticallyCheck(true);
    EXPECT_FALSE(updater_->automatic) << "nothing happens during an uninstall attempt";
    controller.checkForUpdates();
    EXPECT_EQ(updater_->checks, 1);
    controller.cancelRemovalAttempt();
    EXPECT_TRUE(updater_->automatic) << "restored";

    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "automatic update checks: false"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "automatic update checks: true"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "update check requested but the updater is not running"),
              1);
    EXPECT_EQ(alerts_->alerts.size(), 2u);
}

// The result of an update check is presented: a newer version always (its release notes through
// the browser hand-off), the others only for a check the user started.
TEST_F(SettingsActions, UpdateCheckResultsArePresented) {
    AppController& controller = launchReady();
    UpdateCheckReport report;
    report.userInitiated = false;
    for (auto outcome : {UpdateCheckReport::Outcome::upToDate, UpdateCheckReport::Outcome::failed,
                         UpdateCheckReport::Outcome::refused}) {
        report.outcome = outcome;
        controller.presentUpdateReport(report);
    }
    EXPECT_TRUE(alerts_->alerts.empty()) << "background checks stay quiet unless there is news";

    report.userInitiated = true;
    report.outcome = UpdateCheckReport::Outcome::upToDate;
    controller.presentUpdateReport(report);
    report.outcome = UpdateCheckReport::Outcome::failed;
    controller.presentUpdateReport(report);
    report.outcome = UpdateCheckReport::Outcome::refused;
    controller.presentUpdateReport(report);
    EXPECT_EQ(alertMessages(), (std::vector<std::string>{"You\u2019re up to date",
                                                         "Glintwatch could not check for updates",
                                                         "Glintwatch could not check for updates"}));

    report.userInitiated = false;
    report.outcome = UpdateCheckReport::Outcome::updateAvailable;
    report.version = "9.9.9";
    report.releaseNotesURL = "https://glintwatch.example/releases/9.9.9";
    controller.presentUpdateReport(report);
    ASSERT_EQ(alerts_->alerts.size(), 4u);
    const auto& shown = alerts_->alerts.back();
    EXPECT_EQ(shown->content.message, "A new version of Glintwatch is available");
    EXPECT_NE(shown->content.informativeText.find("9.9.9"), std::string::npos);
    ASSERT_EQ(shown->content.buttons.size(), 2u);
    shown->onDismiss(0);
    ASSERT_TRUE(spinUntil([&] { return !browser_.opened.empty(); }));
    EXPECT_EQ(browser_.opened.back(), "https://glintwatch.example/releases/9.9.9");
}

}  // namespace
}  // namespace gw::testing
