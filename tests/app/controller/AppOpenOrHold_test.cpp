// Open-or-hold: paused links, quiet links, holds and their queue, the user's answers, hand-off
// failures and the demonstration hold.
#include <gtest/gtest.h>

#include "stores/Localization.h"
#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

using OpenOrHold = AppControllerFixture;

// Follows links from arrival to their history entry: opened quietly, passed through while paused,
// or held until the user answers. A hold becomes active inside openURLs(), but its window is given
// it in a later turn of the event loop, so tests use activeHold() at once and wait for
// presentedHolds(). One hold is active at a time and the others queue behind it; finishHold() or
// holdDidTrustDomain() with the active hold's ID ends it and brings up the next. An entry is
// written when a link's outcome is known, not when the link arrives.
TEST_F(OpenOrHold, QuietAndHeldLinksAreRecordedRedacted) {
    detailed_ = true;
    AppController& controller = launchReady();
    controller.openURLs(event({"https://en.wikipedia.org/wiki/Link", "https://paypal.com.secure-login.example/"}));
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    EXPECT_EQ(browser_.opened, (std::vector<std::string>{"https://en.wikipedia.org/wiki/Link"}));
    // The held link has no entry yet, because it has not been answered. This is an ASSERT since
    // entries()[0] is read next.
    ASSERT_EQ(storedOutcomes(), (std::vector<std::string>{"opened-quietly"}));
    // The browser got the full link, but the history keeps only scheme and domain:
    // en.wikipedia.org/wiki/Link is stored as wikipedia.org.
    EXPECT_EQ(controller.activity().entries()[0].urlString, "https://wikipedia.org/");
    ASSERT_TRUE(controller.activeHold());
    EXPECT_EQ(holdWindow_->presented[0].holdID, controller.activeHold()->id);
    EXPECT_EQ(holdWindow_->host, static_cast<HoldHost*>(&controller));
    EXPECT_EQ(holdWindow_->centred, 1);
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);

    // The last argument says whether to open the link: false here opens nothing, true in the Open
    // Anyway case hands it to the browser. The entry is written within the call, so no spin is
    // needed before the next check.
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-went-back", "opened-quietly"}));
    const Activity::Entry& held = controller.activity().entries()[0];
    // Cutting the host down to its domain also removes the imitated brand, which was only a
    // subdomain.
    EXPECT_EQ(held.urlString, "https://secure-login.example/");
    EXPECT_EQ(held.signalKinds, (std::vector<Signal::Kind>{Signal::Kind::lookalikeBrand}));
    EXPECT_EQ(browser_.opened.size(), 1u) << "going back opens nothing";
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);

    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "engine: opens quietly"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "engine: held, 1 signal(s) [lookalikeBrand]"), lines.end());
    // The log may name the kind of signal, as in [lookalikeBrand], but no part of the address.
    for (const std::string& line : lines) EXPECT_EQ(line.find("paypal"), std::string::npos) << line;
}

TEST_F(OpenOrHold, EngineLinesOnlyWithDetailedLogging) {
    launchReady().openURLs(event({"https://en.wikipedia.org/", "https://paypal.com.secure-login.example/"}));
    // Waits until both links have been judged, so that an engine line for either would already be
    // in the log.
    ASSERT_TRUE(spinUntil([&] { return controller_->activity().entries().size() == 1 && controller_->activeHold().has_value(); }));
    // rfind with position 0 looks only at the start of the line, so any result but 0 means the
    // line does not begin with "engine:".
    for (const std::string& line : logLines()) EXPECT_NE(line.rfind("engine:", 0), 0u) << line;
}

TEST_F(OpenOrHold, PausedLinksPassThroughUnchecked) {
    // This file takes the place of the fixture's default settings, and has to be written before
    // launchReady() makes the controller.
    writeSettings({{"historyRetentionDays", 30}, {"paused", true}, {"targetBrowserBundleID", "firefox-esr"}});
    AppController& controller = launchReady();
    // The same link is held when the app is not paused, so its passing through shows that no check
    // was made.
    controller.openURLs(event({"https://paypal.com.secure-login.example/"}));
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 1; }));
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"passed-through"}));
    // The browser chosen in the settings is passed on as the hand-off's target, for unchecked
    // links too.
    EXPECT_EQ(browser_.targets[0], std::optional<std::string>("firefox-esr"));
    EXPECT_FALSE(controller.activeHold());
}

