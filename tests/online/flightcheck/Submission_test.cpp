// A submission from the user's consent to an admitted job: the stored record, the grant from the
// site peer, the proof-signed admission at the scanner peer, the failures that keep or drop the
// record, resumption, the age limit, discarding and stopping while a request waits.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "online/flightcheck/Admission.h"
#include "protocol/FlightCheckTargetDigest.h"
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

const std::string address = "https://example.com/login?next=%2Fhome";

struct Fixture {
    SitePeer site;
    ScannerPeer scanner;
    std::atomic<std::int64_t> now{1797000000};
    FlightCheckConfiguration configuration;
    std::unique_ptr<FlightCheckClient> client;
    FlightCheck::Availability availability;

    explicit Fixture(std::chrono::milliseconds scannerIdle = 3s, std::chrono::milliseconds scannerWhole = 5s) {
        site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
        site.setClock([this] { return now.load(); });
        scanner.setClock([this] { return now.load(); });
        configuration = test::usableFlightCheckConfiguration(site, scanner);
        client = std::make_unique<FlightCheckClient>(
            configuration, site.clientSession(3s, 5s), scanner.clientSession(scannerIdle, scannerWhole), [] { return true; },
            [this] { return FlightCheck::Date(std::chrono::seconds(now.load())); });
        availability = outcomeOf<FlightCheck::Availability>([&](auto done) { client->availability(std::move(done)); }).value();
    }

    FlightCheck::Outcome<FlightCheck::Session> submit(const std::string& url = address) {
        return outcomeOf<FlightCheck::Session>([&](auto done) { client->submit(url, availability, std::move(done)); });
    }
    void answerGrant(int status, const std::string& body) {
        site.replaceAnswer(SitePeer::grantRoute, [status, body](const SitePeer::Request&) { return Reply::json(status, body); });
    }
    void answerAdmission(int status, const std::string& body) {
        scanner.replaceAnswer(ScannerPeer::jobsRoute,
                              [status, body](const ScannerPeer::Request&) { return Reply::json(status, body); });
    }
    std::vector<SitePeer::Request> grants() const { return site.requests(SitePeer::grantRoute); }
    std::vector<ScannerPeer::Request> admissions() const { return scanner.requests(ScannerPeer::jobsRoute); }
};

std::string admissionText(int queueSeconds = 60, int evidenceSeconds = 3600, const char* run = "queued") {
    return std::string(R"({"contract":"deep_inspection.v1","job_id":"AAAAAAAAAAAAAAAAAAAAAA","run_status":")") + run +
           R"(","contact_state":"not_committed","accepted_at":"2026-12-14T15:00:00Z","queue_expires_at":")" +
           SitePeer::dateText(1797260400 + queueSeconds) + R"(","evidence_expires_at":")" +
           SitePeer::dateText(1797260400 + evidenceSeconds) + R"(","replayed":false})";
}

TEST(FlightCheckSubmission, AdmitsAJobUnderAVerifiedGrant) {
    Fixture fixture;
    const auto session = fixture.submit();
    ASSERT_TRUE(session.succeeded()) << static_cast<int>(session.failure());
    ASSERT_EQ(fixture.scanner.admittedJobs().size(), 1u);
    EXPECT_EQ(session->jobID, fixture.scanner.admittedJobs()[0]);
    EXPECT_EQ(session->targetDigest, FlightCheck::targetDigest(address).value());
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);
    EXPECT_FALSE(Probe::pending(*fixture.client).present);

    const auto grants = fixture.grants();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].json->size(), 9);
    const auto admissions = fixture.admissions();
    ASSERT_EQ(admissions.size(), 1u);
    // The scanner checked the proof with the key the grant names; the body is the five members.
    EXPECT_TRUE(ScannerPeer::hasValidProof(admissions[0].http, admissions[0].json->value("grant").toString().toStdString()));
    EXPECT_EQ(admissions[0].json->keys(), (QStringList{"contract", "grant", "idempotency_key", "target_digest", "target_url"}));
    EXPECT_EQ(admissions[0].json->value("target_url").toString().toStdString(), address);
    EXPECT_EQ(admissions[0].http.body.find(' '), std::string::npos);
}

