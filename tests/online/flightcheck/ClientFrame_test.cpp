// The Flight Check client's frame: entry gates, the one HTTP exchange and its failures, the error
// bodies of both services, the scanner-failure mapping and the final, bounded stop.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <atomic>
#include <future>
#include <iostream>
#include <chrono>
#include <string>
#include <vector>

#include "online/flightcheck/ErrorBodies.h"
#include "online/flightcheck/Exchange.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::Reply;
using test::ScannerPeer;
using test::SitePeer;

// Member order matters: `configuration` is built from `site` and `scanner`, so both peers have to
// be declared, and thus constructed, before it. A client should be created after its `Peers` and
// go away before them, as the tests do by declaring it later.
struct Peers {
    SitePeer site;
    ScannerPeer scanner;
    FlightCheckConfiguration configuration = test::usableFlightCheckConfiguration(site, scanner);
    // The offer names the scanner's own origin and signing key ID, which is what lets an
    // availability call succeed without further setup.
    Peers() { site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID())); }

    // The default policy allows everything, so a test passes one just to study refusals. A test
    // that needs another configuration changes the field before calling this, since the client is
    // built from it here.
    std::unique_ptr<FlightCheckClient> client(FlightCheckClient::Policy policy = [] { return true; }) {
        return std::make_unique<FlightCheckClient>(configuration, site.clientSession(), scanner.clientSession(),
                                                   std::move(policy));
    }
};

// Turns the asynchronous call into a blocking one: `outcomeOf` runs the event loop until the
// completion arrives. Call it on the test's main thread.
FlightCheck::Outcome<FlightCheck::Availability> availabilityOf(FlightCheckClient& client) {
    return outcomeOf<FlightCheck::Availability>([&](auto completion) { client.availability(std::move(completion)); });
}

// The baseline for the refusals below: with nothing altered the call succeeds, so a failure
// elsewhere comes from what that test changed.
TEST(FlightCheckClientFrame, UsableTestConfiguration) {
    Peers peers;
    EXPECT_TRUE(peers.configuration.isUsable());
    EXPECT_TRUE(availabilityOf(*peers.client()).succeeded());
}

// --- Entry gates ---------------------------------------------------------------------------