TEST_F(OpenOrHold, AFailedHandOffIsRecordedAfterItsAlert) {
    AppController& controller = launchReady();
    // Has to be set before the link is sent, because the fixture reads it at the moment of the
    // hand-off.
    browser_.accepts = false;
    controller.openURLs(event({"https://en.wikipedia.org/"}));
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 1; }));
    const auto alert = alerts_->alerts[0];
    EXPECT_EQ(alert->content.message, "The link could not be opened");
    EXPECT_EQ(alert->content.buttons, (std::vector<std::string>{"Open Settings", "OK"}));
    // Extra turns of the event loop while the alert is still up: the failure must stay unrecorded
    // until the alert is dismissed.
    spin();
    EXPECT_TRUE(controller.activity().entries().empty()) << "recorded only after the alert";
    alerts_->dismiss(alert, 1);
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"handoff-failed"}));
}

TEST_F(OpenOrHold, TheHoldWindowIsMadeWithTheFirstHoldAndServesTheNextOnes) {
    AppController& controller = launchReady();
    EXPECT_EQ(controller.holdWindow(), nullptr) << "none at start";
    controller.openURLs(event({"https://en.wikipedia.org/wiki/Link"}));
    ASSERT_TRUE(spinUntil([&] { return browser_.opened.size() == 1; }));
    // The link is already open; this gives a window made too late the chance to show up in the
    // count.
    spin();
    EXPECT_EQ(holdWindowsMade_, 0) << "a link that opens makes none";

    // Two holds: the first is shown and the second waits, so finishing the first has to present
    // the second in the same window.
    controller.openURLs(event(heldLinks(2)));
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    EXPECT_EQ(holdWindowsMade_, 1);
    EXPECT_EQ(controller.holdWindow(), static_cast<HoldWindowInterface*>(holdWindow_));
    EXPECT_EQ(holdWindow_->centred, 1);
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 2; }));
    EXPECT_EQ(holdWindowsMade_, 1) << "one window for every hold";
    // Still 1 after the second presentation, so a window the user has moved stays where it is.
    EXPECT_EQ(holdWindow_->centred, 1);
}

TEST_F(OpenOrHold, TheQueueHoldsThirtyTwoBehindTheShownHold) {
    AppController& controller = launchReady();
    // 32 + 2 links make 34 holds: one is active, 32 wait and the last is refused. They come in two
    // events because one event may carry only 32. The second event repeats two addresses of the
    // first, and repeated links still take places of their own.
    controller.openURLs(event(heldLinks(32)));
    controller.openURLs(event(heldLinks(2)));
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 1; }));
    EXPECT_TRUE(controller.activeHold());
    EXPECT_EQ(controller.queuedHoldCount(), 32u);
    EXPECT_EQ(alerts_->alerts[0]->content.message, TP("%d links were not opened", 1));
    EXPECT_TRUE(browser_.opened.empty());
    // Waiting holds have no entry, and neither does the refused link, which shows only in the
    // alert and the log.
    EXPECT_TRUE(controller.activity().entries().empty());
    ASSERT_EQ(presentedHolds(), 1u) << "one window, one hold shown";
    // The window is made when the first hold is presented, after all 34 arrived: the presentation
    // itself says how many wait.
    EXPECT_EQ(holdWindow_->presented[0].queuedCount, 32);
    EXPECT_TRUE(holdWindow_->depths.empty());
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "engine: held URL queue full; refused an additional link"),
              lines.end());

    // Open Anyway: the link opens, is recorded, and the next hold is shown.
    const QUuid first = controller.activeHold()->id;
    controller.finishHold(QUuid::createUuid(), Activity::Outcome::heldWentBack, false);  // another id: ignored
    EXPECT_EQ(controller.activeHold()->id, first);
    controller.finishHold(first, Activity::Outcome::heldOpenedAnyway, true);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 2; }));
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-opened-anyway"}));
    // Unlike the history, the browser gets the whole address. The name ends in 0 because the first
    // hold to arrive was the one on show.
    EXPECT_EQ(browser_.opened, (std::vector<std::string>{"https://paypal.com.secure-login0.example/"}));
    // One of the 32 waiting holds has become the active one, which leaves 31.
    EXPECT_EQ(controller.queuedHoldCount(), 31u);
    EXPECT_EQ(holdWindow_->centred, 1) << "centred only the first time";
}

TEST_F(OpenOrHold, AHoldFinishedBeforeItsPresentationIsNeverShown) {
    AppController& controller = launchReady();
    controller.openURLs(event(heldLinks(2)));
    // No turn of the event loop has run since openURLs(), so the first hold is active but not yet
    // presented. Finishing it now makes the second one active, and the presentation already on its
    // way must not show the finished hold.
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    spin();
    // The first presentation is the link ending in 1, so the hold ending in 0 was skipped.
    EXPECT_EQ(holdWindow_->presented[0].dissected.original, "https://paypal.com.secure-login1.example/");
}

