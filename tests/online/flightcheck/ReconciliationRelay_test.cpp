// The reconciliation relay: a receipt from the scanner passed on to the site, its confirmation read
// strictly and reduced to true or false.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

using test::Reply;
using test::ScannerPeer;
using test::SitePeer;

// Lower case matters: the site's confirmation has to give the reservation in this form, and an
// upper-case spelling of it is refused below.
const std::string reservation = "6f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f";

// Joins a site and a scanner through one client. A receipt made at the scanner is registered at
// the site, relayed by the client, and judged by the site's answer. The peers must stay declared
// before the client, because its initializer already uses both of them.
struct Fixture {
    SitePeer site;
    ScannerPeer scanner;
    std::unique_ptr<FlightCheckClient> client = std::make_unique<FlightCheckClient>(
        test::usableFlightCheckConfiguration(site, scanner), site.clientSession(), scanner.clientSession(),
        [] { return true; });
    std::string receipt(const std::string& disposition = "not_admitted") {
        std::string made = scanner.makeReceipt(reservation, disposition);
        // The site confirms only receipts it has been told about, so making one at the scanner is
        // not enough. Registration also gives it the reservation and disposition to repeat in its
        // answer.
        site.registerReceipt(made, {reservation, disposition});
        return made;
    }
    // Both expectations are optional. One left empty is not compared, but the answer must still be
    // well formed.
    bool relay(const std::string& receipt, std::optional<std::string> id = {}, std::optional<std::string> disposition = {}) {
        return FlightCheckClientProbe::relay(*client, receipt, std::move(id), std::move(disposition));
    }
    // Replaces the site's own handling, so the outcome then depends on the given status and body
    // and no longer on what was registered.
    void answer(int status, const std::string& body) {
        site.replaceAnswer(SitePeer::reconcileRoute, [status, body](const SitePeer::Request&) { return Reply::json(status, body); });
    }
};

TEST(ReconciliationRelay, AConfirmedReceiptAnswersTrue) {
    Fixture fixture;
    const std::string receipt = fixture.receipt();
    EXPECT_TRUE(fixture.relay(receipt, reservation, "not_admitted"));
    // Sent again, the site answers "replayed": still a confirmation.
    EXPECT_TRUE(fixture.relay(receipt, reservation, "not_admitted"));

    const auto requests = fixture.site.requests(SitePeer::reconcileRoute);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].http.method, "POST");
    EXPECT_EQ(requests[0].http.rawPath, "/api/v1/deep-inspection/reconcile");
    // The body is compared as exact text: one key, no spaces, and the receipt passed on unchanged.
    EXPECT_EQ(requests[0].http.body, R"({"receipt":")" + receipt + R"("})");
    EXPECT_EQ(requests[0].http.header("Accept"), "application/json");
    EXPECT_EQ(requests[0].http.header("Content-Type"), "application/json");
    // No request proof goes to the site.
    for (const auto& [name, value] : requests[0].http.headers) {
        EXPECT_EQ(std::string(name).find("Deep-Inspection"), std::string::npos) << name;
    }
}

TEST(ReconciliationRelay, ReceiptsOutOfFormAreNeverSent) {
    Fixture fixture;
    const std::string good = fixture.receipt();
    // Marks the end of the first of the receipt's three parts, so a case can replace or remove one
    // part and keep the rest genuine.
    const std::string::size_type dot = good.find('.');
    // A receipt is three non-empty base64url parts joined by dots. Plus and slash belong to the
    // ordinary base64 alphabet and padding is not allowed. The empty part is made by joining the
    // first part to the text from the second dot on, giving two dots in a row. The long one is 10
    // + 16375 = 16385 characters, one more than 16384, and otherwise well formed.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"twoParts", good.substr(0, good.rfind('.'))},
        {"fourParts", good + ".QUFB"},
        {"emptyPart", good.substr(0, dot) + "." + good.substr(good.find('.', dot + 1))},
        {"padding", good + "="},
        {"plus", "QU+B." + good.substr(dot + 1)},
        {"slash", "QU/B." + good.substr(dot + 1)},
        {"tooLong", "QUFB.QUFB." + std::string(16375, 'A')},
        {"empty", ""},
    };
    for (const auto& [name, receipt] : cases) {
        EXPECT_FALSE(fixture.relay(receipt)) << name;
    }
    // Counts requests to the site as a whole, so the client refused these on its own and did not
    // merely pass on a refusal.
    EXPECT_EQ(fixture.site.requestCount(), 0u);
}