TEST(FlightCheckClientFrame, GatesRefuseInOrderBeforeSending) {
    // Each case also leaves the later gates closed, so the expected failure shows which gate is
    // asked first. With `stoppedFirst` the configuration and the policy would refuse too, yet the
    // answer must be `serviceUnavailable`; in `thenPolicy` just the policy is left to refuse.
    struct Case {
        const char* name;
        bool stopped;
        bool usable;
        bool policy;
        Failure expected;
    };
    const std::vector<Case> cases = {
        {"stoppedFirst", true, false, false, Failure::serviceUnavailable},
        {"thenConfiguration", false, false, false, Failure::notConfigured},
        {"thenPolicy", false, true, false, Failure::disabledByPolicy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peers peers;
        // Has to happen before `peers.client` below, which hands the configuration to the client.
        if (!c.usable) peers.configuration.customerSurfaceEnabled = false;
        auto client = peers.client([policy = c.policy] { return policy; });
        if (c.stopped) stopAndWait(*client);
        EXPECT_EQ(availabilityOf(*client).failure(), c.expected);
        // A made-up session with no job behind it. That is enough here, because the gates must
        // answer before the client has any use for it.
        const FlightCheck::Session session{QUuid::createUuid(), "AAAAAAAAAAAAAAAAAAAAAA", "digest"};
        EXPECT_EQ(outcomeOf<FlightCheck::Progress>([&](auto done) { client->poll(session, std::move(done)); }).failure(),
                  c.expected);
        EXPECT_EQ(outcomeOf<FlightCheck::Progress>([&](auto done) { client->cancel(session, std::move(done)); }).failure(),
                  c.expected);
        // An empty `Availability` would be no basis for a real submission; the failure must still
        // be that of the gate, not one about the argument.
        EXPECT_EQ(outcomeOf<FlightCheck::Session>([&](auto done) {
                      client->submit("https://example.com/", FlightCheck::Availability{}, std::move(done));
                  }).failure(),
                  c.expected);
        // Counted after all four operations, so a single request from any of them fails the case.
        EXPECT_EQ(peers.site.requestCount(), 0u);
    }
}

TEST(FlightCheckClientFrame, PolicyIsAskedAfreshOnEveryCall) {
    Peers peers;
    // Atomic, so the policy may read the flag on another thread than the one that flips it here.
    std::atomic<bool> allowed{true};
    auto client = peers.client([&] { return allowed.load(); });
    EXPECT_TRUE(availabilityOf(*client).succeeded());
    allowed = false;
    EXPECT_EQ(availabilityOf(*client).failure(), Failure::disabledByPolicy);
    allowed = true;
    EXPECT_TRUE(availabilityOf(*client).succeeded());
    // Three calls but two requests: the middle one was refused before anything was sent. It also
    // shows that a refusal is not remembered once the policy allows again.
    EXPECT_EQ(peers.site.requests(SitePeer::flightCheckAvailabilityRoute).size(), 2u);
}

TEST(FlightCheckClientFrame, PolicyTurningWhileTheBodyIsBuiltSendsNothing) {
    Peers peers;
    // The count drives the answer: the first question makes it 1 and is allowed, the second makes
    // it 2 and is refused.
    std::atomic<int> asked{0};
    // Allowed at the gate, forbidden when asked again just before sending.
    auto client = peers.client([&] { return ++asked == 1; });
    EXPECT_EQ(availabilityOf(*client).failure(), Failure::disabledByPolicy);
    // Exactly two questions for one call. Dropping the second would let a request out after
    // permission was withdrawn; adding a third would change what this counting policy tests.
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(peers.site.requestCount(), 0u);
}

TEST(FlightCheckClientFrame, ForgetNeverFails) {
    Peers peers;
    // A refusing policy, under which the other operations fail. `forget` has no outcome to carry a
    // refusal, so its completion must arrive regardless, even for a session the client does not
    // know.
    auto client = peers.client([] { return false; });
    std::optional<bool> forgotten;
    client->forget(FlightCheck::Session{}, [&] { forgotten = true; });
    EXPECT_TRUE(waitFor(forgotten).has_value());
}

// --- The exchange --------------------------------------------------------------------------

TEST(FlightCheckClientFrame, AcceptAlwaysContentTypeOnlyWithABody) {
    test::LoopbackHTTPSServer server;
    server.handle("GET", "/plain", Reply::json(200, "{}"));
    server.handle("POST", "/plain", Reply::json(200, "{}"));
    // The exchange is tested without a client: the session gets this server's CA, so the TLS
    // handshake succeeds, and a delegate that declines redirects.
    NetworkSession session(12s, 25s, SecureNetwork::noRedirectDelegate(), server.caPEM());

    // An absent body is `std::nullopt`, which differs from an empty string: it is what keeps
    // `Content-Type` off the request. The last argument is the largest answer accepted, in bytes.
    ASSERT_TRUE(FlightCheckExchange::send("GET", server.url("/plain"), std::nullopt, {}, session, 4096));
    ASSERT_TRUE(FlightCheckExchange::send("POST", server.url("/plain"), std::string("{}"), {{"X-Extra", "1"}}, session, 4096));
    const auto requests = server.requests();
    // Must stop the test on a mismatch, as the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_FALSE(requests[0].header("Content-Type"));
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // Headers given by the caller are added to the standard ones and do not replace them.
    EXPECT_EQ(requests[1].header("X-Extra"), "1");
    EXPECT_EQ(requests[1].body, "{}");
}

TEST(FlightCheckClientFrame, StatusesAreHandedOnAndRedirectsNotFollowed) {
    test::LoopbackHTTPSServer server;
    server.handle("GET", "/broken", Reply::json(500, "{\"oops\":1}"));
    server.handle("GET", "/moved", Reply::redirect(302, "/elsewhere"));
    // The redirect target exists and answers 200, so a followed redirect would show up as a wrong
    // status and a third request instead of failing for some unrelated reason.
    server.handle("GET", "/elsewhere", Reply::json(200, "{}"));
    NetworkSession session(12s, 25s, SecureNetwork::noRedirectDelegate(), server.caPEM());

    // For the exchange a 500 is a success: an answer came back whole. Judging the status and
    // reading the body is left to the caller.
    const auto broken = FlightCheckExchange::send("GET", server.url("/broken"), std::nullopt, {}, session, 4096);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500);
    EXPECT_EQ(broken->body, "{\"oops\":1}");
    const auto moved = FlightCheckExchange::send("GET", server.url("/moved"), std::nullopt, {}, session, 4096);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    // One request for `/broken` and one for `/moved`; a visit to `/elsewhere` would make three.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(FlightCheckClientFrame, AnswersOverTheLimitAreUnavailable) {
    test::LoopbackHTTPSServer server;
    // The limit is inclusive: 65536 bytes pass a limit of 65536, and 65537 are refused. Both sides
    // of the edge are tested to catch an off-by-one.
    server.handle("GET", "/exact", Reply::json(200, std::string(65536, ' ')));
    server.handle("GET", "/over", Reply::json(200, std::string(65537, ' ')));
    // A chunked reply does not announce its length, so a check of `Content-Length` alone would
    // miss this one. The limit has to hold against the bytes as they arrive.
    Reply chunked = Reply::json(200, std::string(65537, ' '));
    chunked.chunked = true;
    server.handle("GET", "/chunked", chunked);
    NetworkSession session(12s, 25s, SecureNetwork::noRedirectDelegate(), server.caPEM());

    const auto exact = FlightCheckExchange::send("GET", server.url("/exact"), std::nullopt, {}, session, 65536);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->body.size(), 65536u);
    EXPECT_EQ(FlightCheckExchange::send("GET", server.url("/over"), std::nullopt, {}, session, 65536).failure(),
              Failure::serviceUnavailable);
    EXPECT_EQ(FlightCheckExchange::send("GET", server.url("/chunked"), std::nullopt, {}, session, 65536).failure(),
              Failure::serviceUnavailable);
}

