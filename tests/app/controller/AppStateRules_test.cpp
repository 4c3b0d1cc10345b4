// Application state, the snapshot, the fixes, the watchdog and the activation policy.
#include <gtest/gtest.h>

#include "stores/Settings.h"
#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

// The four rows cover every combination of the two flags. Both paused rows expect the same state,
// so the role has no say while paused: with paused true and isDefault false the fix offered is
// resume, not makeDefaultBrowser.
TEST(AppStateTable, PausedWinsThenTheRoleThenChecking) {
    struct Row {
        bool paused;
        bool isDefault;
        AppState state;
        std::optional<AppStateFix> fix;
    };
    const Row rows[] = {
        {true, false, AppState::paused, AppStateFix::resume},
        {true, true, AppState::paused, AppStateFix::resume},
        {false, false, AppState::notDefaultBrowser, AppStateFix::makeDefaultBrowser},
        {false, true, AppState::checking, std::nullopt},
    };
    for (const Row& row : rows) {
        const AppState state = deriveAppState(row.paused, row.isDefault);
        EXPECT_EQ(state, row.state);
        EXPECT_EQ(fixOffered(state), row.fix);
        // Only the presence of a follow-up state is compared, not its value. It must exist exactly
        // when a fix is offered, so the checking row expects neither.
        EXPECT_EQ(afterFix(state).has_value(), row.fix.has_value());
    }
    EXPECT_EQ(panelMessage(AppState::paused), "Paused \u2014 links open directly in your browser.");
    EXPECT_EQ(callToAction(AppStateFix::makeDefaultBrowser), "Make Glintwatch the default browser\u2026");
}

using StateRules = AppControllerFixture;

TEST_F(StateRules, TheSnapshotFollowsTheState) {
    // Set before the launch, so that the launch itself finds the role missing and no watchdog tick
    // is needed.
    isDefault_ = false;
    AppController& controller = launchReady();
    ASSERT_NE(panel_, nullptr);
    EXPECT_EQ(panel_->snapshots.back().state, AppState::notDefaultBrowser);
    controller.openURLs(event({"http://192.168.0.1/admin"}));
    // The hold need not exist when openURLs returns, so the event loop runs until it appears.
    ASSERT_TRUE(spinUntil([&] { return controller.activeHold().has_value(); }));
    EXPECT_TRUE(panel_->snapshots.back().holdWaiting());
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    // This reference points into the panel's vector, which grows with each apply(). It stays valid
    // here because nothing below runs the event loop or changes the controller.
    const PanelSnapshot& snapshot = panel_->snapshots.back();
    EXPECT_FALSE(snapshot.holdWaiting());
    ASSERT_TRUE(snapshot.lastChecked);
    // No registrable domain and no host in the stored text: the stored placeholder itself.
    EXPECT_EQ(snapshot.lastChecked->domain, controller.activity().entries()[0].urlString);
    // A leading bracket tells the placeholder from the link itself, which would begin with "http"
    // or, cut down to its host, with "192".
    EXPECT_EQ(snapshot.lastChecked->domain.front(), '[');
    EXPECT_EQ(snapshot.lastChecked->outcome, Activity::Outcome::heldWentBack);
    EXPECT_FALSE(snapshot.lastChecked->time.empty());
    // The held link counts as checked. It does not count as passed through, since it ended as
    // heldWentBack.
    EXPECT_EQ(snapshot.checkedToday, 1);
    EXPECT_EQ(snapshot.passedThroughToday, 0);
}

TEST_F(StateRules, HistoryOffCarriesNoLastLinkOrCounts) {
    // A retention of 0 days is what turns the history off in this test.
    writeSettings({{"historyRetentionDays", 0}});
    AppController& controller = launchReady();
    controller.openURLs(event({"https://en.wikipedia.org/"}));
    ASSERT_TRUE(spinUntil([&] { return browser_.opened.size() == 1; }));
    // The browser receiving the link does not mean that the last snapshot is out, so a few more
    // turns run before the newest one is read.
    spin();
    const PanelSnapshot& snapshot = panel_->snapshots.back();
    EXPECT_FALSE(snapshot.lastChecked);
    EXPECT_FALSE(snapshot.checkedToday);
    EXPECT_FALSE(snapshot.passedThroughToday);
}