TEST(ReconciliationRelay, TheAnswerDecides) {
    const std::string ok = R"({"ok":true,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":false})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool expected;
    };
    // Only status 200 with exactly these four keys, each of the right type, confirms. Both values
    // of `replayed` are fine, but text in its place is not, and `ok` must be the boolean true. No
    // expectations are passed here, so the upper-case reservation and the disposition "lost" fail
    // on their form alone. The last body is valid JSON followed by 65536 spaces, which fails on
    // size.
    const std::vector<Case> cases = {
        {"confirmed", 200, ok, true},
        {"replayedTrue", 200, R"({"ok":true,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":true})", true},
        {"replayedAsText", 200, R"({"ok":true,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":"true"})", false},
        {"notOk", 200, R"({"ok":false,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":false})", false},
        {"okAsNumber", 200, R"({"ok":1,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":false})", false},
        {"upperCaseReservation", 200, R"({"ok":true,"reservation_id":"6F1C1C1E-7A4B-4C2D-9E3F-0A1B2C3D4E5F","disposition":"not_admitted","replayed":false})", false},
        {"otherDisposition", 200, R"({"ok":true,"reservation_id":")" + reservation + R"(","disposition":"lost","replayed":false})", false},
        {"missingReplayed", 200, R"({"ok":true,"reservation_id":")" + reservation + R"(","disposition":"not_admitted"})", false},
        {"extraKey", 200, R"({"ok":true,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":false,"x":1})", false},
        {"duplicateKey", 200, R"({"ok":true,"ok":true,"reservation_id":")" + reservation + R"(","disposition":"not_admitted","replayed":false})", false},
        {"created", 201, ok, false},
        {"noContent", 204, "", false},
        {"siteError", 404, R"({"error":"unknown_receipt","message":"No."})", false},
        {"tooLong", 200, ok + std::string(65536, ' '), false},
    };
    Fixture fixture;
    const std::string receipt = fixture.receipt();
    // One receipt serves for all cases, since the replaced answer does not look at it and a false
    // result does not stop the client from sending it again.
    for (const Case& c : cases) {
        fixture.answer(c.status, c.body);
        EXPECT_EQ(fixture.relay(receipt), c.expected) << c.name;
    }
}

TEST(ReconciliationRelay, ExpectationsMustMatchExactly) {
    Fixture fixture;
    const std::string receipt = fixture.receipt("accepted_never_contacted");
    // The site's genuine answer is used here. With no expectation it is enough, and adding the
    // right reservation changes nothing.
    EXPECT_TRUE(fixture.relay(receipt));
    EXPECT_TRUE(fixture.relay(receipt, reservation));
    // The reservation is right and only the disposition differs. The next line has it the other
    // way round, with a reservation that differs in its first character.
    EXPECT_FALSE(fixture.relay(receipt, reservation, "not_admitted"));
    EXPECT_FALSE(fixture.relay(receipt, "0f1c1c1e-7a4b-4c2d-9e3f-0a1b2c3d4e5f"));
}

TEST(ReconciliationRelay, UnknownReceiptOrStoppedClientAnswersFalse) {
    Fixture fixture;
    EXPECT_FALSE(fixture.relay(fixture.scanner.makeReceipt(reservation, "not_admitted")));  // never registered
    // A well-formed receipt is sent even if the site turns out not to know it, so this false comes
    // from the site's answer.
    EXPECT_EQ(fixture.site.requests(SitePeer::reconcileRoute).size(), 1u);
    // This receipt is registered and would be confirmed, which leaves the stopped client as the
    // only reason for the false below.
    const std::string receipt = fixture.receipt();
    stopAndWait(*fixture.client);
    EXPECT_FALSE(fixture.relay(receipt));
    // Still one request: after stopping, the client answers false without contacting the site.
    EXPECT_EQ(fixture.site.requests(SitePeer::reconcileRoute).size(), 1u);
}

}  // namespace
}  // namespace gw
