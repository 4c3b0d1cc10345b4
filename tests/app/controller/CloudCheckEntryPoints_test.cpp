// The controller's Cloud Check entry points with the real client against the site peer: the gates
// and their order, a pane check's one redacted history entry, a hold check's summary kept only on
// the same hold, failures that leave no trace, the notification rules, removal, and the log.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <fstream>
#include <future>
#include <sstream>

#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/SitePeer.h"

namespace gw {
namespace {

using test::Reply;
using test::SitePeer;
using Kind = CloudCheck::CheckError::Kind;

// Lists in force whose suffix list is the full one (the built-in list does not know "co.za").
ThreatLists listsWithFullSuffixList() {
    // Returns lists whose first three parts are empty, so no link in these tests can match an
    // entry there and only the suffix list matters. With "co.za" known as a suffix,
    // login.example.co.za has the registrable domain example.co.za.
    std::ifstream file(std::filesystem::path(GW_DATA_DIR) / "threat-lists" / "public_suffix_list.dat");
    std::stringstream text;
    text << file.rdbuf();
    return ThreatLists({}, {}, {}, PublicSuffixList::parse(text.str()), "test", std::nullopt);
}

// Runs the controller with a real CloudCheck client whose endpoint and session come from the site
// peer, so requests really travel and can be counted. A test calls launch() first, since submit()
// and cloudChecked() use the controller it makes. To launch again with other settings, a test
// resets controller_ beforehand.
class CloudCheckEntryPoints : public testing::AppControllerFixture {
protected:
    // Launches with the given settings, the client talking to the site peer (or without a server).
    AppController& launch(nlohmann::json settings = {}, bool withServer = true) {
        nlohmann::json stored = {{"historyRetentionDays", 30},
                                 {"onboardingCompleted", true},
                                 {"networkDisclosureAccepted", true},
                                 {"notifyCloudCheckDone", true}};
        // Given keys replace the defaults above or add to them: networkDisclosureAccepted can be
        // turned off, suggestCloudCheck is new. The default argument is a null value, for which
        // this loop runs zero times.
        for (auto& [key, value] : settings.items()) stored[key] = value;
        writeSettings(stored);
        // The hook has to be in place before launchReady(), or the controller would be built with
        // a client that does not know the site peer.
        customize_ = [this, withServer](AppEnvironment& environment) {
            environment.makeCloudCheck = [this, withServer](const std::optional<ServerEndpoint>& endpoint) {
                EXPECT_FALSE(endpoint);  // the default build names no server
                // Without a server the real client gets the empty endpoint, so its own handling of
                // that case is tested and not a substitute.
                if (!withServer) return std::make_unique<CloudCheck>(endpoint);
                return std::make_unique<CloudCheck>(site_.endpoint(), site_.clientSession());
            };
        };
        return launchReady();
    }

    // Submits a link and runs the event loop until the answer is there, so that tests can read as
    // if the check were synchronous. If none comes within the limit, the test is marked failed and
    // a refused answer is returned, which spares callers an empty optional.
    CloudCheck::Answer submit(const std::string& link, bool recordInActivity) {
        std::optional<CloudCheck::Answer> answer;
        int calls = 0;
        controller_->submitCloudCheck(link, recordInActivity, [&](const CloudCheck::Answer& a) {
            answer = a;
            ++calls;
        });
        EXPECT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
        // The extra turns give a second completion call the chance to show up before the calls are
        // counted, and let work that follows the answer finish.
        testing::spin();
        EXPECT_EQ(calls, 1);
        return answer.value_or(CloudCheck::Answer::failure(CloudCheck::CheckError::refused("no answer")));
    }

    // Collects pointers to entries held by the controller's history, not copies. Use them before
    // another check or a reset of the controller changes that history.
    std::vector<const Activity::Entry*> cloudChecked() {
        std::vector<const Activity::Entry*> found;
        for (const auto& entry : controller_->activity().entries()) {
            if (entry.outcome == Activity::Outcome::cloudChecked) found.push_back(&entry);
        }
        return found;
    }

