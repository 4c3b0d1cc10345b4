// Removal hooks: the uninstaller's way into the running application. Preparing for removal stops
// every service in order, each awaited before the next, and nothing is applied afterwards.
#include <gtest/gtest.h>

#include "app/windows/FlightCheckWindowInterface.h"
#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

// Updater double whose destruction is the event of interest: removal stops software updates by
// letting go of the updater, and the destructor writes that into the shared order.
struct RecordingUpdater final : UpdaterController {
    std::vector<std::string>* order = nullptr;
    bool inProgress = false;
    bool automatic = true;
    ~RecordingUpdater() override {
        // order may be null, in which case the destructor records nothing.
        if (order) order->push_back("software updates stopped");
    }
    bool sessionInProgress() const override { return inProgress; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override { automatic = enabled; }
    void resetUpdateCycle() override {}
    void checkForUpdates() override {}
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override { return {}; }
};

// Records each stop, start and hand-back that the controller asks for. order_ is shared by the
// stop functions, the updater double and the tests' own callbacks, so one list shows how they
// interleave.
class RemovalHooksTest : public AppControllerFixture {
protected:
    // Prepares settings and environment but makes no controller. Each test chooses between a
    // finished launch and one whose start-up load is held back.
    void SetUp() override {
        AppControllerFixture::SetUp();
        writeSettings({{"historyRetentionDays", 30},
                       {"onboardingCompleted", true},
                       {"networkDisclosureAccepted", true},
                       {"targetBrowserBundleID", "firefox-esr"}});
        customize_ = [this](AppEnvironment& environment) {
            // The hooks live in the fixture, not in the controller, so they can still be called
            // after the controller is destroyed.
            environment.removalHooks = &hooks_;
            // Each stop answers on a later turn, as a service stopping on its own thread does.
            auto stop = [this](std::string name) {
                return [this, name](std::function<void()> done) {
                    order_.push_back(name + " stopping");
                    QTimer::singleShot(1, [this, name, done = std::move(done)] {
                        // Recorded before done(), since done() may start the next service at once
                        // and its "stopping" entry would otherwise come first.
                        order_.push_back(name + " stopped");
                        done();
                    });
                };
            };
            environment.stopCloudCheck = stop("cloud check");
            environment.stopFlightCheckClient = stop("flight check");
            environment.stopThreatDataUpdater = stop("threat-data updater");
            environment.stopProblemReportClient = stop("problem reports");
            environment.startThreatDataUpdater = [this](std::function<bool()>,
                                                        std::function<void(ThreatLists)> didInstall) {
                // Counts the start and keeps the install callback without running it, so a test
                // can deliver an update whenever it likes, even after removal.
                ++updaterStarts_;
                didInstall_ = std::move(didInstall);
            };
            environment.makeUpdates = [this] {
                return std::make_unique<Updates>(
                    [this]() -> std::unique_ptr<UpdaterController> {
                        auto updater = std::make_unique<RecordingUpdater>();
                        updater->order = &order_;
                        // Updates owns the updater. updater_ is valid only until removal or the
                        // controller's end destroys it.
                        updater_ = updater.get();
                        return updater;
                    },
                    [] { return true; });
            };
            environment.restoreDefaultBrowser = [this](const std::optional<std::string>& to,
                                                       std::function<void(bool)> completion) {
                handedBackTo_.push_back(to);
                // The outcome is copied when the hand-back is requested, so handBackVerifies_ has
                // to be set before the call. The answer comes on a later turn of the event loop.
                QTimer::singleShot(0, [completion = std::move(completion), verified = handBackVerifies_] {
                    completion(verified);
                });
            };
            environment.openBrowserSettings = [this] {
                ++settingsOpened_;
                return true;
            };
        };
    }

