// A finished job at the scanner peer: the status that ends a poll or a cancellation, the sealed
// report retrieved, opened and checked against the status, then the job acknowledged and deleted
// once; the failures that keep the job for another try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/online/flightcheck/ScannerRun.h"
#include "tests/protocol/SealedReportFixture.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/support/TestImages.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::Reply;
using test::ScannerPeer;
using test::SitePeer;
using Probe = FlightCheckClientProbe;

// The exact body expected with cancel, acknowledge and delete requests.
const std::string contractBody = R"({"contract":"deep_inspection.v1"})";

// The IDs of the report's two screenshots, in the order of its `artifacts` list. Index 0 and 1
// mean the same screenshot throughout, in the paths, the envelopes and the expected failures.
const std::string screenshotIDs[] = {"AQIDBAUGBwgJCgsMDQ4PEA", "ISIjJCUmJygpKissLS4vMA"};
const char* const mediaTypes[] = {"image/png", "image/jpeg"};

// Only the run and contact states vary. The job ID and the three times must agree with the adopted
// session, because a status is checked against the admission's own text.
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
    // Declared before the client, whose clock callback reads `sealed.now`; the client is thus
    // destroyed while this still exists.
    test::SealedReportFixture sealed;
    FlightCheckConfiguration configuration;
    std::unique_ptr<FlightCheckClient> client;
    FlightCheck::Session session;

    Fixture() {
        // The sealed fixture's queue expiry is set to the time given in statusText. Text and date
        // are set together so that the session does not hold two different times.
        sealed.live.lifecycle.queueExpiryText = "2026-12-14T10:00:30Z";
        sealed.live.lifecycle.queueExpiry = test::fixtureDate("2026-12-14T10:00:30Z");
        configuration = test::usableFlightCheckConfiguration(site, scanner);
        const FlightCheckConfiguration& pins = sealed.configuration;
        // The configuration starts out matching the two peers. The report, however, is sealed by
        // the fixture's own sealer, so the keys, manifests and launch profiles the client checks
        // against have to come from there.
        configuration.reportPublicKeys = pins.reportPublicKeys;
        configuration.processorManifests = pins.processorManifests;
        configuration.launchProfiles = pins.launchProfiles;
        test::adoptFixtureRun(configuration, pins);
        client = std::make_unique<FlightCheckClient>(configuration, site.clientSession(3s, 5s), scanner.clientSession(3s, 5s),
                                                     [] { return true; }, [this] { return sealed.now; });
        // No submit takes place in this fixture: the scanner is told about the job directly, and
        // the next line gives the client the matching live session.
        scanner.registerJob(test::fixtureJobID, {screenshotIDs[0], screenshotIDs[1]});
        session = Probe::adopt(*client, sealed.live);
        // Serves the report as it stands now. A test that later changes the report or its binding
        // has to seal and answer again, or the old bytes are still served.
        answer(ScannerPeer::resultRoute, 200, sealed.seal().body());
    }
    // The report's two screenshots become these images, each served sealed at its own path;
    // `bend` may change the envelope of the second (index 1) before it is served.
    void serveScreenshots(const std::vector<test::ScreenshotBytes>& shots,
                          const std::function<std::string(test::SealedEnvelope&, const test::ReportSealer&)>& bend = {}) {
        // The order of steps matters. The descriptors are rewritten first, then their digests go
        // into the binding, and only then is the report sealed, because the seal covers both.
        std::vector<std::string> hashes;
        std::map<std::string, std::string> bodies;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            test::describeArtifact(sealed.report()["artifacts"][i], shots[i]);
            hashes.push_back(test::artifactDigest(shots[i].bytes));
            // The nonce is 20 bytes of 'a' for the first screenshot and 20 of 'b' for the second.
            // The same nonce goes into the plaintext and the envelope, so the two have to be built
            // from one value.
            const std::string nonce = test::peerBase64URL(std::string(20, static_cast<char>('a' + i)));
            const test::OrderedJSON payload = test::artifactPlaintext(shots[i], test::fixtureKeyID, test::fixtureJobID,
                                                                      sealed.live.targetDigest, screenshotIDs[i], nonce,
                                                                      configuration);
            auto envelope = sealed.sealer.sealArtifact(payload.dump(), sealed.live.grant.reportKey->publicKey(),
                                                       test::fixtureKeyID, test::fixtureJobID, screenshotIDs[i], nonce);
            // Only the second envelope is ever bent. The first stays good, which lets a test see
            // that one bad screenshot does not spoil the other.
            bodies["/v1/jobs/" + std::string(test::fixtureJobID) + "/artifacts/" + screenshotIDs[i]] =
                i == 1 && bend ? bend(envelope, sealed.sealer) : envelope.body();
        }
        // The binding lists the digests in sorted order, which need not be the order of the
        // screenshots in the report.
        std::sort(hashes.begin(), hashes.end());
        sealed.binding()["artifact_hashes"] = hashes;
        answer(ScannerPeer::resultRoute, 200, sealed.seal().body());
        // The map is captured by value since it is local to this function. A path that is not in
        // it gets a 404, as for a screenshot the scanner does not hold.
        scanner.replaceAnswer(ScannerPeer::artifactRoute, [bodies](const ScannerPeer::Request& request) {
            const auto found = bodies.find(request.http.rawPath);
            return found == bodies.end() ? ScannerPeer::errorReply(404, "artifact_not_found") : Reply::json(200, found->second);
        });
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