    // A file that cannot be opened gives an empty string, not an error. That lets a test poll for
    // text in a file that has yet to be written, but a comparison needs its own check that
    // something was read.
    std::string fileText(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    SitePeer site_;
};

TEST_F(CloudCheckEntryPoints, PaneCheckAddsOneRedactedEntryAndRefreshes) {
    // The first value is the domain's age in days and comes back as domainAgeDays.
    site_.registerDomain("example.co.uk", {5, false, false});
    launch();
    const std::size_t snapshots = panel_->snapshots.size();
    const CloudCheck::Answer answer = submit("https://login.example.co.uk/reset?token=s3cr3t#step", true);
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(answer.result->registrableDomain, "example.co.uk");
    EXPECT_EQ(answer.result->domainAgeDays, 5);
    EXPECT_EQ(site_.requests(SitePeer::cloudCheckRoute).size(), 1u);

    const auto entries = cloudChecked();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->urlString, "https://example.co.uk/");
    EXPECT_EQ(entries[0]->registrableDomain, "example.co.uk");
    EXPECT_TRUE(entries[0]->signalKinds.empty());
    EXPECT_FALSE(entries[0]->sourceApp);
    EXPECT_EQ(entries[0]->cloudCheckSummary, AppController::cloudCheckSummary(*answer.result));
    // At least one new snapshot must follow the check. The exact number is left open.
    EXPECT_GT(panel_->snapshots.size(), snapshots);

    // In the file: the one entry, with only the scheme and the registrable domain of the link.
    ASSERT_TRUE(testing::spinUntil([&] { return fileText(root_ / "activity.json").find("cloud-checked") != std::string::npos; }));
    const nlohmann::json stored = nlohmann::json::parse(fileText(root_ / "activity.json"));
    int count = 0;
    for (const auto& entry : stored) {
        // The default passed to value() lets an entry without an outcome be skipped instead of
        // throwing.
        if (entry.value("outcome", "") != "cloud-checked") continue;
        ++count;
        EXPECT_EQ(entry.value("url", ""), "https://example.co.uk/");
        EXPECT_EQ(entry.value("rd", ""), "example.co.uk");
    }
    EXPECT_EQ(count, 1);
    // The search covers the whole file and not just the one entry, so a piece of the link stored
    // under any other key would be found too.
    for (const char* secret : {"login", "s3cr3t", "reset", "step"}) {
        EXPECT_EQ(fileText(root_ / "activity.json").find(secret), std::string::npos) << secret;
    }
}

TEST_F(CloudCheckEntryPoints, HoldCheckShowsItsSummaryOnlyOnTheSameHold) {
    site_.registerDomain("example.co.za", {400, false, false});
    AppController& controller = launch();
    // The lists must be in force before the click and the check, because the registrable domain
    // expected below depends on them.
    controller.applyThreatData(listsWithFullSuffixList());
    // Everything before the @ is user information, so the real host is login.example.co.za and not
    // paypal.com. This is the link that gets held.
    controller.handleClickedURL(*WebURL::parse("https://paypal.com@login.example.co.za/"), std::nullopt);
    ASSERT_TRUE(controller.activeHold());
    // The id is copied because activeHold() later refers to another hold.
    const QUuid first = controller.activeHold()->id;

    std::optional<CloudCheck::Answer> answer;
    controller.holdSubmitCloudCheck(first, "https://paypal.com@login.example.co.za/",
                                    [&](const CloudCheck::Answer& a) { answer = a; });
    ASSERT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->result);
    // Judged under the suffix list in force: the built-in list does not know "co.za".
    EXPECT_EQ(answer->result->registrableDomain, "example.co.za");
    EXPECT_EQ(controller.activeHold()->cloudCheckSummary, AppController::cloudCheckSummary(*answer->result));
    // A check made from a hold puts its summary on the hold and adds no cloudChecked entry of its
    // own.
    EXPECT_TRUE(cloudChecked().empty());

    // The user moves on to the next hold before the answer arrives: the new hold stays untouched
    // and the completion still receives the result.
    controller.handleClickedURL(*WebURL::parse("https://paypal.com@login.example.co.za/second"), std::nullopt);
    // Without the reset the wait below would end at once on the first check's answer.
    answer.reset();
    controller.holdSubmitCloudCheck(first, "https://paypal.com@login.example.co.za/",
                                    [&](const CloudCheck::Answer& a) { answer = a; });
    // The first hold is finished before the event loop runs again, so the second answer comes in
    // when the next hold is already active.
    controller.finishHold(first, Activity::Outcome::heldWentBack, false);
    ASSERT_TRUE(controller.activeHold());
    ASSERT_NE(controller.activeHold()->id, first);
    ASSERT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->result);
    EXPECT_FALSE(controller.activeHold()->cloudCheckSummary);
    EXPECT_TRUE(cloudChecked().empty());
    // The first hold's record keeps the summary it had when the user decided.
    bool summarized = false;
    for (const auto& entry : controller.activity().entries()) {
        // Both conditions must hold for the same entry. The summary comes from the first check, as
        // the second was still unanswered when the hold was finished.
        if (entry.outcome == Activity::Outcome::heldWentBack && entry.cloudCheckSummary) summarized = true;
    }
    EXPECT_TRUE(summarized);
}