TEST(FlightCheckSubmission, RefusedBeforeAnythingIsSent) {
    Fixture fixture;
    struct Case {
        const char* name;
        std::function<void(FlightCheck::Availability&)> bend;
        std::string url;
        Failure expected;
    };
    const std::vector<Case> cases = {
        {"serviceDisabled", [](auto& a) { a = FlightCheck::Availability::unavailable(FlightCheck::AvailabilityReason::serviceDisabled); }, address, Failure::notConfigured},
        {"allowance", [](auto& a) { a = FlightCheck::Availability::unavailable(FlightCheck::AvailabilityReason::allowanceExhausted); }, address, Failure::allowanceExhausted},
        {"attempts", [](auto& a) { a = FlightCheck::Availability::unavailable(FlightCheck::AvailabilityReason::attemptAllowanceExhausted); }, address, Failure::attemptAllowanceExhausted},
        {"outstanding", [](auto& a) { a = FlightCheck::Availability::unavailable(FlightCheck::AvailabilityReason::outstandingReservation); }, address, Failure::capacityUnavailable},
        {"otherScanner", [](auto& a) { a.scannerOrigin = "https://scanner.elsewhere.example"; }, address, Failure::responseNotUnderstood},
        {"noRegion", [](auto& a) { a.region.reset(); }, address, Failure::responseNotUnderstood},
        {"notAnAddress", [](auto&) {}, "not a link", Failure::invalidURL},
        {"userInfo", [](auto&) {}, "https://user:secret@example.com/", Failure::userInfoNotAllowed},
    };
    for (const Case& c : cases) {
        FlightCheck::Availability availability = fixture.availability;
        c.bend(availability);
        const auto outcome = outcomeOf<FlightCheck::Session>(
            [&](auto done) { fixture.client->submit(c.url, availability, std::move(done)); });
        EXPECT_EQ(outcome.failure(), c.expected) << c.name;
    }
    EXPECT_TRUE(fixture.grants().empty());
    EXPECT_FALSE(Probe::pending(*fixture.client).present);
}

TEST(FlightCheckSubmission, GrantRefusalsByTheTable) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        Failure expected;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"outstanding", 409, SitePeer::errorReply(409, "outstanding_reservation", "Busy.").body, Failure::capacityUnavailable, false},
        {"conflict", 409, SitePeer::errorReply(409, "reservation_conflict", "No.").body, Failure::grantRejected, false},
        {"profileMismatch", 422, SitePeer::errorReply(422, "profile_mismatch", "No.").body, Failure::grantRejected, false},
        {"attempts", 429, SitePeer::errorReply(429, "attempt_allowance_exhausted", "No.").body, Failure::attemptAllowanceExhausted, false},
        {"allowance", 429, SitePeer::errorReply(429, "allowance_exhausted", "No.").body, Failure::allowanceExhausted, false},
        {"budget", 503, SitePeer::errorReply(503, "budget_unavailable", "No.").body, Failure::capacityUnavailable, false},
        {"serviceUnavailable", 503, SitePeer::errorReply(503, "service_unavailable", "Later.").body, Failure::serviceUnavailable, false},
        {"503WithoutCode", 503, "oops", Failure::admissionOutcomeUnknown, true},
        {"409OtherCode", 409, SitePeer::errorReply(409, "something_else", "No.").body, Failure::admissionOutcomeUnknown, true},
        {"500", 500, SitePeer::errorReply(500, "service_unavailable", "No.").body, Failure::admissionOutcomeUnknown, true},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        fixture.answerGrant(c.status, c.body);
        EXPECT_EQ(fixture.submit().failure(), c.expected) << c.name;
        EXPECT_EQ(fixture.grants().size(), 1u) << c.name << ": an HTTP answer is never retried";
        const auto pending = Probe::pending(*fixture.client);
        EXPECT_EQ(pending.present, c.kept) << c.name;
        EXPECT_FALSE(pending.hasGrant) << c.name;
        EXPECT_TRUE(fixture.admissions().empty()) << c.name;
    }
}

