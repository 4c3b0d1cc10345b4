// Link ingress: the start-up queue, the per-event cap and the refused-links alert.
#include <gtest/gtest.h>

#include "stores/Localization.h"
#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

using Ingress = AppControllerFixture;

// Sends openURLs() events of chosen sizes and checks which links are opened, queued, refused,
// logged or counted in an alert. Until the threat data is applied, links wait in a queue of 64;
// later events are handled as they come, and links left out of an event are only counted. Refusals
// from both paths add up in one count, which the alert shows and its dismissal clears. The last
// two tests try the saturating count and the bounded queue without a controller.
TEST_F(Ingress, LinksBeforeTheThreatDataWaitAndAreHandledInArrivalOrder) {
    AppController& controller = make(/*gated=*/true);
    // Before launch: 32 + 32 + 1 links; 64 wait, the 65th is refused.
    controller.openURLs(event(quietLinks(32, 0)));
    controller.openURLs(event(quietLinks(32, 32)));
    controller.openURLs(event(quietLinks(1, 64)));
    EXPECT_EQ(controller.pendingLinkCount(), 64u);
    EXPECT_EQ(controller.unreportedRefusals(), 1);
    // Gives a wrongly early alert the chance to appear; without this turn the check below would
    // prove nothing.
    spin();
    EXPECT_TRUE(alerts_->alerts.empty()) << "no alert before launching has finished";

    controller.applicationDidFinishLaunching();
    // The alert needs only applicationDidFinishLaunching(), not the threat data: the loader is
    // still gated here and launched() stays false.
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 1; }));
    EXPECT_EQ(alerts_->alerts[0]->content.message, TP("%d links were not opened", 1));
    EXPECT_TRUE(browser_.opened.empty()) << "links wait for the threat data";
    EXPECT_FALSE(controller.launched());

    loader_->release();
    ASSERT_TRUE(spinUntil([&] { return browser_.opened.size() == 64; }));
    // The whole list is compared, so this checks order as well as number: Page_0 to Page_63, with
    // the refused Page_64 missing.
    EXPECT_EQ(browser_.opened, quietLinks(64));
    EXPECT_EQ(controller.pendingLinkCount(), 0u);
    EXPECT_TRUE(controller.threatDataReady());
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ingress: refused 1 URL(s) above the cold-start queue cap"),
              lines.end());
}

TEST_F(Ingress, ThirtyThreeLinksInOneEventHandleThirtyTwoAndTheAlertCountGrowsWhileShown) {
    AppController& controller = launchReady();
    // An event of 33 links as the controller receives it: 32 urls and a count of one for the link
    // left out.
    controller.openURLs(event(quietLinks(32), /*leftOut=*/1));
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 1; }));
    EXPECT_EQ(browser_.opened.size(), 32u);
    // The same alert object is kept to show that its text is changed in place: 1 refusal, then 2
    // more, makes 3 with no second alert.
    const auto alert = alerts_->alerts[0];
    EXPECT_EQ(alert->content.message, TP("%d links were not opened", 1));
    EXPECT_EQ(alert->content.style, AlertContent::Style::warning);
    // The app is regular while the alert is up and goes back to accessory once it is dismissed.
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);

    // More refusals while it is shown: the same alert counts them.
    controller.openURLs(event(quietLinks(32, 100), 2));
    spin();
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alert->content.message, TP("%d links were not opened", 3));

    // Dismissal sets the count to zero; otherwise the next refusal would be reported as 4 instead
    // of 1.
    alerts_->dismiss(alert);
    EXPECT_EQ(controller.unreportedRefusals(), 0);
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);

    // After dismissal the next refusal starts again from one.
    controller.openURLs(event({"https://en.wikipedia.org/"}, 1));
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 2; }));
    EXPECT_EQ(alerts_->alerts[1]->content.message, TP("%d links were not opened", 1));
    const auto lines = logLines();
    // The log counts each event by itself, 1 and then 2, while the alert shows the running sum of
    // 3.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ingress: refused 1 URL(s) above the per-event cap"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ingress: refused 2 URL(s) above the per-event cap"), lines.end());
}