// Follows the whole way of a finished job within a single poll: status, result, both screenshots,
// acknowledgement, deletion. The answer reaches the caller with the job already closed.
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
    // Provenance keeps the binding's values as text, so they are compared as strings and not as
    // dates.
    EXPECT_EQ(progress->provenance->acceptedAt, binding["accepted_at"].get<std::string>());
    EXPECT_EQ(progress->provenance->reportedAt, binding["reported_at"].get<std::string>());
    EXPECT_EQ(progress->provenance->profileDigest, binding["profile_digest"].get<std::string>());
    // The fixture's screenshots are not served: both are listed missing and the classification is
    // not trusted.
    EXPECT_EQ(progress->artifactFailures, (std::vector<std::string>{screenshotIDs[0], screenshotIDs[1]}));
    EXPECT_FALSE(progress->report->classificationTrusted);

    std::vector<std::string> order;
    for (const auto& request : fixture.scanner.requests()) order.push_back(request.route);
    // The second screenshot is requested although the first failed, and the acknowledgement goes
    // out only after all fetching is over. Deletion comes last, since nothing can be fetched from
    // the scanner after it.
    EXPECT_EQ(order, (std::vector<std::string>{ScannerPeer::statusRoute, ScannerPeer::resultRoute, ScannerPeer::artifactRoute,
                                               ScannerPeer::artifactRoute, ScannerPeer::acknowledgeRoute,
                                               ScannerPeer::deleteRoute}));
    const auto acknowledgement = fixture.scanner.requests(ScannerPeer::acknowledgeRoute).at(0).http;
    EXPECT_EQ(acknowledgement.method, "POST");
    EXPECT_EQ(acknowledgement.body, contractBody);
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::deleteRoute).at(0).http.body, contractBody);
    EXPECT_EQ(fixture.scanner.requests(ScannerPeer::resultRoute).at(0).http.rawPath,
              std::string("/v1/jobs/") + test::fixtureJobID + "/result");
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);

    // The finished job is no longer held, so another poll is refused, and the count below shows
    // that it was not sent.
    EXPECT_EQ(fixture.poll().failure(), Failure::responseNotUnderstood);
    EXPECT_EQ(fixture.count(ScannerPeer::statusRoute), 1u);
}