TEST(FlightCheckClientFrame, TimeOutIsUnavailable) {
    test::LoopbackHTTPSServer server;
    Reply silent = Reply::json(200, "{}");
    // Stalls before the first byte of the answer, so the client sees an accepted request followed
    // by silence.
    silent.stallAfter = 0;
    silent.stallFor = 10s;
    server.handle("GET", "/silent", silent);
    // Both times are far below the ten-second stall, so the session gives up long before the
    // server would answer.
    NetworkSession session(300ms, 2s, SecureNetwork::noRedirectDelegate(), server.caPEM());
    EXPECT_EQ(FlightCheckExchange::send("GET", server.url("/silent"), std::nullopt, {}, session, 4096).failure(),
              Failure::serviceUnavailable);
    // The client has given up, but the server may still be within its stall, so it is stopped
    // explicitly before the locals go away.
    server.stop();
}

TEST(FlightCheckClientFrame, UnknownCertificateAuthorityIsUnavailableAndSendsNoBody) {
    Peers peers;
    test::LoopbackHTTPSServer stranger;  // a CA of its own, which the client does not trust
    // The site session is given the stranger's CA in place of the site's, so the certificate the
    // site presents cannot be verified. The scanner session is left as usual, which confines the
    // failure to the site.
    auto client = std::make_unique<FlightCheckClient>(
        peers.configuration, std::make_shared<NetworkSession>(12s, 25s, SecureNetwork::noRedirectDelegate(), stranger.caPEM()),
        peers.scanner.clientSession(), [] { return true; });
    EXPECT_EQ(availabilityOf(*client).failure(), Failure::serviceUnavailable);
    // Verification fails during the TLS handshake, before any HTTP is sent, so the site sees
    // neither the request nor a body.
    EXPECT_EQ(peers.site.requestCount(), 0u);
}

