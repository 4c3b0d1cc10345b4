// Polling an admitted job at the scanner peer: the proof-signed status request, the strict status
// reading against the admission's job ID and clocks, the end of a job past its evidence expiry,
// scanner errors, and forgetting a job.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "online/flightcheck/Admission.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::Reply;
using test::ScannerPeer;
using test::SitePeer;
using Probe = FlightCheckClientProbe;

// Admission time in Unix seconds, which is 2026-12-11T14:40:00Z, the text a status body has to
// repeat. The tests below move the clock by offsets from it: the queue expiry lies 60 seconds
// later and the evidence expiry 3600 seconds later.
constexpr std::int64_t admittedAt = 1797000000;

// Admits one job through the client's own availability and submit calls, so a test starts with
// exactly one live session. Site, scanner and client all read `now`, so one assignment moves the
// three clocks together. The client is declared after both peers and the clock, and is therefore
// destroyed before them.
struct Fixture {
    SitePeer site;
    ScannerPeer scanner;
    std::atomic<std::int64_t> now{admittedAt};
    std::unique_ptr<FlightCheckClient> client;
    FlightCheck::Session session;

    Fixture() {
        // The offer has to name this scanner's origin and report key before the client asks for
        // availability, because submit below works from that answer.
        site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
        site.setClock([this] { return now.load(); });
        scanner.setClock([this] { return now.load(); });
        client = std::make_unique<FlightCheckClient>(
            test::usableFlightCheckConfiguration(site, scanner), site.clientSession(3s, 5s), scanner.clientSession(3s, 5s),
            [] { return true; }, [this] { return FlightCheck::Date(std::chrono::seconds(now.load())); });
        const auto availability =
            outcomeOf<FlightCheck::Availability>([&](auto done) { client->availability(std::move(done)); }).value();
        // Keeps the session handed out at admission. Its local ID, job ID and target digest are
        // what later calls are matched against.
        session = outcomeOf<FlightCheck::Session>([&](auto done) {
                      client->submit("https://example.com/login", availability, std::move(done));
                  }).value();
    }
    // Stays in force for later polls until it is replaced. The status and body are captured by
    // value because the handler runs after this call has returned.
    void answerStatus(int status, const std::string& body) {
        scanner.replaceAnswer(ScannerPeer::statusRoute,
                              [status, body](const ScannerPeer::Request&) { return Reply::json(status, body); });
    }
    FlightCheck::Outcome<FlightCheck::Progress> poll(const FlightCheck::Session& which) {
        return outcomeOf<FlightCheck::Progress>([&](auto done) { client->poll(which, std::move(done)); });
    }
    FlightCheck::Outcome<FlightCheck::Progress> poll() { return poll(session); }
    // The callback writes to a local variable, so the call waits for it before returning. Requests
    // made by the forgetting can then be counted straight away.
    void forget(const FlightCheck::Session& which) {
        std::optional<bool> done;
        client->forget(which, [&] { done = true; });
        waitFor(done);
    }
};

TEST(FlightCheckPoll, RunningJobAnswersItsProgressUnderAProof) {
    Fixture fixture;
    fixture.answerStatus(200, fixture.scanner.statusBody(fixture.session.jobID, "running", "navigation_committed", true));
    const auto progress = fixture.poll();
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_EQ(progress->runStatus, FlightCheck::RunStatus::running);
    EXPECT_EQ(progress->contactState, FlightCheck::ContactState::navigationCommitted);
    EXPECT_EQ(progress->acceptedAt, FlightCheck::Date(std::chrono::seconds(admittedAt)));
    // A job that is still running has nothing to retrieve, so the progress carries neither a
    // report nor a stage.
    EXPECT_FALSE(progress->report);
    EXPECT_FALSE(progress->currentStage);

    const auto polls = fixture.scanner.requests(ScannerPeer::statusRoute);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].http.method, "GET");
    EXPECT_EQ(polls[0].http.rawPath, "/v1/jobs/" + fixture.session.jobID);
    EXPECT_TRUE(polls[0].http.body.empty());
    // The proof is checked against the grant issued for this very job, so a proof made for another
    // job would not do.
    EXPECT_TRUE(ScannerPeer::hasValidProof(polls[0].http, fixture.scanner.grantOf(fixture.session.jobID)));
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);
}