TEST(FlightCheckResult, ReportsThatCannotBeTrustedKeepTheJob) {
    // `result` takes the fixture because every case builds a new one, and the envelope has to be
    // sealed with that fixture's keys. The default report says "complete" with "contact_observed",
    // so the first two cases only change the status to make the two disagree.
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
             // The payload is the genuine one and only the envelope's job ID differs, so the
             // envelope has to be tied to the job in its own right.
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
        // Polling twice shows that the failure is lasting and harmless: the second poll asks for
        // the status again, which it could not do if the job had been dropped. Nothing is
        // acknowledged or deleted, so the report can still be fetched later.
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
    // A 202 means the cancellation was taken up but the job still runs. The client then reports
    // progress and holds on to the session.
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

    // Code and run status have to fit each other. 200 belongs to a finished job and 202 to one
    // still running, so both crossed pairs are refused although each body is valid by itself.
    for (const auto& [status, run] : {std::pair(200, "running"), std::pair(202, "complete")}) {
        fixture.answer(ScannerPeer::cancelRoute, status, statusText(run));
        EXPECT_EQ(fixture.cancel().failure(), Failure::responseNotUnderstood) << status << run;
    }
    fixture.answer(ScannerPeer::cancelRoute, 503, ScannerPeer::errorReply(503, "meltdown").body);
    EXPECT_EQ(fixture.cancel().failure(), Failure::serviceUnavailable);
    // None of the cancels so far led to a result request, including the refused one whose body
    // said "complete".
    EXPECT_EQ(fixture.count(ScannerPeer::resultRoute), 0u);

    // A finished cancel takes the same way as a finished poll: result, acknowledgement, deletion.
    fixture.answer(ScannerPeer::cancelRoute, 200, statusText("complete"));
    const auto finished = fixture.cancel();
    ASSERT_TRUE(finished.succeeded()) << static_cast<int>(finished.failure());
    EXPECT_TRUE(finished->report);
    EXPECT_EQ(fixture.count(ScannerPeer::acknowledgeRoute), 1u);
    EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 1u);
    EXPECT_EQ(fixture.cancel().failure(), Failure::responseNotUnderstood);
    // Five were sent: the running one, the two crossed pairs, the 503 and the finished one. The
    // sixth call found no live session and sent nothing.
    EXPECT_EQ(fixture.count(ScannerPeer::cancelRoute), 5u);
}

TEST(FlightCheckResult, APollAndACancelReachingTheResultAcknowledgeOnce) {
    Fixture fixture;
    fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
    fixture.answer(ScannerPeer::cancelRoute, 200, statusText("complete"));
    std::optional<FlightCheck::Outcome<FlightCheck::Progress>> polled;
    std::optional<FlightCheck::Outcome<FlightCheck::Progress>> canceled;
    // Both calls are started before either is waited for, so they are under way together on the
    // same session.
    fixture.client->poll(fixture.session, [&](auto outcome) { polled.emplace(std::move(outcome)); });
    fixture.client->cancel(fixture.session, [&](auto outcome) { canceled.emplace(std::move(outcome)); });
    waitFor(polled);
    // The callbacks write to local variables, so both have to answer before the test may end. Only
    // the poll is required to succeed; of the cancel it is asked merely that it answers.
    waitFor(canceled);
    ASSERT_TRUE(polled && canceled);
    EXPECT_TRUE(polled->succeeded());
    // Whichever call gets there first closes the job, and the other must not acknowledge or delete
    // a second time.
    EXPECT_EQ(fixture.count(ScannerPeer::acknowledgeRoute), 1u);
    EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 1u);
    EXPECT_EQ(Probe::liveSessions(*fixture.client), 0u);
}