TEST(FlightCheckClientFrame, TransportErrorsMapAsConnectivityOrMisunderstanding) {
    // Failing to reach the peer or to finish in time counts as unavailable, and so do an oversized
    // answer and a plain POSIX error. Cancellation, a malformed response and a redirect loop count
    // as not understood. `StopIsNotHeldByAStallingPeer` relies on the row for `cancelled`.
    const std::vector<std::pair<Error, Failure>> cases = {
        {URLError::make(URLError::timedOut), Failure::serviceUnavailable},
        {URLError::make(URLError::networkConnectionLost), Failure::serviceUnavailable},
        {URLError::make(URLError::cannotConnectToHost), Failure::serviceUnavailable},
        {URLError::make(URLError::cannotFindHost), Failure::serviceUnavailable},
        {URLError::make(-1006), Failure::serviceUnavailable},
        {URLError::make(URLError::notConnectedToInternet), Failure::serviceUnavailable},
        {URLError::make(-1008), Failure::serviceUnavailable},
        {URLError::make(URLError::secureConnectionFailed), Failure::serviceUnavailable},
        {URLError::make(URLError::serverCertificateUntrusted), Failure::serviceUnavailable},
        {URLError::make(URLError::cancelled), Failure::responseNotUnderstood},
        {URLError::make(URLError::badServerResponse), Failure::responseNotUnderstood},
        {URLError::make(URLError::httpTooManyRedirects), Failure::responseNotUnderstood},
        {SecureNetworkError::responseTooLarge(), Failure::serviceUnavailable},
        {Error::posix(5), Failure::serviceUnavailable},
    };
    // The mapping is called directly, so errors that are hard to provoke over a socket are covered
    // too.
    for (const auto& [error, failure] : cases) {
        EXPECT_EQ(FlightCheckExchange::failureForTransportError(error), failure) << error.domain << " " << error.code;
    }
}

// --- Error bodies --------------------------------------------------------------------------

TEST(FlightCheckClientFrame, ScannerErrorBodiesAreReadStrictly) {
    ScannerPeer scanner;
    const std::string receipt = scanner.makeReceipt("6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f", "not_admitted");
    // Wraps an error object in an otherwise valid envelope, so that a refused case built with it
    // is wrong in the error object alone.
    const auto body = [](const std::string& error) { return R"({"contract":"deep_inspection.v1","error":)" + error + "}"; };

    const auto plain = FlightCheckErrorBodies::parseScannerError(ScannerPeer::errorReply(404, "not_found").body);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->code, "not_found");
    EXPECT_FALSE(plain->reconciliationReceipt);
    // The receipt comes through unchanged although `x` is no known code. Parsing checks the form
    // of a code; its meaning is looked up later by `failureForScannerCode`.
    const auto carried = FlightCheckErrorBodies::parseScannerError(ScannerPeer::errorReply(409, "x", receipt).body);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->reconciliationReceipt, receipt);

    // Mostly one defect per case, so the name printed on failure points at the rule that was lost.
    // `\n` stands in a raw string and is therefore a valid JSON escape: the text parses, and it is
    // the decoded line feed that is refused. A null receipt is an error, not the same as none. In
    // `tooLong` the padding is legal JSON whitespace, leaving size as the sole reason.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"extraTopLevelKey", R"({"contract":"deep_inspection.v1","error":{"code":"a","message":"m"},"x":1})"},
        {"otherContract", R"({"contract":"deep_inspection.v2","error":{"code":"a","message":"m"}})"},
        {"extraErrorKey", body(R"({"code":"a","message":"m","detail":"d"})")},
        {"noMessage", body(R"({"code":"a"})")},
        {"codeNotToken", body(R"({"code":"a b","message":"m"})")},
        {"codeNumber", body(R"({"code":5,"message":"m"})")},
        {"messageWithLineFeed", body(R"({"code":"a","message":"m\nn"})")},
        {"messageTooLong", body(R"({"code":"a","message":")" + std::string(1025, 'm') + "\"}")},
        {"receiptTwoParts", body(R"({"code":"a","message":"m","reconciliation_receipt":"YWJj.ZGVm"})")},
        {"receiptNotText", body(R"({"code":"a","message":"m","reconciliation_receipt":null})")},
        {"duplicateKey", R"({"contract":"deep_inspection.v1","contract":"deep_inspection.v1","error":{"code":"a","message":"m"}})"},
        {"array", "[]"},
        {"tooLong", body(R"({"code":"a","message":"m"})") + std::string(65536, ' ')},
    };
    for (const auto& [name, text] : refused) EXPECT_FALSE(FlightCheckErrorBodies::parseScannerError(text)) << name;
}