TEST(FlightCheckSubmission, AnUnreadableGrantKeepsTheRecordAndAResumeRepeatsItsBytes) {
    Fixture fixture;
    fixture.answerGrant(200, R"({"contract":"deep_inspection.v1"})");
    EXPECT_EQ(fixture.submit().failure(), Failure::admissionOutcomeUnknown);
    const auto pending = Probe::pending(*fixture.client);
    ASSERT_TRUE(pending.present);
    // Another address, or the same under other terms, may not take the stored record's place.
    EXPECT_EQ(fixture.submit("https://example.org/").failure(), Failure::capacityUnavailable);
    FlightCheck::Availability other = fixture.availability;
    other.allowance->visitsDayRemaining -= 1;
    EXPECT_EQ(outcomeOf<FlightCheck::Session>([&](auto done) { fixture.client->submit(address, other, std::move(done)); }).failure(),
              Failure::capacityUnavailable);
    EXPECT_EQ(fixture.grants().size(), 1u);

    fixture.site.replaceAnswer(SitePeer::grantRoute, nullptr);
    ASSERT_TRUE(fixture.submit().succeeded());
    const auto grants = fixture.grants();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].http.body, grants[0].http.body);
    EXPECT_EQ(grants[1].http.body, pending.grantBody);
}

TEST(FlightCheckSubmission, ATimedOutGrantIsSentOnceMore) {
    Fixture fixture;
    Reply silent = Reply::json(200, "{}");
    silent.stallAfter = 0;
    silent.stallFor = 10s;
    fixture.site.replaceAnswer(SitePeer::grantRoute, [silent](const SitePeer::Request&) { return silent; });
    EXPECT_EQ(fixture.submit().failure(), Failure::admissionOutcomeUnknown);
    EXPECT_EQ(fixture.grants().size(), 2u);
    EXPECT_TRUE(Probe::pending(*fixture.client).present);
    fixture.site.server().stop();
}

TEST(FlightCheckSubmission, AdmissionAnswersRefusedKeepTheGrantedRecord) {
    Fixture fixture;
    fixture.answerAdmission(200, admissionText(60, 3600, "running"));
    EXPECT_EQ(fixture.submit().failure(), Failure::admissionOutcomeUnknown);
    const auto pending = Probe::pending(*fixture.client);
    ASSERT_TRUE(pending.present);
    EXPECT_TRUE(pending.hasGrant);

    // The resume goes straight to the scanner with the same body under a new proof.
    fixture.scanner.replaceAnswer(ScannerPeer::jobsRoute, nullptr);
    ASSERT_TRUE(fixture.submit().succeeded());
    EXPECT_EQ(fixture.grants().size(), 1u);
    const auto admissions = fixture.admissions();
    ASSERT_EQ(admissions.size(), 2u);
    EXPECT_EQ(admissions[1].http.body, admissions[0].http.body);
    EXPECT_EQ(admissions[1].http.body, pending.admissionBody);
    EXPECT_NE(admissions[1].http.header("X-Deep-Inspection-Proof-Nonce"), admissions[0].http.header("X-Deep-Inspection-Proof-Nonce"));
}

TEST(FlightCheckSubmission, RefusalsWithAndWithoutAConfirmedReceipt) {
    {
        // No receipt: whatever the code, the outcome cannot be told.
        Fixture fixture;
        fixture.answerAdmission(403, ScannerPeer::errorReply(403, "invalid_proof").body);
        EXPECT_EQ(fixture.submit().failure(), Failure::admissionOutcomeUnknown);
        EXPECT_TRUE(fixture.site.requests(SitePeer::reconcileRoute).empty());
        EXPECT_TRUE(Probe::pending(*fixture.client).present);
    }
    {
        // A receipt the site confirms for this reservation: the code decides and the record goes.
        Fixture fixture;
        fixture.scanner.replaceAnswer(ScannerPeer::jobsRoute, [&](const ScannerPeer::Request&) {
            const std::string reservation = fixture.grants().back().json->value("reservation_id").toString().toStdString();
            const std::string receipt = fixture.scanner.makeReceipt(reservation, "not_admitted");
            fixture.site.registerReceipt(receipt, {reservation, "not_admitted"});
            return ScannerPeer::errorReply(403, "invalid_proof", receipt);
        });
        EXPECT_EQ(fixture.submit().failure(), Failure::proofRejected);
        EXPECT_EQ(fixture.site.requests(SitePeer::reconcileRoute).size(), 1u);
        EXPECT_FALSE(Probe::pending(*fixture.client).present);
    }
    {
        // A receipt for another disposition is not a confirmation.
        Fixture fixture;
        fixture.scanner.replaceAnswer(ScannerPeer::jobsRoute, [&](const ScannerPeer::Request&) {
            const std::string reservation = fixture.grants().back().json->value("reservation_id").toString().toStdString();
            const std::string receipt = fixture.scanner.makeReceipt(reservation, "navigation_committed");
            fixture.site.registerReceipt(receipt, {reservation, "navigation_committed"});
            return ScannerPeer::errorReply(503, "capacity_unavailable", receipt);
        });
        EXPECT_EQ(fixture.submit().failure(), Failure::admissionOutcomeUnknown);
        EXPECT_TRUE(Probe::pending(*fixture.client).present);
    }
}