TEST_F(StateRules, ResumeSavesAndPublishes) {
    writeSettings({{"historyRetentionDays", 30}, {"paused", true}});
    AppController& controller = launchReady();
    EXPECT_EQ(controller.state(), AppState::paused);
    controller.performFix(AppStateFix::resume);
    // There is no spin() after performFix, so both the new state and its snapshot must be in place
    // when the call returns.
    EXPECT_EQ(controller.state(), AppState::checking);
    EXPECT_EQ(panel_->snapshots.back().state, AppState::checking);
    // The file is loaded afresh instead of asking the controller, which proves that resuming
    // reached the disk and not just memory.
    EXPECT_FALSE(Settings::load(root_ / "settings.json", false).settings.paused);
}

TEST_F(StateRules, MakeDefaultBrowserOpensOneGuide) {
    AppController& controller = launchReady();
    controller.performFix(AppStateFix::makeDefaultBrowser);
    controller.performFix(AppStateFix::makeDefaultBrowser);
    // The second request reuses the first guide: one object made, show() called twice.
    EXPECT_EQ(guidesMade_, 1);
    EXPECT_EQ(guide_->shown, 2);
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);
    // The role changes while the guide is open and no watchdog tick follows, so only the closing
    // of the guide can make the controller notice it.
    isDefault_ = false;
    guideCallbacks_.onClose();
    spin();
    EXPECT_FALSE(controller.isDefaultBrowser()) << "the role is read again when the guide closes";
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
}

// Five ticks walk through unchanged, lost, still lost, regained and lost again. The notifications
// after them number 0, 1, 1, 1 and 2, because seeing the role regained clears the flag that
// silences repeats.
TEST_F(StateRules, OneNotificationPerLossOfTheRole) {
    AppController& controller = launchReady();
    controller.watchdogTick();
    EXPECT_TRUE(notifications_.empty()) << "unchanged: nothing happens";
    isDefault_ = false;
    controller.watchdogTick();
    // The role is still missing on this tick. A notification tied to the state instead of the
    // change would appear twice here.
    controller.watchdogTick();
    ASSERT_EQ(notifications_.size(), 1u);
    EXPECT_EQ(notifications_[0], "Glintwatch is no longer your default browser");
    EXPECT_EQ(panel_->snapshots.back().state, AppState::notDefaultBrowser);
    isDefault_ = true;
    controller.watchdogTick();
    EXPECT_FALSE(controller.roleLostNotified());
    isDefault_ = false;
    controller.watchdogTick();
    EXPECT_EQ(notifications_.size(), 2u);
    const auto lines = logLines();
    // The log follows changes, not ticks: two losses and one gain make three lines out of five
    // ticks.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "default-browser: lost the role"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "default-browser: gained the role"), 1);
}

TEST_F(StateRules, NoNotificationForALossWhilePaused) {
    writeSettings({{"historyRetentionDays", 30}, {"paused", true}});
    AppController& controller = launchReady();
    isDefault_ = false;
    // This tick takes note of the loss while paused. The tick after resuming therefore finds the
    // role unchanged and stays silent, although the state now shows the loss.
    controller.watchdogTick();
    EXPECT_TRUE(notifications_.empty());
    EXPECT_EQ(panel_->snapshots.back().state, AppState::paused);
    controller.setPaused(false);
    controller.watchdogTick();
    EXPECT_TRUE(notifications_.empty()) << "not even after resuming";
    EXPECT_EQ(controller.state(), AppState::notDefaultBrowser);
}

// Closing the guide already reads the regained role, so the next tick sees no gain and does not
// clear the notified flag. The second loss then adds no notification and the count stays at 1,
// whereas a gain seen by a tick would have made it 2.
TEST_F(StateRules, TheRoleRegainedThroughTheGuideKeepsTheLossNotified) {
    AppController& controller = launchReady();
    isDefault_ = false;
    controller.watchdogTick();
    controller.showDefaultBrowserGuide();
    isDefault_ = true;
    guideCallbacks_.onClose();
    spin();
    controller.watchdogTick();  // no change seen: the flag stays
    isDefault_ = false;
    controller.watchdogTick();
    EXPECT_EQ(notifications_.size(), 1u);
}