// The demonstration put in front of a hold whose Cloud Check is running sends that hold back to
// wait: the answer its allowance was spent on stays with it, and shows when it comes back.
TEST_F(CloudCheckEntryPoints, ACheckOfAHoldSentBackToWaitIsKeptForItsReturn) {
    site_.registerDomain("example.co.za", {400, false, false});
    AppController& controller = launch();
    controller.applyThreatData(listsWithFullSuffixList());
    controller.handleClickedURL(*WebURL::parse("https://paypal.com@login.example.co.za/"), std::nullopt);
    ASSERT_TRUE(controller.activeHold());
    const QUuid held = controller.activeHold()->id;

    std::optional<CloudCheck::Answer> answer;
    controller.holdSubmitCloudCheck(held, "https://paypal.com@login.example.co.za/",
                                    [&](const CloudCheck::Answer& a) { answer = a; });
    // The demonstration goes up before the event loop has run, so the answer finds the hold in the
    // queue and no longer active.
    controller.presentDemoHold("Setup demo");
    ASSERT_TRUE(controller.activeHold());
    ASSERT_TRUE(controller.activeHold()->isDemo) << "the demonstration is on show";
    EXPECT_EQ(controller.queuedHoldCount(), 1u) << "the hold waits behind it";
    ASSERT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->result);
    EXPECT_EQ(site_.requests(SitePeer::cloudCheckRoute).size(), 1u);

    // The count is taken before the demonstration is finished, so the return of the waiting hold
    // shows as exactly one more presentation.
    const std::size_t before = presentedHolds();
    // The active hold is the demonstration here. Finishing it brings the waiting hold back under
    // its old id.
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    ASSERT_TRUE(testing::spinUntil([&] { return presentedHolds() == before + 1; }));
    ASSERT_TRUE(controller.activeHold());
    EXPECT_EQ(controller.activeHold()->id, held);
    EXPECT_EQ(controller.activeHold()->cloudCheckSummary, AppController::cloudCheckSummary(*answer->result))
        << "the summary it was spent on is kept";
    const HoldPresentation& back = holdWindow_->presented.back();
    ASSERT_TRUE(back.cloudCheckResult) << "the hold window shows the result again";
    EXPECT_EQ(back.cloudCheckResult->registrableDomain, "example.co.za");
    // The check must not look unfinished on return, although its answer came while the hold was
    // out of sight.
    EXPECT_FALSE(back.cloudCheckRunning);
    EXPECT_EQ(site_.requests(SitePeer::cloudCheckRoute).size(), 1u) << "nothing is asked twice";
}