// A later start whose links this instance kept refusing as busy sends their count alone.
TEST_F(Ingress, ANoticeOfLinksRefusedAsBusyIsCountedIntoTheAlert) {
    AppController& controller = launchReady();
    // No urls and a count of 5: nothing is opened, the alert still says 5, and the log line is
    // worded differently from the per-event cap's.
    controller.openURLs(event({}, 5));
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 1; }));
    EXPECT_EQ(alerts_->alerts[0]->content.message, TP("%d links were not opened", 5));
    EXPECT_TRUE(browser_.opened.empty());
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ingress: 5 URL(s) refused as busy were not opened"), lines.end());
}

TEST_F(Ingress, MalformedLinksAreOnlyLogged) {
    AppController& controller = launchReady();
    std::vector<std::string> links = quietLinks(30);
    // With these two the event has 32 links, within the per-event cap, so a refusal can only come
    // from the links themselves.
    links.push_back("mailto:someone@example.org");
    links.push_back("");  // a link the launcher refused as oversized
    controller.openURLs(event(links));
    // An entry appears only after the browser's completion has run, so waiting for 30 entries also
    // means 30 finished hand-offs.
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 30; }));
    EXPECT_EQ(browser_.opened.size(), 30u);
    EXPECT_TRUE(alerts_->alerts.empty());
    EXPECT_EQ(controller.unreportedRefusals(), 0);
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ingress: refused 2 non-web, malformed or oversized URL(s)"),
              lines.end());
    // Neither opened nor refused links may leave their host in the log.
    for (const std::string& line : lines) EXPECT_EQ(line.find("wikipedia"), std::string::npos) << line;
}

TEST_F(Ingress, TheSenderBecomesTheSourceUnlessItIsGlintwatch) {
    AppController& controller = launchReady();
    OpenURLsEvent mail = event({"https://en.wikipedia.org/wiki/A"});
    mail.sender = SourceApplication{"Mail", std::string("org.gnome.Evolution")};
    controller.openURLs(mail);
    OpenURLsEvent self = event({"https://en.wikipedia.org/wiki/B"});
    // A sender with the app's own ID is dropped as a source, so the entry has no sourceApp.
    self.sender = SourceApplication{"Glintwatch", std::string(build::appID)};
    controller.openURLs(self);
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 2; }));
    const auto& entries = controller.activity().entries();
    // Entries are newest first, so index 1 is link A from Mail and index 0 is link B.
    EXPECT_EQ(entries[1].sourceApp, std::optional<std::string>("Mail"));
    EXPECT_EQ(entries[1].sourceBundleID, std::optional<std::string>("org.gnome.Evolution"));
    EXPECT_EQ(entries[0].sourceApp, std::nullopt);
}

TEST(RefusalAccounting, SaturatesInsteadOfOverflowing) {
    URLIngressRefusalAccounting accounting;
    // A negative amount is ignored, so the count cannot go below zero.
    accounting.add(-5);
    EXPECT_EQ(accounting.count, 0);
    accounting.add(std::numeric_limits<std::int64_t>::max() - 1);
    // One below the maximum plus 10 would overflow; the count stops at the maximum.
    accounting.add(10);
    EXPECT_EQ(accounting.count, std::numeric_limits<std::int64_t>::max());
}

TEST(BoundedQueueTest, RefusesWhenFullAndTakesAllInOrder) {
    BoundedQueue<int> queue(2);
    EXPECT_TRUE(queue.append(1));
    EXPECT_TRUE(queue.append(2));
    EXPECT_FALSE(queue.append(3));
    EXPECT_EQ(queue.removeFirst(), 1);
    // Removing 1 made room for one more, so 4 is accepted and joins behind 2.
    EXPECT_TRUE(queue.append(4));
    EXPECT_EQ(queue.takeAll(), (std::vector<int>{2, 4}));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.capacity(), 2u);
    EXPECT_EQ(queue.removeFirst(), std::nullopt);
}

}  // namespace
}  // namespace gw::testing