TEST_F(OpenOrHold, TrustingTheDomainAddsItOpensAndRecords) {
    AppController& controller = launchReady();
    controller.openURLs(event(heldLinks(1)));
    // Needs no wait, since the hold is made active within openURLs(); only its window comes later.
    ASSERT_TRUE(controller.activeHold());
    controller.holdDidTrustDomain(controller.activeHold()->id);
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 1; }));
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-trusted"}));
    // The domain is trusted, not the full host paypal.com.secure-login0.example, so its other
    // subdomains are covered too.
    EXPECT_TRUE(controller.trust().snapshot().contains("secure-login0.example"));
    EXPECT_EQ(browser_.opened.size(), 1u);
}

TEST_F(OpenOrHold, TrustingForbiddenByPolicyGoesBack) {
    // The policy is handed over when the controller is made, so it has to be set before
    // launchReady().
    managed_ = {{"disableTrustedSiteBypass", true}};
    AppController& controller = launchReady();
    controller.openURLs(event(heldLinks(1)));
    // The policy is checked when the user asks to trust: the hold ends as gone back, with an
    // alert, and nothing is trusted or opened.
    controller.holdDidTrustDomain(controller.activeHold()->id);
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0]->content.message, "Trusted-site bypass is disabled by your organization");
    alerts_->dismiss(alerts_->alerts[0]);
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-went-back"}));
    EXPECT_TRUE(controller.trust().entries().empty());
    EXPECT_TRUE(browser_.opened.empty());
}

// The trusted-sites list cannot be saved (a folder took its file's place): the alert names the
// folder to check and what the user can do once the hold is gone, and the log names the error.
TEST_F(OpenOrHold, ATrustThatCannotBeSavedSaysWhereAndWhatToDoNow) {
    AppController& controller = launchReady();
    controller.openURLs(event(heldLinks(1)));
    ASSERT_TRUE(controller.activeHold());
    // A folder at the file's path makes the save fail with EISDIR, which is error 21 in the log
    // line below. It is created after launching, so that only the save meets it and not the
    // loading of the list.
    std::filesystem::create_directory(root_ / "trusted-domains.json");
    controller.holdDidTrustDomain(controller.activeHold()->id);
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    const AlertContent& content = alerts_->alerts[0]->content;
    EXPECT_EQ(content.message, "This domain could not be trusted");
    EXPECT_EQ(content.informativeText,
              "Glintwatch left the trusted-sites list unchanged and did not open the link. Check that you can write "
              "to " + root_.string() + ", then click the link again to trust its site or to open it just once.");
    alerts_->dismiss(alerts_->alerts[0]);
    // The failed trust ends the hold as gone back instead of leaving it open, which is why the
    // alert tells the user to click the link again.
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-went-back"}));
    EXPECT_FALSE(controller.activeHold()) << "no hold is left to choose Open Anyway in";
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "trust-list: save failed \u2014 NSPOSIXErrorDomain#21 (EISDIR)"),
              lines.end());
}

TEST_F(OpenOrHold, TheDemonstrationHoldIsNeverOpenedOrRecorded) {
    AppController& controller = launchReady();
    controller.presentDemoHold("Setup demo");
    ASSERT_TRUE(controller.activeHold());
    EXPECT_TRUE(controller.activeHold()->isDemo);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    EXPECT_EQ(holdWindow_->presented[0].sourceApp, std::optional<std::string>("Setup demo"));
    // Trusting is the answer with the most effects: for a real hold it changes the list, opens the
    // link and writes an entry. For the demonstration it only ends the hold.
    controller.holdDidTrustDomain(controller.activeHold()->id);
    // Opening and recording would come in later turns, so the checks below mean something only
    // after this.
    spin();
    EXPECT_TRUE(controller.activity().entries().empty());
    EXPECT_TRUE(controller.trust().entries().empty());
    EXPECT_TRUE(browser_.opened.empty());
    EXPECT_FALSE(controller.activeHold());
}