TEST_F(CloudCheckEntryPoints, GatesInTheirOrder) {
    // Disclosure missing and policy off: the check refuses with the disclosure text at once, the
    // pane names the policy.
    managed_["disableCloudCheck"] = true;
    AppController& controller = launch({{"networkDisclosureAccepted", false}});
    std::optional<CloudCheck::Answer> answer;
    // This calls the controller directly and not submit(), which would run the event loop. The
    // refusal has to be there by the time the call returns.
    controller.submitCloudCheck("https://example.com/", true, [&](const CloudCheck::Answer& a) { answer = a; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, CloudCheck::CheckError::refused(
                                 "Finish setup and accept the network disclosure before using this online service."));
    // Two gates are closed at once, and the pane names the policy ahead of the missing setup. Once
    // the policy is lifted below, the same settings give needsSetup.
    EXPECT_EQ(controller.cloudCheckAvailability(), CloudCheckPaneAvailability::disabledByPolicy);
    EXPECT_EQ(controller.holdCloudCheckAvailability(), HoldCloudCheckAvailability::hidden());
    // Settings and policy are varied by building a new controller. The reference taken above ends
    // here, so the rest of the test goes through controller_.
    controller_.reset();

    managed_ = nlohmann::json::object();
    launch({{"networkDisclosureAccepted", false}});
    EXPECT_EQ(controller_->cloudCheckAvailability(), CloudCheckPaneAvailability::needsSetup);
    controller_.reset();

    // Suggestion off: not offered in the hold window, but the pane still checks.
    launch({{"suggestCloudCheck", false}});
    EXPECT_EQ(controller_->holdCloudCheckAvailability(), HoldCloudCheckAvailability::hidden());
    EXPECT_EQ(controller_->cloudCheckAvailability(), CloudCheckPaneAvailability::available);
    EXPECT_TRUE(submit("https://example.com/", true).result);
    EXPECT_EQ(cloudChecked().size(), 1u);
    controller_.reset();

    // Every setting allowing it, but no server: offered nowhere, and nothing sent.
    const std::size_t seen = site_.requestCount();
    launch({}, false);
    EXPECT_EQ(controller_->holdCloudCheckAvailability(), HoldCloudCheckAvailability::hidden());
    EXPECT_EQ(controller_->cloudCheckAvailability(), CloudCheckPaneAvailability::noServer);
    EXPECT_EQ(cloudCheckPaneGateText(CloudCheckPaneAvailability::noServer),
              "Cloud Check isn\u2019t available in this copy of Glintwatch.");
    EXPECT_EQ(submit("https://example.com/", true).error.kind, Kind::unavailable);
    // The earlier pane check did reach the peer, so the count is compared with the one taken
    // before this launch and not with zero.
    EXPECT_EQ(site_.requestCount(), seen);
    controller_.reset();

    launch();
    EXPECT_EQ(controller_->holdCloudCheckAvailability(), HoldCloudCheckAvailability::available());
    EXPECT_EQ(controller_->cloudCheckAvailability(), CloudCheckPaneAvailability::available);
}

TEST_F(CloudCheckEntryPoints, FailuresLeaveNoTrace) {
    launch();
    // Neither link has a registrable domain to ask about: one is a private address, the other a
    // bare public suffix. Both are settled without a request.
    EXPECT_EQ(submit("https://192.168.1.4/login", true).error.kind, Kind::localOnly);
    EXPECT_EQ(submit("https://co.uk/", true).error.kind, Kind::localOnly);
    // This has to be checked before the answers are replaced, since the checks that follow do
    // reach the peer.
    EXPECT_EQ(site_.requestCount(), 0u);
    site_.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) { return Reply::json(503, "{}"); });
    EXPECT_EQ(submit("https://example.com/", true).error.kind, Kind::unavailable);
    site_.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) { return Reply::json(200, "{}"); });
    // A successful status is not enough: a body without the expected fields is an unexpected
    // response, while the 503 above means unavailable.
    EXPECT_EQ(submit("https://example.com/", true).error.kind, Kind::unexpectedResponse);
    EXPECT_TRUE(cloudChecked().empty());
    // launch() turns the finished notification on, so the empty list shows that failures are not
    // announced and not merely that the setting is off.
    EXPECT_TRUE(notifications_.empty());
}

TEST_F(CloudCheckEntryPoints, FinishedCheckAnnouncedOnlyWhenAskedAndNotInFront) {
    launch({{"notifyCloudCheckDone", false}});
    EXPECT_TRUE(submit("https://example.com/", true).result);
    EXPECT_TRUE(notifications_.empty());
    controller_.reset();

    launch();
    // With the setting on, a key window in front is enough to suppress the announcement.
    shell_->activeWithKeyWindow = true;
    EXPECT_TRUE(submit("https://example.com/", true).result);
    EXPECT_TRUE(notifications_.empty());

    shell_->activeWithKeyWindow = false;
    EXPECT_TRUE(submit("https://example.com/", true).result);
    // The announcement does not depend on recording in the history. This check and the one before
    // it make up the two notifications expected below, as the first two checks added none.
    EXPECT_TRUE(submit("https://example.com/", false).result);  // as a hold check would
    EXPECT_EQ(notifications_, (std::vector<std::string>{"Cloud Check finished", "Cloud Check finished"}));
}