TEST(FlightCheckSubmission, OneSubmissionAtATime) {
    Fixture fixture;
    std::optional<FlightCheck::Outcome<FlightCheck::Session>> first;
    std::optional<FlightCheck::Outcome<FlightCheck::Session>> second;
    fixture.client->submit(address, fixture.availability, [&](auto result) { first.emplace(std::move(result)); });
    fixture.client->submit(address, fixture.availability, [&](auto result) { second.emplace(std::move(result)); });
    ASSERT_TRUE(waitFor(first));
    ASSERT_TRUE(waitFor(second));
    EXPECT_TRUE(first->succeeded());
    EXPECT_EQ(second->failure(), Failure::capacityUnavailable);
    EXPECT_EQ(fixture.grants().size(), 1u);
    EXPECT_EQ(fixture.scanner.admittedJobs().size(), 1u);
    // Once the first has ended, the next is served.
    EXPECT_TRUE(fixture.submit("https://example.org/").succeeded());
}

TEST(FlightCheckSubmission, TheRecordLivesFor330Seconds) {
    for (const auto& [age, resumes] : std::vector<std::pair<int, bool>>{{330, true}, {331, false}}) {
        Fixture fixture;
        fixture.answerGrant(500, "{}");
        EXPECT_EQ(fixture.submit().failure(), Failure::admissionOutcomeUnknown);
        fixture.site.replaceAnswer(SitePeer::grantRoute, nullptr);
        fixture.now += age;
        const auto outcome = fixture.submit();
        EXPECT_EQ(outcome.succeeded(), resumes) << age;
        if (!resumes) {
            EXPECT_EQ(outcome.failure(), Failure::grantRejected);
            EXPECT_FALSE(Probe::pending(*fixture.client).present);
            EXPECT_EQ(fixture.grants().size(), 1u);
            EXPECT_TRUE(fixture.submit().succeeded()) << "afresh";
        }
    }
}

TEST(FlightCheckSubmission, DiscardDuringGrantWaitIsNotUndone) {
    Fixture fixture;
    std::promise<void> stalled;
    fixture.site.replaceAnswer(SitePeer::grantRoute, [&](const SitePeer::Request& request) {
        Reply slow = fixture.site.grantAnswer(request);
        slow.stallAfter = 0;
        slow.stallFor = 1500ms;
        slow.onStall = [&, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] { stalled.set_value(); });  // a retried request stalls again
    };
        return slow;
    });
    std::optional<FlightCheck::Outcome<FlightCheck::Session>> outcome;
    fixture.client->submit(address, fixture.availability, [&](auto result) { outcome.emplace(std::move(result)); });
    ASSERT_EQ(stalled.get_future().wait_for(10s), std::future_status::ready);
    fixture.client->discardPendingSubmission();
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_FALSE(outcome->succeeded());
    // Nothing came back: no record, no keys, no job.
    EXPECT_FALSE(Probe::pending(*fixture.client).present);
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
    EXPECT_TRUE(fixture.admissions().empty());
}