TEST(FlightCheckClientFrame, SiteErrorBodiesAnswerTheirCode) {
    // Just the code is returned; the message must be present and well formed but is not handed on.
    EXPECT_EQ(FlightCheckErrorBodies::parseSiteErrorCode(SitePeer::errorReply(409, "reservation_outstanding", "Busy.").body),
              "reservation_outstanding");
    const std::vector<std::string> refused = {
        R"({"error":"a"})",
        R"({"error":"a","message":"m","extra":1})",
        R"({"error":"a b","message":"m"})",
        R"({"error":"a","message":""})",
        R"({"error":"a","message":"\u200b"})",
        R"("a")",
        R"({"error":"a","message":"m"} x)",
    };
    for (const std::string& text : refused) EXPECT_FALSE(FlightCheckErrorBodies::parseSiteErrorCode(text)) << text;
}

TEST(FlightCheckClientFrame, ReceiptForm) {
    EXPECT_TRUE(FlightCheckErrorBodies::isReceiptForm("YWJj.ZGVm.Z2hp"));
    // The shortest parts: two characters carry one byte, and no padding is written.
    EXPECT_TRUE(FlightCheckErrorBodies::isReceiptForm("QQ.Qg.Qw"));
    // The refusals cover a wrong number of parts, empty parts, padding, `+` and `/` from the other
    // base64 alphabet, and bytes outside ASCII. `Q` fails because one character holds 6 bits, less
    // than a byte. `QR` fails although `QQ` passes: R has index 17, binary 010001, and its low
    // four bits are left over and must be zero.
    for (const std::string text : {"", "YWJj.ZGVm", "YWJj.ZGVm.Z2hp.amts", "YWJj..Z2hp", "YWJj.ZGVm.Z2hp.",
                                   "YWJj.ZGV=.Z2hp", "YW+j.ZGVm.Z2hp", "YW/j.ZGVm.Z2hp", "QR.Qg.Qw", "Q.Qg.Qw",
                                   "YWJj.ZGVm.Z2h\xc3\xa9"}) {
        EXPECT_FALSE(FlightCheckErrorBodies::isReceiptForm(text)) << text;
    }
    // All "A": every length but 4k + 1 is canonical, so only the size decides.
    const std::string longest = "QUFB.QUFB." + std::string(16374, 'A');
    // The two short parts and their dots take 10 characters, and 10 + 16374 = 16384, the largest
    // size accepted. 16374 is 4 × 4093 + 2, a valid length for a part.
    ASSERT_EQ(longest.size(), 16384u);
    EXPECT_TRUE(FlightCheckErrorBodies::isReceiptForm(longest));
    const std::string tooLong = "QUFB.QUFB." + std::string(16375, 'A');
    // One character more. The last part is now 4 × 4093 + 3 long, still a valid length, so the
    // refusal is due to the total size.
    ASSERT_EQ(tooLong.size(), 16385u);
    EXPECT_FALSE(FlightCheckErrorBodies::isReceiptForm(tooLong));
}