// The pane stopped waiting before the answer came: the answer is ignored, neither recorded nor
// announced; the completion still runs once.
TEST_F(CloudCheckEntryPoints, AnAnswerNoLongerWaitedForIsIgnored) {
    launch();
    bool waiting = true;
    std::optional<CloudCheck::Answer> answer;
    // The last argument is asked when the answer arrives and not just at submission: it would give
    // true now, but turns false before the event loop runs.
    controller_->submitCloudCheck(
        "https://example.com/", true, [&](const CloudCheck::Answer& a) { answer = a; }, [&] { return waiting; });
    waiting = false;  // the user pressed Cancel
    ASSERT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
    testing::spin();
    EXPECT_TRUE(answer->result);
    EXPECT_TRUE(cloudChecked().empty());
    EXPECT_TRUE(notifications_.empty());

    // Still waited for: recorded as before.
    controller_->submitCloudCheck(
        "https://example.com/", true, [&](const CloudCheck::Answer& a) { answer = a; }, [] { return true; });
    // The wait is for the history entry, because answer still holds the first check's result and
    // would end a wait on it at once.
    ASSERT_TRUE(testing::spinUntil([&] { return cloudChecked().size() == 1; }));
}

TEST_F(CloudCheckEntryPoints, RemovalStopsTheClient) {
    launch();
    bool stopped = false;
    // Removal reports through a callback, so the client counts as stopped only once that has run.
    // A later check is then answered as unavailable without reaching the peer.
    controller_->prepareForRemoval([&] { stopped = true; });
    ASSERT_TRUE(testing::spinUntil([&] { return stopped; }));
    EXPECT_TRUE(controller_->cloudCheck()->isStopped());
    EXPECT_EQ(submit("https://example.com/", true).error.kind, Kind::unavailable);
    EXPECT_EQ(site_.requestCount(), 0u);
}

TEST_F(CloudCheckEntryPoints, ACheckInFlightEndsWhenRemovalStopsTheClient) {
    std::promise<void> stalled;
    launch();
    Reply slow = Reply::json(200, "{}");
    slow.stallAfter = 0;
    slow.stallFor = std::chrono::seconds(30);
    // The reply is copied, and a once_flag cannot be. The shared pointer makes the callback
    // copyable and lets its copies share one flag, since setting the promise a second time would
    // throw.
    slow.onStall = [&stalled, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&stalled] { stalled.set_value(); });  // a retried request stalls again
    };
    site_.replaceAnswer(SitePeer::cloudCheckRoute, [slow](const SitePeer::Request&) { return slow; });

    std::optional<CloudCheck::Answer> answer;
    controller_->submitCloudCheck("https://example.com/", true, [&](const CloudCheck::Answer& a) { answer = a; });
    // This wait blocks the test's thread without running the event loop, so the request has to get
    // under way without it. Removal begins only once the peer has the request, otherwise the test
    // might stop a check that was never sent.
    ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    controller_->prepareForRemoval([] {});
    // Promptly: the stalled request would otherwise hold it for 30 s.
    ASSERT_TRUE(testing::spinUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(answer->error.kind, Kind::unavailable);
    // The peer is stopped while the promise its reply refers to is still in scope.
    site_.server().stop();
}

TEST_F(CloudCheckEntryPoints, LogUnchangedByChecks) {
    site_.registerDomain("example.co.uk", {2, true, false});
    launch();
    // The extra turns let late lines from the launch reach the log before it is read. The same
    // steps come before the second reading, so both texts are taken under like conditions.
    testing::spin(20);
    const std::filesystem::path log = root_ / "Glintwatch.log";
    Log::tail(1);
    const std::string before = fileText(log);
    // A missing log would read as empty both times and compare equal, so the test insists on some
    // text first.
    ASSERT_FALSE(before.empty());

    EXPECT_TRUE(submit("https://login.example.co.uk/reset", true).result);
    EXPECT_EQ(submit("https://192.168.1.4/", true).error.kind, Kind::localOnly);
    // Together with the success and the local refusal above, this covers an error status, JSON
    // without the expected fields and a body that is not JSON.
    for (Reply reply : {Reply::json(503, "{}"), Reply::json(200, "{}"), Reply::json(200, "not json")}) {
        site_.replaceAnswer(SitePeer::cloudCheckRoute, [reply](const SitePeer::Request&) { return reply; });
        EXPECT_FALSE(submit("https://login.example.co.uk/reset", true).result);
    }
    testing::spin(20);
    Log::tail(1);
    // The whole text is compared, so any added line fails the test, even one that does not mention
    // the link.
    EXPECT_EQ(fileText(log), before);
}

}  // namespace
}  // namespace gw