TEST(FlightCheckPoll, StatusAnswersOutsideTheRulesAreRefused) {
    Fixture fixture;
    // Takes the client's own record of the job, since parseStatus compares a body with what was
    // stored at admission and not only with a schema.
    const auto live = Probe::liveSession(*fixture.client, fixture.session.localID).value();
    const std::string valid = fixture.scanner.statusBody(fixture.session.jobID, "queued");
    ASSERT_EQ(live.lifecycle.acceptedText, "2026-12-11T14:40:00Z");
    // The unchanged body has to pass first; otherwise the refusals below could come from something
    // other than the one change made in each case.
    ASSERT_TRUE(Probe::parseStatus(valid, live).succeeded());
    // Parses a fresh copy of the valid body each time, so changes do not add up from case to case.
    const auto bent = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json object = nlohmann::json::parse(valid);
        change(object);
        return object.dump();
    };
    // Trailing spaces are legal JSON, so size alone separates these two bodies: 65536 bytes are
    // accepted and 65537 are refused.
    std::string padded = valid;
    padded.append(65537 - padded.size(), ' ');
    std::string paddedToLimit = valid;
    paddedToLimit.append(65536 - paddedToLimit.size(), ' ');
    ASSERT_TRUE(Probe::parseStatus(paddedToLimit, live).succeeded());

    // Each body departs from the valid one in one respect. The valid body has eight keys, so one
    // extra key is already too many. `cancel_requested` must be a boolean, not 0. 15:40 at +01:00
    // is the same instant as 14:40Z but is refused, as times are compared by their text. The
    // duplicate key is spliced in as text, cutting the closing brace, because a parsed object
    // holds a key only once.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"ninthKey", bent([](auto& o) { o["stage"] = "fetch"; })},
        {"noCancelRequested", bent([](auto& o) { o.erase("cancel_requested"); })},
        {"cancelRequestedZero", bent([](auto& o) { o["cancel_requested"] = 0; })},
        // The same instant as at admission, written with another offset.
        {"otherOffset", bent([](auto& o) { o["accepted_at"] = "2026-12-11T15:40:00+01:00"; })},
        {"otherJob", bent([](auto& o) { o["job_id"] = "AAAAAAAAAAAAAAAAAAAAAA"; })},
        {"otherContract", bent([](auto& o) { o["contract"] = "deep_inspection.v2"; })},
        {"unknownRun", bent([](auto& o) { o["run_status"] = "paused"; })},
        {"unknownContact", bent([](auto& o) { o["contact_state"] = "maybe"; })},
        {"laterEvidence", bent([](auto& o) { o["evidence_expires_at"] = "2026-12-11T15:39:59Z"; })},
        {"array", "[" + valid + "]"},
        {"string", R"("queued")"},
        {"overLimit", padded},
        {"duplicateKey", valid.substr(0, valid.size() - 1) + R"(,"run_status":"running"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Probe::parseStatus(c.body, live).failure(), Failure::responseNotUnderstood) << c.name;
    }
}

// The local clock decides here, whatever the scanner would answer: the status stays "running"
// throughout, yet the second poll ends the job.
TEST(FlightCheckPoll, AJobPastItsEvidenceExpiryIsDroppedAndDeleted) {
    Fixture fixture;
    fixture.answerStatus(200, fixture.scanner.statusBody(fixture.session.jobID, "running"));
    // Evidence expires at 3600 seconds and 30 seconds of grace follow. At 3630 the poll is still
    // sent; at 3631 it is not.
    fixture.now = admittedAt + 3600 + 30;
    EXPECT_TRUE(fixture.poll().succeeded());
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::statusRoute).size(), 1u);

    fixture.now = admittedAt + 3600 + 31;
    EXPECT_EQ(fixture.poll().failure(), Failure::reportCouldNotBeVerified);
    // The count is still one, so the late poll failed without asking for the status. The only
    // request it caused is the deletion checked next.
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::statusRoute).size(), 1u);
    const auto deletions = fixture.scanner.requests(ScannerPeer::deleteRoute);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_TRUE(ScannerPeer::hasValidProof(deletions[0].http, fixture.scanner.grantOf(fixture.session.jobID)));
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
    // With the session gone the client no longer knows the job, so the failure changes from an
    // unverifiable report to the one for an unknown session.
    EXPECT_EQ(fixture.poll().failure(), Failure::responseNotUnderstood);
}