// "Try a suspicious link" while links are held: the demonstration is shown at once; the hold that
// was on show comes back after it, then the others in their order, none of them answered by it.
TEST_F(OpenOrHold, TheDemonstrationIsShownAtOnceInFrontOfWaitingHolds) {
    AppController& controller = launchReady();
    controller.openURLs(event(heldLinks(3)));
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    ASSERT_EQ(controller.queuedHoldCount(), 2u);
    // Kept for the late finishHold() further down, which names this hold after the demonstration
    // has replaced it.
    const QUuid first = controller.activeHold()->id;

    controller.presentDemoHold("Setup demo");
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 2; }));
    EXPECT_TRUE(holdWindow_->presented.back().isDemo) << "shown at once";
    ASSERT_TRUE(controller.activeHold());
    EXPECT_TRUE(controller.activeHold()->isDemo);
    // Two were waiting, and the hold pushed off the window joins them at the front, which makes 3.
    EXPECT_EQ(controller.queuedHoldCount(), 3u) << "the hold that was on show waits again";
    EXPECT_EQ(holdWindow_->presented.back().queuedCount, 3);
    // The window ends the hold it replaced as gone back: that changes nothing for a hold that waits.
    holdWindow_->host->finishHold(first, Activity::Outcome::heldWentBack, false);
    EXPECT_EQ(controller.queuedHoldCount(), 3u);

    std::vector<std::string> order;
    // Four answers: the demonstration and three real holds. Two presentations have happened before
    // the loop, the first hold and the demonstration, so round 0 waits for 2 and round 3 for 5.
    // The first real hold is presented twice, before and after the demonstration.
    for (int answered = 0; answered < 4; ++answered) {
        // Each round waits for its own presentation; without that, back() would still be the hold
        // answered in the round before.
        ASSERT_TRUE(spinUntil([&] { return presentedHolds() == std::size_t(2 + answered); }));
        order.push_back(holdWindow_->presented.back().dissected.host);
        controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"account-review.example", "paypal.com.secure-login0.example",
                                               "paypal.com.secure-login1.example", "paypal.com.secure-login2.example"}));
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-went-back", "held-went-back", "held-went-back"}))
        << "each real hold recorded once, the demonstration never";
}

TEST_F(OpenOrHold, APastedLinkBeforeTheLoadWaitsWithItsSource) {
    writeSettings({{"historyRetentionDays", 30}, {"paused", true}});
    AppController& controller = make(/*gated=*/true);
    controller.applicationDidFinishLaunching();
    // Before the threat data is applied, a pasted link joins the same queue as clicked ones. It
    // keeps its mark as checked by hand, so the pause does not make it pass through when the queue
    // is handled.
    controller.ingestManualLink(*WebURL::parse("https://en.wikipedia.org/"));
    // No spin is needed: the link is queued within the call.
    EXPECT_EQ(controller.pendingLinkCount(), 1u);
    loader_->release();
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 1; }));
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"opened-quietly"})) << "checked whatever the pause";
    EXPECT_EQ(controller.activity().entries()[0].sourceApp, std::optional<std::string>("Checked by hand"));
}

TEST_F(OpenOrHold, APastedLinkIsCheckedWhilePausedAndClickedLinksStillPassThrough) {
    writeSettings({{"historyRetentionDays", 30}, {"paused", true}});
    AppController& controller = launchReady();
    controller.ingestManualLink(*WebURL::parse("https://paypal.com.secure-login.example/"));
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    EXPECT_TRUE(browser_.opened.empty()) << "the pasted link is held, not handed over unchecked";
    EXPECT_TRUE(holdWindow_->presented[0].checkedByHand) << "the window says it was pasted, not clicked";
    // A clicked link sent while the pasted one is on hold: the pause still applies to it, and it
    // does not wait for the hold to be answered.
    controller.openURLs(event({"https://paypal.com.secure-login2.example/"}));
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 1; }));
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"passed-through"}));
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    // Entries follow the time of the outcome, newest first. The pasted link came first but was
    // answered last, so it leads the list.
    EXPECT_EQ(storedOutcomes(), (std::vector<std::string>{"held-went-back", "passed-through"}));
    EXPECT_EQ(controller.activity().entries()[0].sourceApp, std::optional<std::string>("Checked by hand"));
}

TEST_F(OpenOrHold, QuittingRecordsTheShownHoldAsGoneBackAndWritesTheHistory) {
    AppController& controller = launchReady();
    controller.openURLs(event(heldLinks(2)));
    // Nothing has spun since openURLs(), so the active hold counts as gone back even though its
    // window has not been given it yet.
    controller.prepareToQuit();
    // The file is read only after the controller is gone, so the check sees what is left on disk
    // after a quit.
    controller_.reset();
    std::ifstream file(root_ / "activity.json");
    const nlohmann::json stored = nlohmann::json::parse(file);
    // An ASSERT, because stored[0] is read below.
    ASSERT_EQ(stored.size(), 1u) << "only the shown hold; those waiting behind it are gone";
    EXPECT_EQ(stored[0]["outcome"], "held-went-back");
    EXPECT_EQ(stored[0]["url"], "https://secure-login0.example/");
}

}  // namespace
}  // namespace gw::testing