TEST(FlightCheckClientFrame, ScannerCodesMapToFailures) {
    // Several codes share one failure. An unknown code gives no value instead of a default, which
    // leaves the choice to the caller's fallback, as the next test shows.
    const std::vector<std::pair<const char*, std::optional<Failure>>> cases = {
        {"invalid_proof", Failure::proofRejected},
        {"result_pending", Failure::serviceUnavailable},
        {"evidence_expired", Failure::reportCouldNotBeVerified},
        {"artifact_not_found", Failure::reportCouldNotBeVerified},
        {"not_found", Failure::reportCouldNotBeVerified},
        {"invalid_request", Failure::responseNotUnderstood},
        {"admission_blocked", Failure::capacityUnavailable},
        {"capacity_unavailable", Failure::capacityUnavailable},
        {"budget_unavailable", Failure::capacityUnavailable},
        {"something_new", std::nullopt},
    };
    for (const auto& [code, failure] : cases) EXPECT_EQ(FlightCheckErrorBodies::failureForScannerCode(code), failure) << code;
}

TEST(FlightCheckClientFrame, ScannerFailureRelaysAReceiptFirst) {
    Peers peers;
    const std::string reservation = "6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f";
    const std::string receipt = peers.scanner.makeReceipt(reservation, "accepted_never_contacted");
    // Registered before the client can relay it, with the same reservation and disposition the
    // receipt was made from.
    peers.site.registerReceipt(receipt, {reservation, "accepted_never_contacted"});
    auto client = peers.client();

    // The fallback passed in is `serviceUnavailable`, but the body carries a known code, and that
    // takes precedence.
    EXPECT_EQ(FlightCheckClientProbe::scannerFailure(*client, ScannerPeer::errorReply(404, "not_found", receipt).body,
                                                     Failure::serviceUnavailable, true),
              Failure::reportCouldNotBeVerified);
    // Read as soon as the failure is known: the relay has to be finished by then, not merely
    // started.
    const auto relayed = peers.site.requests(SitePeer::reconcileRoute);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].json->value("receipt").toString().toStdString(), receipt);

    // Relaying off, an unknown code, a body that is no scanner error: nothing more is sent.
    EXPECT_EQ(FlightCheckClientProbe::scannerFailure(*client, ScannerPeer::errorReply(404, "not_found", receipt).body,
                                                     Failure::serviceUnavailable, false),
              Failure::reportCouldNotBeVerified);
    // The body is well formed but its code has no mapping, so the fallback decides. It differs
    // from the fallback of the calls around it to show that it is really passed through.
    EXPECT_EQ(FlightCheckClientProbe::scannerFailure(*client, ScannerPeer::errorReply(500, "brand_new").body,
                                                     Failure::scannerRejected, true),
              Failure::scannerRejected);
    // The receipt in this body is genuine, yet the extra key makes the whole body unacceptable.
    // Nothing may be picked out of it, so no relay happens and the fallback is returned.
    const std::string extraKey = R"({"contract":"deep_inspection.v1","error":{"code":"not_found","message":"m","reconciliation_receipt":")" +
                                 receipt + R"(","x":1}})";
    EXPECT_EQ(FlightCheckClientProbe::scannerFailure(*client, extraKey, Failure::serviceUnavailable, true),
              Failure::serviceUnavailable);
    // Still the one request from the first call; the three calls after it added none.
    EXPECT_EQ(peers.site.requests(SitePeer::reconcileRoute).size(), 1u);
}

// --- Stop ----------------------------------------------------------------------------------

TEST(FlightCheckClientFrame, StopIsFinal) {
    Peers peers;
    auto client = peers.client();
    stopAndWait(*client);
    EXPECT_TRUE(client->isStopped());
    stopAndWait(*client);  // a second stop does nothing
    EXPECT_EQ(availabilityOf(*client).failure(), Failure::serviceUnavailable);
    // The probe answers false for a refused relay and also when no answer comes, so the request
    // count below is what shows that nothing went out.
    EXPECT_FALSE(FlightCheckClientProbe::relay(*client, peers.scanner.makeReceipt("6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f", "not_admitted")));
    EXPECT_EQ(peers.site.requestCount(), 0u);
}