TEST_F(StateRules, ClosingAWindowRecomputesWhetherOneIsShown) {
    AppController& controller = launchReady();
    shell_->visibleTitledWindow = true;
    // The shell double ignores observeWindowClosing, so the test has to report the closing itself.
    // The controller then asks the shell whether a titled window is still visible.
    controller.windowDidCloseSomewhere();
    spin();
    EXPECT_TRUE(controller.mainWindowShown());
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);
    shell_->visibleTitledWindow = false;
    controller.windowDidCloseSomewhere();
    spin();
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(StateRules, TheUpdaterStartsOnceAfterTheDisclosureAndTheLoad) {
    writeSettings({{"historyRetentionDays", 30}, {"networkDisclosureAccepted", true}});
    // The gated loader blocks the start-up load until release(), which separates the two
    // conditions: the disclosure is accepted from the start, the data is not there yet.
    AppController& controller = make(/*gated=*/true);
    controller.applicationDidFinishLaunching();
    spin();
    EXPECT_EQ(updaterStarts_, 0) << "requested, waiting for the threat data";
    loader_->release();
    ASSERT_TRUE(spinUntil([&] { return updaterStarts_ == 1; }));
    // A further explicit request after the start must not start a second updater.
    controller.startThreatDataUpdater();
    spin();
    EXPECT_EQ(updaterStarts_, 1);
}

// Without a verified bundle or a usable seed the user hears of it (panel and one notification),
// not only the log; data arriving later clears the warning.
TEST_F(StateRules, MissingThreatDataIsShownUntilDataArrives) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}, {"networkDisclosureAccepted", true}});
    std::function<void(ThreatLists)> deliver;
    // The load yields empty lists, and the updater's start merely stores the apply callback. The
    // test can then play the updater and choose when data arrives.
    customize_ = [&deliver](AppEnvironment& environment) {
        environment.loadThreatData = [] { return ThreatLists::empty(); };
        environment.startThreatDataUpdater = [&deliver](std::function<bool()>, std::function<void(ThreatLists)> apply) {
            deliver = std::move(apply);
        };
    };
    AppController& controller = launchReady();
    EXPECT_TRUE(controller.threatDataMissing());
    EXPECT_TRUE(panel_->snapshots.back().threatDataMissing);
    ASSERT_EQ(notifications_.size(), 1u);
    EXPECT_EQ(notifications_[0], "Glintwatch has no threat data");
    // The callback is empty until the controller has started the updater, which may take further
    // turns of the event loop.
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(deliver); }));
    deliver(seedLists());
    ASSERT_TRUE(spinUntil([&] { return !controller.threatDataMissing(); }));
    EXPECT_FALSE(panel_->snapshots.back().threatDataMissing);
    // The arrival of data clears the warning without a notification of its own, so the count stays
    // at 1.
    EXPECT_EQ(notifications_.size(), 1u);
}

// The counterpart of the test above: with lists loaded, the flag, the snapshot and the
// notifications all stay quiet.
TEST_F(StateRules, LoadedThreatDataShowsNoWarning) {
    AppController& controller = launchReady();
    EXPECT_FALSE(controller.threatDataMissing());
    EXPECT_FALSE(panel_->snapshots.back().threatDataMissing);
    EXPECT_TRUE(notifications_.empty());
}

TEST_F(StateRules, NoUpdaterWithoutTheDisclosure) {
    AppController& controller = launchReady();
    // Even a direct request must respect the missing disclosure. The started flag stays false as
    // well, so a refused request is not taken for a start.
    controller.startThreatDataUpdater();
    spin();
    EXPECT_EQ(updaterStarts_, 0);
    EXPECT_FALSE(controller.threatDataUpdaterStarted());
}

TEST_F(StateRules, TheLaunchLineReportsTheFirstRun) {
    // Without a settings file the controller reports a first run, and does so as soon as it is
    // made, before the launch is finished.
    writeDefaultSettings_ = false;
    AppController& controller = make();
    EXPECT_TRUE(controller.firstRun());
    // Making the controller may log already (a build that names no server says so).
    const std::size_t before = logLines().size();
    controller.applicationDidFinishLaunching();
    const auto lines = logLines();
    ASSERT_GT(lines.size(), before);
    // The old line count is the index of the first new line: with 1 line before, lines[1] is the
    // launch line. The assertion above keeps that index in range.
    EXPECT_EQ(lines[before], std::string("launch: ") + build::version + " build " + build::buildNumber + " firstRun=true");
}

}  // namespace
}  // namespace gw::testing
