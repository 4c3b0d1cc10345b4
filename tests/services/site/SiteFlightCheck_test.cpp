// The app's real Flight Check client against the real site: availability, then a submission whose
// grant the client's own verifier checks before the scanner (a peer) admits the job; then a
// receipt relayed to the site.
#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "online/flightcheck/Client.h"
#include "online/flightcheck/Deployment.h"
#include "services/common/ReconciliationReceipt.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"
#include "tests/support/ScannerPeer.h"

namespace gw {
namespace {

// Runs site and client together against a scanner peer, and judges the outcome by one number: the
// visits the site says are left today. The fixture builds the site's configuration and the
// client's from the same constants and keys, so that each side recognises what the other names.
// The first test goes through the client: availability, submission, then receipts for the
// reservation found in the grant. The second posts to the site directly, which lets it choose
// reservation ids and the issue times of receipts. Both start the site with startWithScanner
// before anything else, and their later steps depend on the state earlier ones left in it.
constexpr const char* manifestVersion = "pm-1.4.0";
constexpr const char* manifestDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* profileVersion = "profile-7";
constexpr const char* profileDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SiteFlightCheck : public test::SiteFixture {
protected:
    // Starts the site with the peer as its scanner. The receipt keys are public halves: the tests
    // hold the private half of "receipt-1" and so can sign receipts as the scanner would.
    void startWithScanner() {
        auto c = configuration();
        c["scanner"] = {{"origin", scanner_.origin()},
                        {"region", "eu-central"},
                        {"processor_manifest", {{"version", manifestVersion}, {"digest", manifestDigest}}},
                        {"profile", {{"version", profileVersion}, {"digest", profileDigest}}},
                        {"report_signing_key_id", scanner_.reportSigningKeyID()},
                        {"receipt_keys",
                         {{"receipt-1", test::base64URL(receiptKey_.publicKey())},
                          {scanner_.reportSigningKeyID(), test::base64URL(scanner_.reportPublicKey())}}}};
        // Two visits are enough to see the count fall and rise: 2, 1, 2 in the first test, and 0
        // after two reservations in the second.
        c["allowances"]["visits_per_day"] = 2;
        startSite(c);
    }
    // Builds the client's view of the same deployment. Origin, keys, manifest and profile must
    // agree with startWithScanner; the other entries are set here alone.
    FlightCheckConfiguration clientConfiguration() const {
        // Encodes 32 copies of one byte, so that each entry gets a well-formed digest told apart
        // by its letter.
        const auto digest = [](char fill) { return test::base64URL(std::string(32, fill)); };
        const nlohmann::json deployment = {
            {"scanner_origin", scanner_.origin()},
            {"grant_public_keys", {{grantKeyID, test::base64URL(grantKey_.publicKey())}}},
            {"report_public_keys", {{scanner_.reportSigningKeyID(), test::base64URL(scanner_.reportPublicKey())}}},
            {"processor_manifests", {{manifestVersion, manifestDigest}}},
            {"launch_profiles", {{profileVersion, profileDigest}}},
            {"stage_manifests", {{"stages-3", digest('s')}}},
            {"browser_images", {{"chromium-131.0", digest('b')}}},
            {"rulesets", {{"rules-2026.12", digest('r')}}},
            {"sanitizer_versions", {"raster-sanitizer-2.1"}},
            {"sanitizer_image_digests", {digest('z')}},
            {"customer_surface_enabled", true},
            {"staff_canary_surface_enabled", false},
        };
        const auto reading = FlightCheckDeployment::read(deployment.dump());
        // ASSERT_TRUE can't be used in a function that returns a value. A failed read is recorded
        // here, and the empty optional still goes on to production().
        EXPECT_TRUE(reading.deployment.has_value());
        return FlightCheckConfiguration::production(endpoint(), reading.deployment, build::productSiteURL);
    }

    test::ScannerPeer scanner_;
    // Signs the receipts of both tests; the site knows its public half as "receipt-1".
    FlightCheckCrypto::Ed25519PrivateKey receiptKey_ = test::newKey();
};

TEST_F(SiteFlightCheck, AvailabilityAndAGrantTheClientVerifies) {
    startWithScanner();
    const FlightCheckConfiguration configuration = clientConfiguration();
    ASSERT_TRUE(configuration.isUsable());
    FlightCheckClient client(configuration, session(), scanner_.clientSession(), [] { return true; });

    const auto availability = outcomeOf<FlightCheck::Availability>([&](auto done) { client.availability(std::move(done)); });
    ASSERT_TRUE(availability.succeeded()) << static_cast<int>(availability.failure());
    EXPECT_EQ(availability->reason, FlightCheck::AvailabilityReason::available);
    // Checked with ASSERT because the next line reads through the optional, which is undefined
    // when it is empty.
    ASSERT_TRUE(availability->allowance.has_value());
    EXPECT_EQ(availability->allowance->visitsDayRemaining, 2);

    // The submission takes the availability answered above, so that call has to succeed first.
    const auto submitted = outcomeOf<FlightCheck::Session>(
        [&](auto done) { client.submit("https://example.com/login?next=%2Fhome", availability.value(), std::move(done)); });
    ASSERT_TRUE(submitted.succeeded()) << static_cast<int>(submitted.failure());
    // The scanner received the site's grant, as the client verified it.
    ASSERT_EQ(scanner_.requests(test::ScannerPeer::jobsRoute).size(), 1u);

    // One visit is counted; a receipt saying the job was never admitted gives it back.
    const auto after = outcomeOf<FlightCheck::Availability>([&](auto done) { client.availability(std::move(done)); });
    ASSERT_TRUE(after.succeeded());
    EXPECT_EQ(after->allowance->visitsDayRemaining, 1);
    // The reservation the grant names, read from the grant the scanner received.
    const std::string grant = scanner_.requests(test::ScannerPeer::jobsRoute).front().json->value("grant").toString().toStdString();
    // The claims are the part between the grant's first two dots. In "ab.cde.f" the dots are at 2
    // and 6, so the part starts at 3 and is 6 - 2 - 1 = 3 characters long: "cde".
    const auto dot = grant.find('.');
    const auto claims = FlightCheckBase64URL::decode(grant.substr(dot + 1, grant.find('.', dot + 1) - dot - 1));
    // Claims that don't decode are read as an empty object, so the assertion below reports the
    // missing id.
    const std::string reservationID = nlohmann::json::parse(claims.value_or("{}")).value("reservation_id", "");
    ASSERT_FALSE(reservationID.empty());
    const std::string receipt = services::ReconciliationReceipt::issue(
        {scanner_.origin(), reservationID, "not_admitted", now().time_since_epoch().count()}, receiptKey_, "receipt-1").value();
    EXPECT_TRUE(FlightCheckClientProbe::relay(client, receipt, reservationID, std::string("not_admitted")));
    // The same receipt again: the same answer, marked as a replay.
    EXPECT_TRUE(FlightCheckClientProbe::relay(client, receipt, reservationID, std::string("not_admitted")));
    const auto refunded = outcomeOf<FlightCheck::Availability>([&](auto done) { client.availability(std::move(done)); });
    ASSERT_TRUE(refunded.succeeded());
    // Back to 2 from 1: the first receipt returned the visit, and its replay added nothing.
    EXPECT_EQ(refunded->allowance->visitsDayRemaining, 2);

    // A receipt by a key the site does not know is refused.
    const auto stranger = test::newKey();
    // The key id is still "receipt-1", which the site has configured, but the signature comes from
    // another key: naming a known id must not be enough.
    EXPECT_FALSE(FlightCheckClientProbe::relay(
        client,
        services::ReconciliationReceipt::issue({scanner_.origin(), reservationID, "not_admitted", 1}, stranger, "receipt-1").value()));
}

// A receipt is honoured only while the scanner could truthfully have signed it, and only for a
// reservation not settled yet: "not_admitted" from the grant's issue to its last admission, a
// job's receipt until its evidence could last; "navigation_committed" gives nothing back.
TEST_F(SiteFlightCheck, AReceiptIsHonouredOnlyWhileItCouldBeTrueAndOnce) {
    startWithScanner();
    const auto ca = folder_.path() / "site-ca.pem";
    // Asks the site for the day's remaining visits. A request that got no answer has status 0 and
    // an empty body; the lookup then throws, so it can't pass for a count of 0.
    const auto visitsLeft = [&] {
        const auto reply = test::post(site_->port(), ca, "/api/v1/deep-inspection/availability", R"({"contract":"deep_inspection.v1"})");
        if (reply.status == 429) return 0;  // used up
        return reply.json()["allowance"]["visits"]["day_remaining"].get<int>();
    };
    // Three reservations: the caller's two visits a day, and one more once one is given back.
    const auto reserve = [&](const std::string& id) {
        // Only the reservation id varies. Manifest, profile and region repeat what
        // startWithScanner configured.
        const nlohmann::json body = {{"contract", "deep_inspection.v1"},
                                     {"launch_profile_digest", profileDigest},
                                     {"processor_manifest_digest", manifestDigest},
                                     {"processor_manifest_version", manifestVersion},
                                     {"profile_version", profileVersion},
                                     {"proof_public_key", test::base64URL(std::string(32, 'p'))},
                                     {"region", "eu-central"},
                                     {"report_encryption_public_key", test::base64URL(std::string(32, 'r'))},
                                     {"reservation_id", id}};
        const auto reply = test::post(site_->port(), ca, "/api/v1/deep-inspection/grant", body.dump());
        EXPECT_EQ(reply.status, 201) << reply.body;
        // Worked out from the fixture's clock, not read from the reply, so 120 seconds must stay
        // equal to the life the site gives a grant.
        return now().time_since_epoch().count() + 120;  // the grant's expiry
    };
    // Signs a receipt with the given issue time, posts it and reduces the reply to one word.
    const auto relay = [&](const std::string& id, const std::string& disposition, std::int64_t issued) {
        const std::string receipt =
            services::ReconciliationReceipt::issue({scanner_.origin(), id, disposition, issued}, receiptKey_, "receipt-1").value();
        const auto reply = test::post(site_->port(), ca, "/api/v1/deep-inspection/reconcile", nlohmann::json{{"receipt", receipt}}.dump());
        // A 200 without "replayed" counts as a replay, so it fails any case that expects
        // "settled". Other statuses give the site's error code.
        return reply.status == 200 ? reply.json().value("replayed", true) ? "replayed" : "settled" : reply.json().value("error", "?");
    };
    const std::string refused = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
    const std::string ran = "2c5f39cb-3ab2-4e4c-b4a6-f02ac6b8744c";
    const std::int64_t refusedExpiry = reserve(refused);
    const std::int64_t ranExpiry = reserve(ran);
    EXPECT_EQ(visitsLeft(), 0);

    // One receipt and what must follow it: the word relay returns and the visits left afterwards.
    struct Case {
        const char* name;
        std::string reservation;
        std::string disposition;
        std::int64_t issued;
        std::string answer;
        int visitsLeft;
    };
    // The order matters, because the cases share two reservations. For a grant issued at T, expiry
    // is T + 120: "not_admitted" is refused at T + 151 and T - 31, then settles at T + 150. The
    // refusals come first, since a settled reservation answers with a replay or a conflict
    // instead.
    const std::vector<Case> cases = {
        {"not admitted, once the grant could have been admitted and forgotten", refused, "not_admitted", refusedExpiry + 31,
         "reservation_closed", 0},
        {"not admitted, before the grant was issued", refused, "not_admitted", refusedExpiry - 120 - 31, "reservation_closed", 0},
        {"not admitted, at the grant's last admission", refused, "not_admitted", refusedExpiry + 30, "settled", 1},
        {"not admitted again, by another receipt", refused, "not_admitted", refusedExpiry + 29, "replayed", 1},
        {"then never contacted", refused, "accepted_never_contacted", refusedExpiry + 29, "reservation_conflict", 1},
        {"a job's receipt after its evidence could last", ran, "accepted_never_contacted", ranExpiry + 30 + 3601,
         "reservation_closed", 1},
        {"a committed navigation", ran, "navigation_committed", ranExpiry + 600, "settled", 1},
        {"then never contacted", ran, "accepted_never_contacted", ranExpiry + 600, "reservation_conflict", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relay(c.reservation, c.disposition, c.issued), c.answer) << c.name;
        // Read after every receipt, so a refused or replayed one that changed the count would
        // show.
        EXPECT_EQ(visitsLeft(), c.visitsLeft) << c.name;
    }
    // A job's receipt within the evidence lifetime gives the visit of a third reservation back.
    const std::string expired = "3d6a4adc-4bc3-4f5d-85b7-a13bd7c9855d";
    // Uses the visit the "not_admitted" receipt gave back, so it has to follow the loop.
    const std::int64_t expiredExpiry = reserve(expired);
    EXPECT_EQ(visitsLeft(), 0);
    // The last second that counts: expiry + 3630 settles here, while expiry + 3631 was closed in
    // the cases above.
    EXPECT_EQ(relay(expired, "accepted_never_contacted", expiredExpiry + 30 + 3600), "settled");
    // Unlike "navigation_committed", which settled and left the count alone, this disposition
    // raises it from 0 to 1.
    EXPECT_EQ(visitsLeft(), 1);
}

}  // namespace
}  // namespace gw