TEST(FlightCheckResult, ReceiptsInScannerErrorsAreRelayedToTheSite) {
    const std::string reservation = "6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f";
    {
        // A result the scanner no longer holds: its receipt goes to the site, the job stays.
        Fixture fixture;
        const std::string receipt = fixture.scanner.makeReceipt(reservation, "navigation_committed");
        fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
        // The receipt travels inside the scanner's error body. The client takes it from there and
        // passes it to the site, while the caller sees only that the report could not be verified.
        fixture.answer(ScannerPeer::resultRoute, 404, ScannerPeer::errorReply(404, "evidence_expired", receipt).body);
        EXPECT_EQ(fixture.poll().failure(), Failure::reportCouldNotBeVerified);
        const auto relays = fixture.site.requests(SitePeer::reconcileRoute);
        // Checked directly after the poll, so the relay has reached the site by the time the poll
        // answers.
        ASSERT_EQ(relays.size(), 1u);
        EXPECT_NE(relays[0].http.body.find(receipt), std::string::npos);
        EXPECT_EQ(Probe::liveSessions(*fixture.client), 1u);
    }
    {
        // Refused acknowledgement and deletion: each receipt is relayed once, after both requests.
        Fixture fixture;
        // The two receipts carry different dispositions so that they can be told apart: the first
        // belongs to the acknowledgement and the second to the deletion.
        const std::string first = fixture.scanner.makeReceipt(reservation, "navigation_committed");
        const std::string second = fixture.scanner.makeReceipt(reservation, "accepted_never_contacted");
        fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
        fixture.answer(ScannerPeer::acknowledgeRoute, 409, ScannerPeer::errorReply(409, "invalid_request", first).body);
        fixture.answer(ScannerPeer::deleteRoute, 409, ScannerPeer::errorReply(409, "invalid_request", second).body);
        // The report has been verified by then, so a refused acknowledgement or deletion does not
        // take it from the caller. Neither receipt is registered at the site, and that does not
        // change the outcome either.
        EXPECT_TRUE(fixture.poll().succeeded());
        const auto relays = fixture.site.requests(SitePeer::reconcileRoute);
        ASSERT_EQ(relays.size(), 2u);
        EXPECT_NE(relays[0].http.body.find(first), std::string::npos);
        EXPECT_NE(relays[1].http.body.find(second), std::string::npos);
        EXPECT_EQ(fixture.count(ScannerPeer::acknowledgeRoute), 1u);
        EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 1u);
    }
}

TEST(FlightCheckResult, ScreenshotsBeyondTheDeclaredSizeBudgetAreNotRequested) {
    Fixture fixture;
    // 7 × 4 MiB + 2 MiB is exactly 30 MiB and still fetched; one byte more is not.
    std::vector<std::int64_t> sizes(7, 4194304);
    // In bytes, 7 × 4194304 + 2097152 = 31457280, which is 30 × 1048576. The ninth screenshot of a
    // single byte would bring the sum to 31457281.
    sizes.push_back(2097152);
    sizes.push_back(1);
    std::vector<std::string> ids{screenshotIDs[0]};
    // Every ID is 16 equal bytes, 0x11 up to 0x18. Their encodings also ascend as text, beginning
    // "ERER", "EhIS" and so on.
    for (std::size_t i = 1; i < sizes.size(); ++i) ids.push_back(test::peerBase64URL(std::string(16, static_cast<char>(0x10 + i))));  // in ascending order
    std::vector<std::string> hashes;
    test::OrderedJSON descriptors = test::OrderedJSON::array();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // A distinct 32-byte value of the right form for each entry. No image belongs to it, which
        // does no harm as no screenshot is served in this test.
        const std::string digest = test::peerBase64URL(std::string(32, static_cast<char>(0x40 + i)));
        hashes.push_back(digest);
        descriptors.push_back({{"id", ids[i]}, {"media_type", "image/png"}, {"sha256", digest}, {"bytes", sizes[i]}});
    }
    // Sorting is needed even though the bytes ascend, because the encoded text does not: 0x43
    // repeated begins "Q0ND", which sorts before "QEBA" from 0x40, as digits come before letters.
    std::sort(hashes.begin(), hashes.end());
    fixture.sealed.report()["artifacts"] = descriptors;
    fixture.sealed.binding()["artifact_hashes"] = hashes;
    // The job is registered with the nine new IDs and the report sealed anew, so that the scanner
    // and the report speak of the same screenshots.
    fixture.scanner.registerJob(test::fixtureJobID, ids);
    fixture.answer(ScannerPeer::resultRoute, 200, fixture.sealed.seal().body());
    fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));

    const auto progress = fixture.poll();
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    // All nine are listed: eight were asked for and not found, and the ninth was never asked for.
    // To the caller both count as failed.
    EXPECT_EQ(progress->artifactFailures, ids);  // the peer holds none of them
    EXPECT_FALSE(progress->report->classificationTrusted);
    const auto fetched = fixture.scanner.requests(ScannerPeer::artifactRoute);
    // Eight requests and not nine, although none of the eight brought any data. The budget is thus
    // charged with the sizes the report declares, not with the bytes received.
    ASSERT_EQ(fetched.size(), 8u);
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        EXPECT_EQ(fetched[i].http.rawPath, std::string("/v1/jobs/") + test::fixtureJobID + "/artifacts/" + ids[i]);
    }
}

