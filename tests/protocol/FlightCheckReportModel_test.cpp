/*
 * Tests how a report or its provenance is read from JSON into typed values and written back. The
 * tests start from one good document and use at() and without() to change a single place, so a
 * refusal can be put down to that change. Decoding is all or nothing: a wrong type, range or
 * spelling gives an empty optional for the whole document. Encoding must return the same JSON,
 * apart from optional values that are absent and a trust flag that exists only in memory.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "tests/protocol/ReportFixture.h"

namespace gw {
namespace {

using nlohmann::json;
using namespace FlightCheck;

// Takes the document by value, so the caller's copy stays as it was. A key that isn't there yet is
// added, which is how the tests put in extra or optional keys.
json at(json document, const std::string& pointer, json value) {
    document[json::json_pointer(pointer)] = std::move(value);
    return document;
}

// Goes to the parent of the pointed-to place and erases the last key from it, so the parent must
// be an object. This makes a key truly absent, where at() with nullptr leaves it there as null.
json without(json document, const std::string& pointer) {
    const json::json_pointer path(pointer);
    document[path.parent_pointer()].erase(path.back());
    return document;
}

TEST(FlightCheckReportModel, DecodesEveryPartOfAReport) {
    const auto report = decodeReport(test::cleanReportJSON());
    ASSERT_TRUE(report);
    // The flag isn't part of the JSON: a newly decoded report starts out trusted, and
    // withClassificationTrusted(false) makes one that isn't.
    EXPECT_TRUE(report->classificationTrusted);
    EXPECT_EQ(report->version, "deep_inspection.v1");
    EXPECT_EQ(report->runStatus, RunStatus::complete);
    EXPECT_EQ(report->contactState, ContactState::contactObserved);
    EXPECT_EQ(report->assessment, Assessment::noNamedIndicators);
    ASSERT_EQ(report->stages.size(), 12u);
    EXPECT_EQ(report->stages[3], (Stage{"response_headers", StageStatus::complete, "2026-12-14T10:00:01Z",
                                        "browser_cell", "v1"}));
    EXPECT_EQ(report->observations,
              (std::vector<Observation>{{"security_headers_observed", {"evidence:final_response"}, {"response_headers"}}}));
    const Evidence& e = report->evidence;
    EXPECT_EQ(e.redirects[1], (NavigationHop{"https://www.example.com/", "server_redirect", 200}));
    // 4294967295 is the largest 32-bit unsigned value, so this is the highest TTL that decodes.
    // One more is among the refusals below.
    EXPECT_EQ(e.dnsResolutions[0].answers[0], (DNSAnswer{"93.184.216.34", 4294967295u}));
    EXPECT_EQ(e.tlsConnections[0].dnsNames, std::vector<std::string>{"www.example.com"});
    EXPECT_EQ(e.finalResponse.securityHeaders.frameProtection, "csp_frame_ancestors");
    EXPECT_TRUE(e.finalResponse.securityHeaders.xContentTypeOptions);
    EXPECT_FALSE(e.finalResponse.securityHeaders.permissionsPolicy);
    EXPECT_EQ(e.page.title, "Example Domain");
    EXPECT_EQ(e.forms[0].fieldKinds, std::vector<std::string>{"password"});
    EXPECT_EQ(e.contactedOrigins[0].transferredBytes, 52344);
    EXPECT_EQ(e.downloadAnalysis.attempts[0].disposition, "blocked");
    EXPECT_EQ(e.screenshotArtifactID, "AAECAwQFBgcICQoLDA0ODw");
    EXPECT_EQ(report->artifacts[0], (ArtifactDescriptor{"AAECAwQFBgcICQoLDA0ODw", "image/png",
                                                         "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU", 2048}));
}

struct Broken {
    std::string name;
    json report;
};

void PrintTo(const Broken& c, std::ostream* out) { *out << c.name; }

class FlightCheckReportModelRefusals : public ::testing::TestWithParam<Broken> {};

// One bad value deep inside must refuse the whole report. Dropping only the bad part would show a
// reader a report that looks complete and isn't.
TEST_P(FlightCheckReportModelRefusals, FailTheWholeReport) { EXPECT_EQ(decodeReport(GetParam().report), std::nullopt); }

// Shared by the tests below and never changed, because at() and without() work on copies.
const json clean = test::cleanReportJSON();
const std::string ttl = "/evidence/dns_resolutions/0/answers/0/ttl_seconds";

// Each row breaks one rule. Numbers must be whole and in range: 4294967296 is one above the
// largest TTL, and 9223372036854775808 one above the largest signed 64-bit value. JSON types
// aren't converted, so "200", true and 1 don't stand in for a number or a flag. Enumeration text
// must match in case, and required keys may be neither null nor missing.
INSTANTIATE_TEST_SUITE_P(
    FlightCheckReportModel, FlightCheckReportModelRefusals,
    ::testing::Values(
        Broken{"ttlAboveUInt32", at(clean, ttl, 4294967296LL)}, Broken{"negativeTTL", at(clean, ttl, -1)},
        Broken{"fractionalTTL", at(clean, ttl, 1.5)}, Broken{"textTTL", at(clean, ttl, "60")},
        Broken{"hopStatusText", at(clean, "/evidence/redirects/0/status", "200")},
        Broken{"hopStatusFraction", at(clean, "/evidence/redirects/0/status", 200.5)},
        Broken{"hopStatusTrue", at(clean, "/evidence/redirects/0/status", true)},
        Broken{"flagOne", at(clean, "/evidence/forms_analyzed", 1)},
        Broken{"flagText", at(clean, "/evidence/page/dom_analyzed", "true")},
        Broken{"assessmentCase", at(clean, "/assessment", "Caution")},
        Broken{"assessmentUpper", at(clean, "/assessment", "INCONCLUSIVE")},
        Broken{"unknownAssessment", at(clean, "/assessment", "safe")},
        Broken{"stageStatusCase", at(clean, "/stages/0/status", "Complete")},
        Broken{"unknownRunStatus", at(clean, "/run_status", "done")},
        Broken{"severityCase", at(clean, "/findings", json::array({{{"code", "x"}, {"severity", "High"},
                                                                   {"evidence_refs", json::array()},
                                                                   {"stage_refs", json::array()}}}))},
        Broken{"nullRequiredText", at(clean, "/evidence/final_url", nullptr)},
        Broken{"nullRequiredEnumeration", at(clean, "/contact_state", nullptr)},
        Broken{"nullList", at(clean, "/findings", nullptr)},
        Broken{"missingVersion", without(clean, "/version")},
        Broken{"missingNestedFlag", without(clean, "/evidence/final_response/security_headers/referrer_policy")},
        Broken{"missingArtifactBytes", without(clean, "/artifacts/0/bytes")},
        Broken{"numberAsText", at(clean, "/evidence/page/title", 5)},
        Broken{"listAsObject", at(clean, "/findings", json::object())},
        Broken{"badListElement", at(clean, "/evidence/page/brand_claims", json::array({"a", 1}))},
        Broken{"stageAsNumber", at(clean, "/stages/4", 4)},
        Broken{"bytesAsText", at(clean, "/artifacts/0/bytes", "2048")},
        Broken{"screenshotIDNumber", at(clean, "/evidence/screenshot_artifact_id", 5)},
        Broken{"bytesBeyondInt64", at(clean, "/artifacts/0/bytes", 9223372036854775808ULL)},
        Broken{"evidenceAsArray", at(clean, "/evidence", json::array())},
        Broken{"notAnObject", json::array({clean})}),
    [](const auto& info) { return info.param.name; });

TEST(FlightCheckReportModel, AcceptsWholeNumbersAndBoundaryValues) {
    // 301.0 is stored as a floating-point number but has no fraction, so it decodes to 301, while
    // 200.5 is refused above. The inner at() changes the TTL and the outer one the status, both in
    // the same document.
    auto report = decodeReport(at(at(clean, ttl, 0), "/evidence/redirects/0/status", 301.0));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->evidence.dnsResolutions[0].answers[0].ttlSeconds, 0u);
    EXPECT_EQ(report->evidence.redirects[0].status, 301);
    // Written as a subtraction because 9223372036854775808 does not fit a signed literal, even
    // with a minus sign before it. The byte count accepts the full signed range, unlike the TTL,
    // where -1 is refused.
    report = decodeReport(at(clean, "/artifacts/0/bytes", -9223372036854775807LL - 1));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->artifacts[0].bytes, INT64_MIN);
}

// Null and missing mean the same when read, and encoding leaves the key out in both cases. A
// document that held null therefore comes back without the key.
TEST(FlightCheckReportModel, ScreenshotIDMayBeNullOrMissing) {
    for (const json& document : {at(clean, "/evidence/screenshot_artifact_id", nullptr),
                                 without(clean, "/evidence/screenshot_artifact_id")}) {
        const auto report = decodeReport(document);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->evidence.screenshotArtifactID, std::nullopt);
        EXPECT_FALSE(encodeReport(*report)["evidence"].contains("screenshot_artifact_id"));
    }
}

// Extra keys are tried at the top, in a nested object and in a list element. Ignoring them lets a
// newer sender add fields without breaking this reader. The result must equal the report decoded
// without them.
TEST(FlightCheckReportModel, UnknownKeysArePassedOver) {
    json document = at(clean, "/extra", 1);
    document["evidence"]["page"]["extra"] = json::array({1, 2});
    document["stages"][0]["note"] = nullptr;
    const auto report = decodeReport(document);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, *decodeReport(clean));
}

TEST(FlightCheckReportModel, EncodingGivesBackTheWireFormWithoutTheTrustFlag) {
    const auto report = decodeReport(clean);
    ASSERT_TRUE(report);
    EXPECT_EQ(encodeReport(*report), clean);
    // Trusted or not, the report encodes to the same JSON, so the flag can't leak into an export
    // or be read back from one.
    EXPECT_EQ(encodeReport(report->withClassificationTrusted(false)), clean);
    // Empty lists stay as empty arrays.
    const auto empty = decodeReport(at(at(clean, "/observations", json::array()), "/artifacts", json::array()));
    ASSERT_TRUE(empty);
    const json encoded = encodeReport(*empty);
    EXPECT_EQ(encoded["findings"], json::array());
    EXPECT_EQ(encoded["observations"], json::array());
    // Ten keys at the top level: one more would mean that something internal, such as the trust
    // flag, had slipped in.
    EXPECT_EQ(encoded.size(), 10u);
    // The export writes every object's keys sorted.
    const std::string text = encoded.dump();
    // nlohmann::json keeps object keys in a sorted map by default, so the positions in the text
    // show the order. A missing "artifacts" would fail here as well, since find() then returns the
    // largest possible value.
    EXPECT_LT(text.find("\"artifacts\""), text.find("\"assessment\""));
    EXPECT_LT(text.find("\"assessment\""), text.find("\"contact_state\""));
    EXPECT_EQ(text.find("trusted"), std::string::npos);
}

// The two reports encode to the same JSON but must not compare equal, or code that looks for
// changes would miss a loss of trust.
TEST(FlightCheckReportModel, TheTrustFlagTakesPartInEquality) {
    const auto report = decodeReport(clean);
    ASSERT_TRUE(report);
    EXPECT_NE(*report, report->withClassificationTrusted(false));
}

TEST(FlightCheckReportModel, ProvenanceLeavesOutTimesThatNeverHappened) {
    // One optional time is null and the other, contact_observed_at, is missing altogether, so both
    // ways of saying that it never happened are covered.
    const json wire = {{"accepted_at", "2026-12-14T10:00:00Z"},
                       {"navigation_committed_at", nullptr},
                       {"reported_at", "2026-12-14T10:01:00Z"},
                       {"browser_version", "chromium-131"},
                       {"browser_image_digest", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
                       {"ruleset_version", "r1"},
                       {"ruleset_digest", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
                       {"stage_manifest_version", "s1"},
                       {"stage_manifest_digest", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
                       {"processor_manifest_version", "p1"},
                       {"processor_manifest_digest", std::string(64, 'a')},
                       {"profile_version", "l1"},
                       {"profile_digest", std::string(64, 'b')}};
    const auto provenance = decodeProvenance(wire);
    ASSERT_TRUE(provenance);
    EXPECT_EQ(provenance->navigationCommittedAt, std::nullopt);
    EXPECT_EQ(provenance->contactObservedAt, std::nullopt);
    const json encoded = encodeProvenance(*provenance);
    EXPECT_FALSE(encoded.contains("navigation_committed_at"));
    EXPECT_FALSE(encoded.contains("contact_observed_at"));
    // The null key is gone from the output, so the comparison is with the input minus that key,
    // not with the input itself.
    EXPECT_EQ(encoded, without(wire, "/navigation_committed_at"));

    // With both times present they must survive the round trip. The outer at() adds
    // contact_observed_at, which the base document lacks.
    const auto committed = decodeProvenance(at(at(wire, "/navigation_committed_at", "2026-12-14T10:00:05Z"),
                                               "/contact_observed_at", "2026-12-14T10:00:06Z"));
    ASSERT_TRUE(committed);
    EXPECT_EQ(encodeProvenance(*committed)["contact_observed_at"], "2026-12-14T10:00:06Z");
    // Not every time is optional: a null reported_at refuses the whole provenance, as does a
    // missing digest.
    EXPECT_EQ(decodeProvenance(at(wire, "/reported_at", nullptr)), std::nullopt);
    EXPECT_EQ(decodeProvenance(without(wire, "/profile_digest")), std::nullopt);
}

TEST(FlightCheckReportModel, RawValuesMatchExactly) {
    // Turns each run status into its text and back. Two statuses sharing one text, or a text that
    // isn't read back, would fail here.
    for (const auto status : {RunStatus::queued, RunStatus::running, RunStatus::complete, RunStatus::failed,
                              RunStatus::canceled, RunStatus::expired}) {
        EXPECT_EQ(fromRawValue<RunStatus>(rawValue(status)), status);
    }
    EXPECT_EQ(rawValue(Assessment::noNamedIndicators), "no_named_indicators_observed_in_this_visit");
    EXPECT_EQ(rawValue(ContactState::navigationCommitted), "navigation_committed");
    // Matching is by exact bytes: other capitals or a trailing space give nothing, with no attempt
    // to trim or fold case.
    EXPECT_EQ(fromRawValue<ContactState>("Contact_Observed"), std::nullopt);
    EXPECT_EQ(fromRawValue<Severity>("high "), std::nullopt);
    EXPECT_EQ(fromRawValue<StageStatus>("limited"), StageStatus::limited);
    // Queued and running runs can still change, so they must not count as finished. Expired and
    // canceled ones must, although they did not complete.
    EXPECT_FALSE(isTerminal(RunStatus::queued));
    EXPECT_FALSE(isTerminal(RunStatus::running));
    EXPECT_TRUE(isTerminal(RunStatus::expired));
    EXPECT_TRUE(isTerminal(RunStatus::canceled));
}

}  // namespace
}  // namespace gw
