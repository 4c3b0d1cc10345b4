// Whether a binding belongs to this run: one table of changes to the fixture's binding, the live
// session and the clock, each with whether the binding must still pass.
#include "protocol/FlightCheckReportBinding.h"
#include "tests/protocol/SealedReportFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace gw::test {
namespace {

using namespace std::chrono_literals;

// What a table row may change. The binding is a copy, while the other three refer to the fixture,
// so the fixture must outlive the run and changes through them reach validateBinding directly.
struct BindingRun {
    OrderedJSON binding;
    FlightCheck::LiveSession& live;
    FlightCheckConfiguration& configuration;
    FlightCheck::Date& now;
};

// These encode to texts starting "AQEB" and "AgIC", so hashA sorts before hashB; the row with
// unsorted hashes depends on that.
const std::string hashA = peerBase64URL(std::string(32, '\x01'));
const std::string hashB = peerBase64URL(std::string(32, '\x02'));

std::vector<std::string> sortedHashes(std::size_t count) {
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < count; ++i) hashes.push_back(peerBase64URL(std::string(32, static_cast<char>(i))));
    // Order is that of the encoded text, not of the bytes: ASCII puts digits before letters, while
    // the Base64URL alphabet puts them after.
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

// The change is applied to a fresh run, and passes is the answer expected from validateBinding,
// not from decoding.
struct Case {
    const char* name;
    bool passes;
    std::function<void(BindingRun&)> change;
};

// A row should fail for the reason in its name alone. Where a change would also break a second
// rule, the row moves the clock, the session or the pins along with it. Limits come in pairs, the
// last value that passes and the first that does not. Acceptance is compared as text: "+00:00"
// names the same instant as "Z" and is still refused.
const Case cases[] = {
    {"the fixture", true, [](BindingRun&) {}},
    // Identity.
    {"another version", false, [](BindingRun& r) { r.binding["version"] = "deep_inspection.report-binding.v2"; }},
    {"another key identifier", false, [](BindingRun& r) { r.binding["key_id"] = "scanner-report-2025"; }},
    {"another job", false, [](BindingRun& r) { r.binding["job_id"] = "EBESExQVFhcYGRobHB0eHg"; }},
    {"another target", false, [](BindingRun& r) { r.live.targetDigest = hashA; }},
    {"another nonce", false, [](BindingRun& r) { r.binding["report_nonce"] = peerBase64URL(std::string(16, '\x07')); }},
    {"acceptance written +00:00 where the scanner wrote Z", false,
     [](BindingRun& r) { r.binding["accepted_at"] = "2026-12-14T10:00:00+00:00"; }},
    {"acceptance with fractional seconds, even when admitted so", false,
     [](BindingRun& r) {
         r.binding["accepted_at"] = "2026-12-14T10:00:00.250Z";
         // The session is given the same text, so the two agree and the fractional seconds
         // themselves must cause the refusal.
         r.live.lifecycle.acceptedText = "2026-12-14T10:00:00.250Z";
     }},
    // Against the grant and the pins.
    {"a profile digest the pins hold but the grant does not", false,
     [](BindingRun& r) {
         const std::string other(64, 'a');
         r.binding["profile_digest"] = other;
         // Binding and pins now hold the same digest; the grant in the live session keeps its own,
         // and that disagreement must be enough.
         r.configuration.launchProfiles["profile-7"] = other;
     }},
    {"an uppercase processor digest in grant and pins", false,
     [](BindingRun& r) {
         // The same uppercase text goes into the binding, the grant and the pins, so comparing
         // them finds no difference and only the rule on lowercase digits can refuse it.
         const std::string upper = "D825BE6FFD4C9A27A8CC2F26E4A3B95BC87A8F43289CA467D064D544C509F8EB";
         r.binding["processor_manifest_digest"] = upper;
         r.live.grant.claims.processorManifestDigest = upper;
         r.configuration.processorManifests["processor-2026.12"] = upper;
     }},
    {"another processor manifest version", false,
     [](BindingRun& r) { r.binding["processor_manifest_version"] = "processor-2026.11"; }},
    {"an unpinned browser", false, [](BindingRun& r) { r.binding["browser_version"] = "chromium-132.0.0.1"; }},
    {"a browser image other than the pinned", false, [](BindingRun& r) { r.binding["browser_image_digest"] = hashA; }},
    {"no ruleset pins at all", false, [](BindingRun& r) { r.configuration.rulesets.clear(); }},
    {"a stage manifest digest that is not base64url of 32 bytes", false,
     [](BindingRun& r) {
         r.binding["stage_manifest_digest"] = "stages-digest";
         // Pinning the malformed text makes the lookup match, which leaves its form as the reason
         // to refuse.
         r.configuration.stageManifests["stages-4"] = "stages-digest";
     }},
    // The visit's window.
    {"reported exactly an hour after acceptance", true,
     [](BindingRun& r) {
         r.binding["reported_at"] = "2026-12-14T11:00:00Z";
         // The clock moves with the report, or the limit of 300 s ahead of now could decide
         // instead. 10:00:00 to 11:00:00 is 3600 s, and the limit is inclusive.
         r.now = fixtureDate("2026-12-14T11:00:00Z");
     }},
    {"reported an hour and a second after acceptance", false,
     [](BindingRun& r) {
         r.binding["reported_at"] = "2026-12-14T11:00:01Z";
         // With the evidence expiry moved to 12:00 and the clock to the report's time, the 3601 s
         // since acceptance are the one rule broken.
         r.live.lifecycle.evidenceExpiry = fixtureDate("2026-12-14T12:00:00Z");
         r.now = fixtureDate("2026-12-14T11:00:01Z");
     }},
    {"reported at the evidence expiry", true,
     [](BindingRun& r) { r.live.lifecycle.evidenceExpiry = fixtureDate("2026-12-14T10:05:00Z"); }},
    {"reported a second after the evidence expiry", false,
     [](BindingRun& r) { r.live.lifecycle.evidenceExpiry = fixtureDate("2026-12-14T10:04:59Z"); }},
    {"reported exactly 300 s after now", true, [](BindingRun& r) { r.now = fixtureDate("2026-12-14T10:00:00Z"); }},
    {"reported 301 s after now", false, [](BindingRun& r) { r.now = fixtureDate("2026-12-14T09:59:59Z"); }},
    {"reported at acceptance", true,
     [](BindingRun& r) {
         r.binding["reported_at"] = "2026-12-14T10:00:00Z";
         // The fixture navigates at 10:00:02, which would come after this earlier report, so both
         // moments move back with it.
         r.binding["navigation_committed_at"] = "2026-12-14T10:00:00Z";
         r.binding["contact_observed_at"] = "2026-12-14T10:00:00Z";
     }},
    {"reported a second before acceptance", false,
     [](BindingRun& r) {
         r.binding["reported_at"] = "2026-12-14T09:59:59Z";
         // No moment can lie between acceptance and a report that precedes it, so both are cleared
         // to leave just that order at fault.
         r.binding["navigation_committed_at"] = nullptr;
         r.binding["contact_observed_at"] = nullptr;
     }},
    {"reported with an offset naming a valid instant", true,
     [](BindingRun& r) { r.binding["reported_at"] = "2026-12-14T11:05:00+01:00"; }},
    {"reported without a zone", false, [](BindingRun& r) { r.binding["reported_at"] = "2026-12-14T10:05:00"; }},
    // Navigation and contact.
    {"navigation at acceptance", true,
     [](BindingRun& r) { r.binding["navigation_committed_at"] = "2026-12-14T10:00:00Z"; }},
    {"navigation and contact at the report", true,
     [](BindingRun& r) {
         // The order needed is acceptance, navigation, contact, report, and neighbours may be
         // equal; here the last three coincide.
         r.binding["navigation_committed_at"] = "2026-12-14T10:05:00Z";
         r.binding["contact_observed_at"] = "2026-12-14T10:05:00Z";
     }},
    {"navigation before acceptance", false,
     [](BindingRun& r) { r.binding["navigation_committed_at"] = "2026-12-14T09:59:59Z"; }},
    {"navigation after the report", false,
     [](BindingRun& r) {
         r.binding["navigation_committed_at"] = "2026-12-14T10:05:01Z";
         // Left in place, the contact would now precede the navigation and be refused for that
         // instead.
         r.binding["contact_observed_at"] = nullptr;
     }},
    {"contact without navigation", false, [](BindingRun& r) { r.binding["navigation_committed_at"] = nullptr; }},
    {"contact at navigation", true, [](BindingRun& r) { r.binding["contact_observed_at"] = "2026-12-14T10:00:02Z"; }},
    {"contact a second before navigation", false,
     [](BindingRun& r) { r.binding["contact_observed_at"] = "2026-12-14T10:00:01Z"; }},
    {"neither moment", true,
     [](BindingRun& r) {
         // Null is a proper value for both moments, and contact without navigation is the
         // combination refused above.
         r.binding["navigation_committed_at"] = nullptr;
         r.binding["contact_observed_at"] = nullptr;
     }},
    {"a navigation that does not parse, without contact", false,
     [](BindingRun& r) {
         // A text that does not parse must not be treated like null, which would pass when there
         // is no contact either.
         r.binding["navigation_committed_at"] = "soon";
         r.binding["contact_observed_at"] = nullptr;
     }},
    // Artifact hashes.
    {"no artifact hashes", true, [](BindingRun& r) { r.binding["artifact_hashes"] = OrderedJSON::array(); }},
    {"32 sorted distinct hashes", true, [](BindingRun& r) { r.binding["artifact_hashes"] = sortedHashes(32); }},
    {"33 hashes", false, [](BindingRun& r) { r.binding["artifact_hashes"] = sortedHashes(33); }},
    {"two equal hashes", false, [](BindingRun& r) { r.binding["artifact_hashes"] = {hashA, hashA}; }},
    {"unsorted hashes", false, [](BindingRun& r) { r.binding["artifact_hashes"] = {hashB, hashA}; }},
    {"a padded hash", false, [](BindingRun& r) { r.binding["artifact_hashes"] = {hashA + "="}; }},
    {"a hash of 31 bytes", false,
     [](BindingRun& r) { r.binding["artifact_hashes"] = {peerBase64URL(std::string(31, '\x01'))}; }},
};

TEST(ReportBinding, TableOfRunsDecidesAsExpected) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps one row's changes to session, pins or clock from
        // reaching the next.
        SealedReportFixture f;
        BindingRun run{f.binding(), f.live, f.configuration, f.now};
        c.change(run);
        // Writing the ordered JSON out and parsing it again gives the plain json type that the
        // decoder takes, in which the order of members is lost. Order is therefore not tested
        // here.
        const auto binding = FlightCheck::decodeReportBinding(nlohmann::json::parse(run.binding.dump()));
        // Even rows that must fail have to decode, "soon" included: decoding checks members and
        // types, and validateBinding judges the values.
        ASSERT_TRUE(binding);
        FlightCheck::ReportEnvelope envelope;
        // The envelope keeps the fixture's identity whatever the row did, so a binding with
        // another key identifier, job or nonce now disagrees with it.
        envelope.keyID = fixtureKeyID;
        envelope.jobID = fixtureJobID;
        envelope.reportNonce = fixtureReportNonce;
        EXPECT_EQ(FlightCheck::validateBinding(*binding, envelope, f.live, f.configuration, f.now), c.passes);
    }
}