TEST(FlightCheckResult, ScreenshotsAreFetchedOneByOneAndOpened) {
    Fixture fixture;
    // The two images differ in format and in size, so a mix-up of the two would show in the checks
    // below.
    const std::string png = test::pngImage(64, 48);
    const std::string jpeg = test::jpegImage(32, 24);
    fixture.serveScreenshots({{png, "image/png"}, {jpeg, "image/jpeg"}});
    fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
    const auto trustedAlone = fixture.sealed.openPayload();
    const auto progress = fixture.poll();
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_TRUE(progress->artifactFailures.empty());
    ASSERT_EQ(progress->artifacts.size(), 2u);
    // The data is the image itself again, with the envelope opened and the encoding undone.
    EXPECT_EQ(progress->artifacts[0].data, png);
    // Width and height are checked against the sizes the images were made with above, 64 × 48 and
    // 32 × 24.
    EXPECT_EQ(progress->artifacts[0].pixelWidth, 64);
    EXPECT_EQ(progress->artifacts[0].pixelHeight, 48);
    EXPECT_EQ(progress->artifacts[1].descriptor.mediaType, "image/jpeg");
    EXPECT_EQ(progress->artifacts[1].pixelWidth, 32);
    ASSERT_TRUE(progress->report);
    // The flag holds here because every screenshot was opened; when they are not served, the same
    // report loses it.
    EXPECT_TRUE(progress->report->classificationTrusted);
    const auto fetched = fixture.scanner.requests(ScannerPeer::artifactRoute);
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].http.method, "GET");
    EXPECT_EQ(fetched[1].http.rawPath, std::string("/v1/jobs/") + test::fixtureJobID + "/artifacts/" + screenshotIDs[1]);
}