TEST(FlightCheckSubmission, StopDuringGrantWaitLeavesNothing) {
    Fixture fixture;
    std::promise<void> stalled;
    fixture.site.replaceAnswer(SitePeer::grantRoute, [&](const SitePeer::Request& request) {
        Reply slow = fixture.site.grantAnswer(request);
        slow.stallAfter = 0;
        slow.stallFor = 30s;
        slow.onStall = [&, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] { stalled.set_value(); });  // a retried request stalls again
    };
        return slow;
    });
    std::optional<FlightCheck::Outcome<FlightCheck::Session>> outcome;
    fixture.client->submit(address, fixture.availability, [&](auto result) { outcome.emplace(std::move(result)); });
    ASSERT_EQ(stalled.get_future().wait_for(10s), std::future_status::ready);
    const auto started = std::chrono::steady_clock::now();
    stopAndWait(*fixture.client);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_FALSE(outcome->succeeded());
    EXPECT_FALSE(Probe::pending(*fixture.client).present);
    EXPECT_TRUE(fixture.admissions().empty());
    fixture.site.server().stop();
}

TEST(FlightCheckSubmission, StopDeletesTheLiveJobsFirst) {
    Fixture fixture;
    const auto session = fixture.submit();
    ASSERT_TRUE(session.succeeded());
    stopAndWait(*fixture.client);
    const auto deletions = fixture.scanner.requests(ScannerPeer::deleteRoute);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].http.rawPath, "/v1/jobs/" + session->jobID);
    EXPECT_EQ(deletions[0].http.body, R"({"contract":"deep_inspection.v1"})");
    EXPECT_TRUE(ScannerPeer::hasValidProof(deletions[0].http, fixture.admissions()[0].json->value("grant").toString().toStdString()));
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
}

TEST(FlightCheckSubmission, StopIsBoundedByAStallingScanner) {
    Fixture fixture(30s, 150s);
    ASSERT_TRUE(fixture.submit().succeeded());
    Reply stalling = Reply::json(200, std::string(10, ' '));
    stalling.stallAfter = 0;
    stalling.stallFor = 60s;
    fixture.scanner.replaceAnswer(ScannerPeer::deleteRoute, [stalling](const ScannerPeer::Request&) { return stalling; });
    // The scanner session's own times are long here; only the stop's deadline ends the wait.
    const auto started = std::chrono::steady_clock::now();
    stopAndWait(*fixture.client);
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "[ measure ] stop with a stalling deletion: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, FlightCheckClient::stopDeadline + 2s);
    EXPECT_TRUE(fixture.client->isStopped());
    fixture.scanner.server().stop();
}

TEST(FlightCheckSubmission, AdmissionAnswerForms) {
    EXPECT_TRUE(FlightCheckAdmission::parseAdmission(admissionText(), 202).succeeded());
    EXPECT_TRUE(FlightCheckAdmission::parseAdmission(admissionText(60, 3600, "complete"), 200).succeeded());
    std::string replayed = admissionText(60, 3600, "expired");
    replayed.replace(replayed.find("\"replayed\":false"), 16, "\"replayed\":true");
    EXPECT_TRUE(FlightCheckAdmission::parseAdmission(replayed, 200).succeeded());

    const auto with = [](const std::string& from, const std::string& to) {
        std::string text = admissionText();
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<std::pair<const char*, std::pair<std::string, long>>> refused = {
        {"200Running", {admissionText(60, 3600, "running"), 200}},
        {"202Complete", {admissionText(60, 3600, "complete"), 202}},
        {"201", {admissionText(), 201}},
        {"ninthKey", {with("\"replayed\":false", "\"replayed\":false,\"x\":1"), 202}},
        {"jobID15Bytes", {with("AAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAA"), 202}},
        {"jobID17Bytes", {with("AAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAA"), 202}},
        {"replayedText", {with("\"replayed\":false", "\"replayed\":\"false\""), 202}},
        {"queue61", {admissionText(61), 202}},
        {"evidence3601", {admissionText(60, 3601), 202}},
        {"evidenceAtAcceptance", {admissionText(0, 0), 202}},
        {"dateWithFraction", {with("2026-12-14T15:00:00Z", "2026-12-14T15:00:00.0Z"), 202}},
        {"date41Bytes", {with("\"2026-12-14T15:00:00Z\"", "\"2026-12-14T15:00:00Z" + std::string(20, ' ') + "\""), 202}},
        {"unknownRunStatus", {admissionText(60, 3600, "paused"), 202}},
    };
    for (const auto& [name, input] : refused) {
        EXPECT_EQ(FlightCheckAdmission::parseAdmission(input.first, input.second).failure(), Failure::responseNotUnderstood)
            << name;
    }
}

}  // namespace
}  // namespace gw