TEST(FlightCheckPoll, AJobStillQueuedWellPastItsQueueExpiryIsEnded) {
    Fixture fixture;
    fixture.answerStatus(200, fixture.scanner.statusBody(fixture.session.jobID, "queued"));
    // The queue expiry is at 60 seconds. At 89 a queued status is still accepted, while at 90 it
    // ends the job, so here the thirtieth second already counts as late, unlike the evidence check
    // above.
    fixture.now = admittedAt + 60 + 29;
    EXPECT_TRUE(fixture.poll().succeeded());
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);

    fixture.now = admittedAt + 60 + 30;
    EXPECT_EQ(fixture.poll().failure(), Failure::serviceUnavailable);
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
    const auto deletions = fixture.scanner.requests(ScannerPeer::deleteRoute);
    ASSERT_EQ(deletions.size(), 1u);
    // The deletion still needs a proof under the job's grant, so the client has to use the grant
    // before it lets go of the session.
    EXPECT_TRUE(ScannerPeer::hasValidProof(deletions[0].http, fixture.scanner.grantOf(fixture.session.jobID)));

    // A running job is polled on whatever its queue expiry said.
    Fixture running;
    running.answerStatus(200, running.scanner.statusBody(running.session.jobID, "running"));
    // 600 seconds is far beyond the queue expiry but well inside the 3600 of the evidence, so only
    // the queue rule could have ended this job.
    running.now = admittedAt + 600;
    EXPECT_TRUE(running.poll().succeeded());
    EXPECT_TRUE(running.scanner.requests(ScannerPeer::deleteRoute).empty());
}

TEST(FlightCheckPoll, FailuresKeepTheJob) {
    Fixture fixture;
    // An error code the client does not know and a body that is no error object both count as an
    // unavailable service. A rejected proof has its own failure, and a 200 with an empty object is
    // an answer that was not understood.
    const struct {
        const char* name;
        int status;
        std::string body;
        Failure expected;
    } cases[] = {
        {"unknownCode", 500, ScannerPeer::errorReply(500, "meltdown").body, Failure::serviceUnavailable},
        {"notAnErrorBody", 503, "busy", Failure::serviceUnavailable},
        {"invalidProof", 401, ScannerPeer::errorReply(401, "invalid_proof").body, Failure::proofRejected},
        {"badStatus", 200, "{}", Failure::responseNotUnderstood},
    };
    for (const auto& c : cases) {
        fixture.answerStatus(c.status, c.body);
        EXPECT_EQ(fixture.poll().failure(), c.expected) << c.name;
    }
    // One request for each case: the client does not repeat a failed poll by itself, and each
    // failure left the job open for the next one.
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::statusRoute).size(), std::size(cases));
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);
    EXPECT_TRUE(fixture.scanner.requests(ScannerPeer::deleteRoute).empty());
}

TEST(FlightCheckPoll, SessionsThatDoNotMatchTheLiveJobAreRefusedUnsent) {
    Fixture fixture;
    FlightCheck::Session otherDigest = fixture.session;
    // 43 characters is the length of a 32-byte digest in unpadded base64url, so the value has the
    // right form and differs only in content.
    otherDigest.targetDigest = std::string(43, 'A');
    FlightCheck::Session otherJob = fixture.session;
    otherJob.jobID = "AAAAAAAAAAAAAAAAAAAAAA";
    FlightCheck::Session unknown = fixture.session;
    // The first two sessions are found by their local ID and fail on another field; this one is
    // not found at all.
    unknown.localID = QUuid::createUuid();
    for (const auto& session : {otherDigest, otherJob, unknown}) {
        EXPECT_EQ(fixture.poll(session).failure(), Failure::responseNotUnderstood);
    }
    EXPECT_TRUE(fixture.scanner.requests(ScannerPeer::statusRoute).empty());
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);
}

TEST(FlightCheckPoll, ForgetDropsTheJobAndDeletesItOnlyWhenTheJobMatches) {
    Fixture fixture;
    FlightCheck::Session otherJob = fixture.session;
    otherJob.jobID = "AAAAAAAAAAAAAAAAAAAAAA";
    // The local ID finds the live session, which is dropped although the job ID differs. No
    // deletion goes out, since the caller named a job other than the one held.
    fixture.forget(otherJob);
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
    EXPECT_TRUE(fixture.scanner.requests(ScannerPeer::deleteRoute).empty());
    fixture.forget(fixture.session);  // no longer held: nothing happens
    EXPECT_TRUE(fixture.scanner.requests(ScannerPeer::deleteRoute).empty());

    // A new fixture is needed because the first one's session is already gone, and this part needs
    // a job that is still held.
    Fixture second;
    second.forget(second.session);
    EXPECT_EQ(Probe::liveSessions(*second.client), 0u);
    const auto deletions = second.scanner.requests(ScannerPeer::deleteRoute);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].http.rawPath, "/v1/jobs/" + second.session.jobID);
    EXPECT_EQ(second.poll().failure(), Failure::responseNotUnderstood);
}

}  // namespace
}  // namespace gw