TEST(FlightCheckResult, ABadScreenshotIsListedAndClearsTheTrustedFlag) {
    using Bend = std::function<std::string(test::SealedEnvelope&, const test::ReportSealer&)>;
    // The first group alters the envelope and the second the image. 4096 × 977 makes 4001792
    // pixels, just over four million, while 4097 × 1 has few pixels and fails on its width. A PNG
    // declared as JPEG and an animated PNG are refused too, as are two bytes that are only a JPEG
    // start marker.
    const struct {
        const char* name;
        std::string second;
        std::string secondType;
        Bend bend;
    } cases[] = {
        {"fine", test::jpegImage(16, 16), "image/jpeg", {}},
        {"otherArtifactID", test::jpegImage(16, 16), "image/jpeg",
         [](test::SealedEnvelope& e, const test::ReportSealer&) {
             // The second path now delivers an envelope bearing the first screenshot's ID. That ID
             // does belong to this job, so it is not enough for it to be known; it has to be the
             // one requested.
             e.setText("artifact_id", screenshotIDs[0]);
             return e.body();
         }},
        {"idOf15Bytes", test::jpegImage(16, 16), "image/jpeg",
         [](test::SealedEnvelope& e, const test::ReportSealer&) {
             // Screenshot IDs are 16 bytes long; this one is well-formed base64url but a byte
             // short.
             e.setText("artifact_id", test::peerBase64URL(std::string(15, 'x')));
             return e.body();
         }},
        {"membersOutOfOrder", test::jpegImage(16, 16), "image/jpeg",
         [](test::SealedEnvelope& e, const test::ReportSealer&) {
             // The members keep their names and values and only two places are exchanged, so the
             // envelope's order is itself part of its form.
             std::swap(e.members[3], e.members[4]);
             return e.body();
         }},
        {"reportLabels", test::jpegImage(16, 16), "image/jpeg",
         // Signed under the report's labels by the right key.
         [](test::SealedEnvelope& e, const test::ReportSealer& sealer) {
             // A default recipe carries the report's labels. A signature made for a report must
             // not pass for a screenshot, even from the same key.
             sealer.resign(e, test::SealRecipe{});
             return e.body();
         }},
        {"over8MiB", test::jpegImage(16, 16), "image/jpeg",
         [](test::SealedEnvelope& e, const test::ReportSealer&) {
             std::string body = e.body();
             // Fills the body up to 8388609 bytes, one more than 8 × 1048576. The added spaces
             // leave the JSON valid, so only the size can be the reason for refusal.
             body.append(8388609 - body.size(), ' ');
             return body;
         }},
        {"pngLabelledJPEG", test::pngImage(16, 16), "image/jpeg", {}},
        {"animatedPNG", test::animatedPNG(16, 16), "image/png", {}},
        {"tooManyPixels", test::pngImage(4096, 977), "image/png", {}},
        {"tooWide", test::pngImage(4097, 1), "image/png", {}},
        {"twoByteJPEG", std::string("\xFF\xD8", 2), "image/jpeg", {}},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        // The 20 × 10 PNG is always good, and its width of 20 is how the surviving screenshot is
        // recognised below.
        fixture.serveScreenshots({{test::pngImage(20, 10), "image/png"}, {c.second, c.secondType}}, c.bend);
        fixture.answer(ScannerPeer::statusRoute, 200, statusText("complete"));
        const auto progress = fixture.poll();
        // A bad screenshot does not fail the poll. The caller still gets the report, with the
        // failure listed beside it.
        ASSERT_TRUE(progress.succeeded()) << c.name << " " << static_cast<int>(progress.failure());
        ASSERT_TRUE(progress->report) << c.name;
        EXPECT_EQ(fixture.count(ScannerPeer::artifactRoute), 2u) << c.name;
        ASSERT_FALSE(progress->artifacts.empty()) << c.name;
        EXPECT_EQ(progress->artifacts[0].pixelWidth, 20) << c.name;
        // The case without any change has to pass completely; this shows that the other cases fail
        // because of what they change and not because of how the screenshots are served.
        if (std::string_view(c.name) == "fine") {
            EXPECT_TRUE(progress->artifactFailures.empty());
            EXPECT_TRUE(progress->report->classificationTrusted);
            continue;
        }
        EXPECT_EQ(progress->artifacts.size(), 1u) << c.name;
        EXPECT_EQ(progress->artifactFailures, std::vector<std::string>{screenshotIDs[1]}) << c.name;
        // One failed screenshot is enough to clear the flag, even though the report itself was
        // verified and the other image opened.
        EXPECT_FALSE(progress->report->classificationTrusted) << c.name;
        // The job is closed as usual, so a screenshot that failed is not fetched again by a later
        // poll.
        EXPECT_EQ(fixture.count(ScannerPeer::deleteRoute), 1u) << c.name;
    }
}

}  // namespace
}  // namespace gw
