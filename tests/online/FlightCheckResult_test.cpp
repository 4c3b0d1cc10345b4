// A finished job at the scanner peer: the status that ends a poll or a cancellation, the sealed
// report retrieved, opened and checked against the status, then the job acknowledged and deleted
// once; the failures that keep the job for another try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/online/FlightCheckClientTesting.h"
#include "tests/online/SealedReportFixture.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::Reply;
using test::ScannerPeer;
using test::SitePeer;
using Probe = FlightCheckClientProbe;

const std::string contractBody = R"({"contract":"deep_inspection.v1"})";

std::string statusText(const std::string& run, const std::string& contact = "contact_observed") {
    return R"({"contract":"deep_inspection.v1","job_id":")" + std::string(test::fixtureJobID) + R"(","run_status":")" + run +
           R"(","contact_state":")" + contact +
           R"(","accepted_at":"2026-12-14T10:00:00Z","queue_expires_at":"2026-12-14T10:00:30Z",)"
           R"("evidence_expires_at":"2026-12-14T11:00:00Z","cancel_requested":false})";
}

// The sealed report fixture's job, held by a client that talks to the scanner peer.
struct Fixture {
    SitePeer site;
    ScannerPeer scanner;
    test::SealedReportFixture sealed;
    std::unique_ptr<FlightCheckClient> client;
    FlightCheck::Session session;

    Fixture() {
        sealed.live.lifecycle.queueExpiryText = "2026-12-14T10:00:30Z";
        sealed.live.lifecycle.queueExpiry = test::fixtureDate("2026-12-14T10:00:30Z");
        FlightCheckConfiguration configuration = test::usableFlightCheckConfiguration(site, scanner);
        const FlightCheckConfiguration& pins = sealed.configuration;
        configuration.reportPublicKeys = pins.reportPublicKeys;
        configuration.processorManifests = pins.processorManifests;
        configuration.launchProfiles = pins.launchProfiles;
        configuration.browserImages = pins.browserImages;
        configuration.rulesets = pins.rulesets;
        configuration.stageManifests = pins.stageManifests;
        configuration.findingSeverities = pins.findingSeverities;
        configuration.observationCodes = pins.observationCodes;
        configuration.limitationCodes = pins.limitationCodes;
        configuration.behaviorCodes = pins.behaviorCodes;
        configuration.stageProvenance = pins.stageProvenance;
        configuration.stageAnalyzerVersions = pins.stageAnalyzerVersions;
        client = std::make_unique<FlightCheckClient>(configuration, site.clientSession(3s, 5s), scanner.clientSession(3s, 5s),
                                                     [] { return true; }, [this] { return sealed.now; });
        scanner.registerJob(test::fixtureJobID);
        session = Probe::adopt(*client, sealed.live);
        answer(ScannerPeer::resultRoute, 200, sealed.seal().body());
    }
    void answer(const char* route, int status, const std::string& body) {
        scanner.replaceAnswer(route, [status, body](const ScannerPeer::Request&) { return Reply::json(status, body); });
    }
    FlightCheck::Outcome<FlightCheck::Progress> poll() {
        return outcomeOf<FlightCheck::Progress>([&](auto done) { client->poll(session, std::move(done)); });
    }
    FlightCheck::Outcome<FlightCheck::Progress> cancel() {
        return outcomeOf<FlightCheck::Progress>([&](auto done) { client->cancel(session, std::move(done)); });
    }
    std::size_t count(const char* route) const { return scanner.requests(route).size(); }
};

TEST(FlightCheckResult, TerminalPollAnswersTheVerifiedReportThenAcknowledgesAndDeletes) {
    Fixture fixture;
    fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
    const auto progress = fixture.poll();
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_EQ(progress->runStatus, FlightCheck::RunStatus::complete);
    EXPECT_EQ(progress->contactState, FlightCheck::ContactState::contactObserved);
    ASSERT_TRUE(progress->report);
    EXPECT_FALSE(progress->currentStage);
    ASSERT_TRUE(progress->provenance);
    const auto& binding = fixture.sealed.binding();
    EXPECT_EQ(progress->provenance->acceptedAt, binding["accepted_at"].get<std::string>());
    EXPECT_EQ(progress->provenance->reportedAt, binding["reported_at"].get<std::string>());
    EXPECT_EQ(progress->provenance->profileDigest, binding["profile_digest"].get<std::string>());
    // The screenshots are not fetched: both are listed missing and the classification is not trusted.
    EXPECT_EQ(progress->artifactFailures, (std::vector<std::string>{"AQIDBAUGBwgJCgsMDQ4PEA", "ISIjJCUmJygpKissLS4vMA"}));
    EXPECT_FALSE(progress->report->classificationTrusted);

    std::vector<std::string> order;
    for (const auto& request : fixture.scanner.requests()) order.push_back(request.route);
    EXPECT_EQ(order, (std::vector<std::string>{ScannerPeer::statusRoute, ScannerPeer::resultRoute,
                                               ScannerPeer::acknowledgeRoute, ScannerPeer::deleteRoute}));
    const auto acknowledgement = fixture.scanner.requests(ScannerPeer::acknowledgeRoute).at(0).http;
    EXPECT_EQ(acknowledgement.method, "POST");
    EXPECT_EQ(acknowledgement.body, contractBody);
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::deleteRoute).at(0).http.body, contractBody);
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::resultRoute).at(0).http.rawPath,
              std::string("/v1/jobs/") + test::fixtureJobID + "/result");
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);

    EXPECT_EQ(fixture.poll().failure(), Failure::responseNotUnderstood);
    EXPECT_EQ(fixture.count(ScannerPeer::statusRoute), 1u);
}