TEST(ReportBinding, DecodingNeedsEveryMemberOfItsType) {
    SealedReportFixture f;
    const nlohmann::json original = nlohmann::json::parse(f.binding().dump());
    EXPECT_TRUE(FlightCheck::decodeReportBinding(original));
    // Goes through the decoder's own list of keys, so a member added there is tested without a
    // change here. The two moments that may be null must still be present.
    for (const std::string_view key : FlightCheck::reportBindingKeys) {
        SCOPED_TRACE(key);
        nlohmann::json missing = original;
        missing.erase(std::string(key));
        EXPECT_FALSE(FlightCheck::decodeReportBinding(missing));
        nlohmann::json number = original;
        // No member of the binding is a number, so 7 has the wrong type for each of them.
        number[std::string(key)] = 7;
        EXPECT_FALSE(FlightCheck::decodeReportBinding(number));
    }
    nlohmann::json hashes = original;
    // The braces make the array [hashA, 3]; one element of the wrong type must fail the whole
    // decoding rather than be dropped.
    hashes["artifact_hashes"] = {hashA, 3};
    EXPECT_FALSE(FlightCheck::decodeReportBinding(hashes));
}

TEST(ReportBinding, RefusedBindingRefusesTheWholeReport) {
    SealedReportFixture f;
    // The fixture's report is dated 10:05:00, which is 301 s after this clock, the same refusal as
    // in the table. Here it has to travel through the full opening and come out as the general
    // failure, with no partly opened report.
    f.now = fixtureDate("2026-12-14T09:59:59Z");
    const auto opened = f.openPayload();
    ASSERT_FALSE(opened.succeeded());
    EXPECT_EQ(opened.failure(), FlightCheck::Failure::reportCouldNotBeVerified);
}

}  // namespace
}  // namespace gw::test