// A client nobody calls keeps no thread; the first call starts its worker, a stop too, and a
// client that never had one goes away without waiting.
TEST(FlightCheckClientFrame, TheWorkerStartsWithTheFirstCall) {
    Peers peers;
    auto idle = peers.client();
    EXPECT_FALSE(FlightCheckClientProbe::hasWorker(*idle));
    // Destroyed without a call or a stop, the case in which there is no thread to wait for.
    idle.reset();

    auto asked = peers.client();
    EXPECT_FALSE(FlightCheckClientProbe::hasWorker(*asked));
    EXPECT_TRUE(availabilityOf(*asked).succeeded());
    EXPECT_TRUE(FlightCheckClientProbe::hasWorker(*asked));

    auto stopped = peers.client();
    stopAndWait(*stopped);
    // This client was never asked anything, so the stop itself started the worker. `joinable`
    // stays true for a finished thread until it is joined; it tells that a worker was started, not
    // that it is still running.
    EXPECT_TRUE(FlightCheckClientProbe::hasWorker(*stopped));
    EXPECT_TRUE(stopped->isStopped());
}

TEST(FlightCheckClientFrame, StopIsNotHeldByAStallingPeer) {
    Peers peers;
    // Lets the server side tell the test that the request has arrived and is being held.
    std::promise<void> stalled;
    Reply slow = SitePeer::jsonReply(200, peers.site.availabilityObject());
    slow.stallAfter = 0;
    slow.stallFor = 60s;
    // `set_value` throws if called twice, hence the once flag. It sits behind a shared pointer
    // because the reply and its callback are copied, while a `std::once_flag` cannot be; the
    // copies have to share one flag.
    slow.onStall = [&, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] { stalled.set_value(); });  // a retried request stalls again
    };
    peers.site.replaceAnswer(SitePeer::flightCheckAvailabilityRoute, [slow](const SitePeer::Request&) { return slow; });
    auto client = peers.client();

    std::optional<FlightCheck::Outcome<FlightCheck::Availability>> inFlight;
    // The first call occupies the worker with the stalled exchange, so the second has to wait in
    // the queue behind it. The stop then meets one call of each kind.
    client->availability([&](auto outcome) { inFlight.emplace(std::move(outcome)); });
    std::optional<FlightCheck::Outcome<FlightCheck::Availability>> queued;
    client->availability([&](auto outcome) { queued.emplace(std::move(outcome)); });
    // Without this wait the stop could come before the request is sent, and the test would pass
    // without cancelling anything. Blocking the main thread is fine here, as no completion is
    // needed yet.
    ASSERT_EQ(stalled.get_future().wait_for(10s), std::future_status::ready);

    const auto started = std::chrono::steady_clock::now();
    stopAndWait(*client);
    const auto took = std::chrono::steady_clock::now() - started;
    // Two seconds leave room for a slow machine but are far below the 60-second stall, so a stop
    // that waited for the peer would fail.
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::cout << "[ measure ] stop with a stalled request in flight: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // Stopping must not swallow completions: both calls still get an answer, which may be
    // delivered after that of the stop.
    ASSERT_TRUE(waitFor(inFlight, 5s));
    EXPECT_EQ(inFlight->failure(), Failure::responseNotUnderstood);  // cancelled by the stop
    ASSERT_TRUE(waitFor(queued, 5s));
    // This call never reached the network, so it fails as a call to a stopped client does, unlike
    // the cancelled one above.
    EXPECT_EQ(queued->failure(), Failure::serviceUnavailable);
    // One request, from the first call; the queued one was dropped before sending.
    EXPECT_EQ(peers.site.requests(SitePeer::flightCheckAvailabilityRoute).size(), 1u);
    // The reply may still be stalling, and its callback refers to `stalled`, which is destroyed
    // before `peers`. Stopping the server here ends that use while both exist.
    peers.site.server().stop();
}

}  // namespace
}  // namespace gw