TEST(FlightCheckResult, ReportsThatCannotBeTrustedKeepTheJob) {
    const struct {
        const char* name;
        std::string status;
        std::function<std::pair<int, std::string>(Fixture&)> result;
        Failure expected;
    } cases[] = {
        {"statusSaysFailed", statusText("failed"), [](Fixture& f) { return std::pair(200, f.sealed.seal().body()); },
         Failure::reportCouldNotBeVerified},
        {"otherContact", statusText("complete", "navigation_committed"),
         [](Fixture& f) { return std::pair(200, f.sealed.seal().body()); }, Failure::reportCouldNotBeVerified},
        // The envelope of another job served for this one.
        {"otherJobsEnvelope", statusText("complete"),
         [](Fixture& f) {
             return std::pair(200, f.sealed.sealer
                                       .seal(f.sealed.payload.dump(), f.sealed.live.grant.reportKey->publicKey(),
                                             test::fixtureKeyID, "AAAAAAAAAAAAAAAAAAAAAA", test::fixtureReportNonce)
                                       .body());
         },
         Failure::reportCouldNotBeVerified},
        {"result202", statusText("complete"), [](Fixture&) { return std::pair(202, std::string()); },
         Failure::reportCouldNotBeVerified},
        {"result204", statusText("complete"), [](Fixture&) { return std::pair(204, std::string()); },
         Failure::reportCouldNotBeVerified},
        {"resultPending", statusText("complete"),
         [](Fixture&) { return std::pair(409, ScannerPeer::errorReply(409, "result_pending").body); },
         Failure::serviceUnavailable},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        fixture.answer(ScannerPeer::statusRoute, 200, c.status);
        const auto [status, body] = c.result(fixture);
        fixture.answer(ScannerPeer::resultRoute, status, body);
        EXPECT_EQ(fixture.poll().failure(), c.expected) << c.name;
        EXPECT_EQ(fixture.poll().failure(), c.expected) << c.name << " again";
        EXPECT_EQ(fixture.count(ScannerPeer::statusRoute), 2u) << c.name;
        EXPECT_EQ(fixture.count(ScannerPeer::acknowledgeRoute), 0u) << c.name;
        EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 0u) << c.name;
        EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u) << c.name;
    }
}

TEST(FlightCheckResult, CancelWhileRunningKeepsPollingAndAFinishedCancelCarriesTheReport) {
    Fixture fixture;
    fixture.answer(ScannerPeer::cancelRoute, 202, statusText("running"));
    const auto running = fixture.cancel();
    ASSERT_TRUE(running.succeeded()) << static_cast<int>(running.failure());
    EXPECT_EQ(running->runStatus, FlightCheck::RunStatus::running);
    EXPECT_FALSE(running->report);
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);
    const auto sent = fixture.scanner.requests(ScannerPeer::cancelRoute).at(0).http;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.rawPath, std::string("/v1/jobs/") + test::fixtureJobID + "/cancel");
    EXPECT_EQ(sent.body, contractBody);

    for (const auto& [status, run] : {std::pair(200, "running"), std::pair(202, "complete")}) {
        fixture.answer(ScannerPeer::cancelRoute, status, statusText(run));
        EXPECT_EQ(fixture.cancel().failure(), Failure::responseNotUnderstood) << status << run;
    }
    fixture.answer(ScannerPeer::cancelRoute, 503, ScannerPeer::errorReply(503, "meltdown").body);
    EXPECT_EQ(fixture.cancel().failure(), Failure::serviceUnavailable);
    EXPECT_EQ(fixture.count(ScannerPeer::resultRoute), 0u);

    fixture.answer(ScannerPeer::cancelRoute, 200, statusText("complete"));
    const auto finished = fixture.cancel();
    ASSERT_TRUE(finished.succeeded()) << static_cast<int>(finished.failure());
    EXPECT_TRUE(finished->report);
    EXPECT_EQ(fixture.count(ScannerPeer::acknowledgeRoute), 1u);
    EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 1u);
    EXPECT_EQ(fixture.cancel().failure(), Failure::responseNotUnderstood);
    EXPECT_EQ(fixture.count(ScannerPeer::cancelRoute), 5u);
}

TEST(FlightCheckResult, APollAndACancelReachingTheResultAcknowledgeOnce) {
    Fixture fixture;
    fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
    fixture.answer(ScannerPeer::cancelRoute, 200, statusText("complete"));
    std::optional<FlightCheck::Outcome<FlightCheck::Progress>> polled;
    std::optional<FlightCheck::Outcome<FlightCheck::Progress>> canceled;
    fixture.client->poll(fixture.session, [&](auto outcome) { polled.emplace(std::move(outcome)); });
    fixture.client->cancel(fixture.session, [&](auto outcome) { canceled.emplace(std::move(outcome)); });
    waitFor(polled);
    waitFor(canceled);
    ASSERT_TRUE(polled && canceled);
    EXPECT_TRUE(polled->succeeded());
    EXPECT_EQ(fixture.count(ScannerPeer::acknowledgeRoute), 1u);
    EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 1u);
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
}

}  // namespace
}  // namespace gw