    RemovalHooks hooks_;
    std::vector<std::string> order_;
    std::function<void(ThreatLists)> didInstall_;
    RecordingUpdater* updater_ = nullptr;
    std::vector<std::optional<std::string>> handedBackTo_;
    bool handBackVerifies_ = true;
    int settingsOpened_ = 0;
};

TEST_F(RemovalHooksTest, PreparingStopsEveryServiceInOrderAndWaitsForTheCancelledLoad) {
    // The gated loader holds the threat-data load until release(), which keeps the launch
    // unfinished while removal begins.
    AppController& controller = make(/*gated=*/true);
    controller.applicationDidFinishLaunching();
    // Both conditions matter: the load must really be running for removal to wait on it, and
    // updater_ must exist before it is read below.
    ASSERT_TRUE(spinUntil([&] { return loader_->started.load() && updater_ != nullptr; }));
    ASSERT_TRUE(hooks_.prepareForRemoval);

    bool prepared = false;
    hooks_.prepareForRemoval([&] {
        order_.push_back("prepared");
        prepared = true;
    });
    // True as soon as the hook returns, before any service has finished stopping.
    EXPECT_TRUE(controller.networkServicesStopping());
    // Every stop runs in turn; the last steps wait for the start-up load, which is still reading.
    ASSERT_TRUE(spinUntil([&] { return order_.size() == 8; }));
    // Extra turns give a premature completion the chance to show itself before the check that it
    // hasn't happened.
    spin(20);
    EXPECT_FALSE(prepared) << "returns only after the cancelled load has ended";
    // Reading through updater_ is valid only because the updater is still alive here. Once the
    // load is released, it is destroyed.
    EXPECT_EQ(updater_->automatic, true) << "software updates stop after the load";

    loader_->release();
    ASSERT_TRUE(spinUntil([&] { return prepared; }));
    // A service's "stopped" always precedes the next one's "stopping", so the stops never overlap.
    // The updater goes before the completion runs.
    EXPECT_EQ(order_,
              (std::vector<std::string>{"cloud check stopping", "cloud check stopped",                  //
                                        "flight check stopping", "flight check stopped",                //
                                        "threat-data updater stopping", "threat-data updater stopped",  //
                                        "problem reports stopping", "problem reports stopped",          //
                                        "software updates stopped", "prepared"}));
    spin(20);
    EXPECT_FALSE(controller.threatDataReady()) << "the load finished after removal began: never applied";
    EXPECT_EQ(controller.threatLists().version(), "none");
    EXPECT_FALSE(controller.launched());
    EXPECT_EQ(updaterStarts_, 0) << "the threat-data updater is never started";
    // Even a direct request is turned down after removal, so the start count stays at zero.
    controller.startThreatDataUpdater();
    spin();
    EXPECT_EQ(updaterStarts_, 0);

    // History persistence has ended: a new entry is never written.
    Activity::Entry entry;
    entry.id = QUuid::createUuid();
    entry.date = Activity::systemNow();
    entry.urlString = "https://wikipedia.org/";
    entry.registrableDomain = "wikipedia.org";
    controller.activity().record(entry);
    spin(20);
    // The entry was recorded in memory after persistence ended, so the file must not appear, and
    // no worker is left that could write it later.
    EXPECT_FALSE(std::filesystem::exists(root_ / "activity.json"));
    EXPECT_FALSE(controller.activity().hasPersistenceWorker());

    // A second preparation finds everything stopped and still completes.
    bool again = false;
    controller.prepareForRemoval([&] { again = true; });
    EXPECT_TRUE(spinUntil([&] { return again; }));
}

TEST_F(RemovalHooksTest, ALateThreatDataUpdateIsDropped) {
    AppController& controller = launchReady();
    // The callback exists only once the threat-data updater has been started, so the test waits
    // for it before removal begins.
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(didInstall_); }));
    const std::string version = controller.threatLists().version();
    bool prepared = false;
    controller.prepareForRemoval([&] { prepared = true; });
    ASSERT_TRUE(spinUntil([&] { return prepared; }));
    EXPECT_EQ(order_.back(), "software updates stopped");
    // Counted after preparation has completed, so one more snapshot could come only from the late
    // update.
    const std::size_t snapshots = panel_->snapshots.size();
    // Acts as a download that finishes after removal. Had it been applied, the version would read
    // "late" and the panel would probably get another snapshot.
    didInstall_(ThreatLists({"late.example"}, {}, {}, ThreatLists::empty().psl(), "late", std::nullopt));
    spin(10);
    EXPECT_EQ(controller.threatLists().version(), version);
    EXPECT_EQ(panel_->snapshots.size(), snapshots);
}

TEST_F(RemovalHooksTest, TheOtherHooks) {
    AppController& controller = launchReady();
    ASSERT_NE(updater_, nullptr);

    std::optional<bool> verified;
    // The answer comes through the callback on a later turn, so the test spins. The first request
    // passes "firefox-esr", the browser from the settings.
    hooks_.handBackDefaultBrowser([&](bool answer) { verified = answer; });
    ASSERT_TRUE(spinUntil([&] { return verified.has_value(); }));
    EXPECT_TRUE(*verified);
    handBackVerifies_ = false;
    // Clears the chosen browser, so the second request must pass an empty optional instead of the
    // earlier ID.
    controller.updateSettings([](Settings& settings) { settings.targetBrowserBundleID.reset(); });
    verified.reset();
    hooks_.handBackDefaultBrowser([&](bool answer) { verified = answer; });
    ASSERT_TRUE(spinUntil([&] { return verified.has_value(); }));
    EXPECT_FALSE(*verified);
    EXPECT_EQ(handedBackTo_, (std::vector<std::optional<std::string>>{"firefox-esr", std::nullopt}))
        << "without a chosen browser nothing is passed";

    updater_->inProgress = true;
    // A refused attempt leaves no trace: automatic checks stay on and no attempt is recorded, so
    // there is nothing to cancel.
    EXPECT_FALSE(hooks_.beginRemovalAttempt()) << "an update is in progress";
    EXPECT_TRUE(updater_->automatic) << "nothing paused";
    EXPECT_FALSE(controller.updates().removalAttempt());
    updater_->inProgress = false;
    // A successful attempt pauses automatic checks, and cancelling turns them back on: automatic
    // goes from true to false to true.
    EXPECT_TRUE(hooks_.beginRemovalAttempt());
    EXPECT_FALSE(updater_->automatic);
    hooks_.cancelRemovalAttempt();
    EXPECT_TRUE(updater_->automatic);
    EXPECT_FALSE(controller.updates().removalAttempt());

    EXPECT_TRUE(hooks_.openBrowserSettings());

    // Once the controller is gone the hooks answer false or do nothing; opening the settings works.
    controller_.reset();
    verified.reset();
    hooks_.handBackDefaultBrowser([&](bool answer) { verified = answer; });
    // Checked without spinning: with no controller the hook answers false before it returns, so
    // the caller isn't left waiting.
    EXPECT_EQ(verified, std::optional<bool>(false));
    EXPECT_FALSE(hooks_.beginRemovalAttempt());
    hooks_.cancelRemovalAttempt();
    bool prepared = false;
    hooks_.prepareForRemoval([&] { prepared = true; });
    // Also completes at once, because no controller is left whose services would need stopping.
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(hooks_.openBrowserSettings());
    // One call with the controller alive and one after its end: both reached the environment's
    // function.
    EXPECT_EQ(settingsOpened_, 2);
}

}  // namespace
}  // namespace gw::testing
