/*
 * Tests how a report's assessment is tied to its contents. One table drives
 * hasValidWireAggregation(), which accepts a stated assessment only if findings, stages and
 * limitations call for it; the other drives supportsNegativeAssessment(), which asks whether the
 * evidence is that of a complete visit. Cases in both tables start from a fresh copy of the same
 * clean report, decoded from JSON, and change a small part of it. Plain tests then pin the role of
 * observations, the copying of the trust flag, and the list of mandatory stages on which the stage
 * helpers depend by position.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "tests/protocol/ReportFixture.h"

namespace gw {
namespace {

using namespace FlightCheck;

// Returns a report by value, so callers can change it freely. ASSERT_TRUE cannot be used in a
// function that returns a value, so a failed decode is recorded with EXPECT_TRUE and an empty
// Report is returned instead of dereferencing a failed result.
Report cleanReport() {
    auto report = decodeReport(test::cleanReportJSON());
    EXPECT_TRUE(report);
    return report.value_or(Report{});
}

// The severity is what the aggregation cases vary; the code is a fixed filler and the remaining
// fields are empty.
Finding finding(Severity severity) { return {"code", severity, {}, {}}; }

Stage stage(const std::string& code, StageStatus status = StageStatus::complete) {
    return {code, status, "2026-12-14T10:00:01Z", "browser_cell", "v1"};
}

// Built from the report's own list, in its order and all complete. Helpers below change entries 2
// and 6 by index, so the list must keep at least seven codes.
std::vector<Stage> mandatoryStages() {
    std::vector<Stage> stages;
    for (const auto code : Report::mandatoryStageCodesV1) stages.push_back(stage(std::string(code)));
    return stages;
}

// One row of the aggregation table: what the report contains and the single assessment that must
// be accepted for it.
struct AggregationCase {
    std::string name;
    std::vector<Severity> findings;
    std::vector<Stage> stages;
    // How many limitations the report gets, all with the same content, since the table varies
    // their number and not their kind.
    int limitations = 0;
    Assessment required;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AggregationCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const AggregationCase& c, std::ostream* out) { *out << c.name; }

class AssessmentRulesAggregation : public ::testing::TestWithParam<AggregationCase> {};

// Exactly the required assessment is accepted; every other one is refused.
TEST_P(AssessmentRulesAggregation, AcceptsOnlyTheRequiredAssessment) {
    const auto& c = GetParam();
    Report report = cleanReport();
    // Findings, stages and limitations are all replaced, so nothing of the fixture's own leaks
    // into a case; the evidence remains that of the clean visit.
    report.findings.clear();
    for (const auto severity : c.findings) report.findings.push_back(finding(severity));
    report.stages = c.stages;
    report.limitations.assign(static_cast<std::size_t>(c.limitations), Limitation{"timeout", "render", "t"});
    // Trying all four values gives each case one acceptance and three refusals, so a check that
    // accepts too much fails as surely as one that refuses the right value.
    for (const auto assessment : {Assessment::highConcern, Assessment::caution, Assessment::noNamedIndicators,
                                  Assessment::inconclusive}) {
        report.assessment = assessment;
        EXPECT_EQ(report.hasValidWireAggregation(), assessment == c.required) << rawValue(assessment);
    }
}

// Adds a stage whose code is not mandatory. Complete, it changes nothing; limited, it makes a
// visit without findings inconclusive although the mandatory stages are all complete.
std::vector<Stage> withExtra(StageStatus status) {
    auto stages = mandatoryStages();
    stages.push_back(stage("other", status));
    return stages;
}

// Removes entry 6, which is ocr in the order pinned at the end, leaving eleven of the twelve
// mandatory stages.
std::vector<Stage> withoutOne() {
    auto stages = mandatoryStages();
    stages.erase(stages.begin() + 6);
    return stages;
}

// Entry 2 is navigation: the stage is present but not complete, which differs from being absent
// yet leads to the same result.
std::vector<Stage> withOneLimited() {
    auto stages = mandatoryStages();
    stages[2].status = StageStatus::limited;
    return stages;
}

// Lists dns twice, first complete and then unavailable. A check that stopped at the first dns
// entry would miss the incomplete one.
std::vector<Stage> repeatedWithOneIncomplete() {
    auto stages = mandatoryStages();
    stages.push_back(stage("dns", StageStatus::unavailable));
    return stages;
}

// Findings are weighed first: a high one requires highConcern whatever its position, even with
// limited stages and two limitations, and a low one requires caution even without stages. Without
// findings, noNamedIndicators needs the mandatory stages present, the listed stages complete and
// no limitations; otherwise the result is inconclusive. The lambda turns names into test names, so
// they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    AssessmentRules, AssessmentRulesAggregation,
    ::testing::Values(
        AggregationCase{"mediumThenHigh", {Severity::medium, Severity::high}, mandatoryStages(), 0, Assessment::highConcern},
        AggregationCase{"highThenMedium", {Severity::high, Severity::medium}, mandatoryStages(), 0, Assessment::highConcern},
        AggregationCase{"highWithLimitation", {Severity::high}, withOneLimited(), 2, Assessment::highConcern},
        AggregationCase{"lowAndMedium", {Severity::low, Severity::medium}, mandatoryStages(), 0, Assessment::caution},
        AggregationCase{"lowWithoutStages", {Severity::low}, {}, 1, Assessment::caution},
        AggregationCase{"cleanVisit", {}, mandatoryStages(), 0, Assessment::noNamedIndicators},
        AggregationCase{"extraStageComplete", {}, withExtra(StageStatus::complete), 0, Assessment::noNamedIndicators},
        AggregationCase{"extraStageLimited", {}, withExtra(StageStatus::limited), 0, Assessment::inconclusive},
        AggregationCase{"mandatoryStageMissing", {}, withoutOne(), 0, Assessment::inconclusive},
        AggregationCase{"mandatoryStageLimited", {}, withOneLimited(), 0, Assessment::inconclusive},
        AggregationCase{"repeatedStageIncomplete", {}, repeatedWithOneIncomplete(), 0, Assessment::inconclusive},
        AggregationCase{"oneLimitation", {}, mandatoryStages(), 1, Assessment::inconclusive},
        AggregationCase{"noStages", {}, {}, 0, Assessment::inconclusive}),
    [](const auto& info) { return info.param.name; });

// An added observation leaves the report's stated assessment valid, even one reporting a
// credential form; findings carry the concern.
TEST(AssessmentRules, ObservationsPlayNoPart) {
    Report report = cleanReport();
    report.observations.push_back({"credential_form_present", {}, {}});
    EXPECT_TRUE(report.hasValidWireAggregation());
}

// One row of the evidence table: a change to the clean visit's evidence and whether it still
// supports a negative assessment.
struct NegativeCase {
    std::string name;
    std::function<void(Evidence&)> change;
    bool supports;
};

void PrintTo(const NegativeCase& c, std::ostream* out) { *out << c.name; }

class AssessmentRulesNegative : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(AssessmentRulesNegative, NeedsTheEvidenceOfACompleteVisit) {
    Evidence evidence = cleanReport().evidence;
    GetParam().change(evidence);
    EXPECT_EQ(evidence.supportsNegativeAssessment(), GetParam().supports);
}

// The dates a and b are no dates, yet cases built with this helper are expected to pass. The check
// thus looks at origin and status here and leaves the form of the other fields to the evidence
// validation.
TLSEvidence tlsFor(const std::string& origin, const std::string& status = "valid") {
    return {origin, status, "TLSv1.3", "CN=x", "CN=ca", {}, "a", "b"};
}

INSTANTIATE_TEST_SUITE_P(
    AssessmentRules, AssessmentRulesNegative,
    ::testing::Values(
        NegativeCase{"cleanVisit", [](Evidence&) {}, true},
        NegativeCase{"noRedirects", [](Evidence& e) { e.redirects.clear(); }, false},
        NegativeCase{"firstHopRedirect", [](Evidence& e) { e.redirects[0].kind = "server_redirect"; }, false},
        NegativeCase{"emptyFinalURL", [](Evidence& e) { e.finalURL.clear(); }, false},
        NegativeCase{"noDNS", [](Evidence& e) { e.dnsResolutions.clear(); }, false},
        NegativeCase{"status199", [](Evidence& e) { e.finalResponse.status = 199; }, false},
        NegativeCase{"status200", [](Evidence& e) { e.finalResponse.status = 200; }, true},
        NegativeCase{"status299", [](Evidence& e) { e.finalResponse.status = 299; }, true},
        NegativeCase{"status300", [](Evidence& e) { e.finalResponse.status = 300; }, false},
        NegativeCase{"notRendered", [](Evidence& e) { e.page.renderStatus = "blank"; }, false},
        NegativeCase{"domNotAnalyzed", [](Evidence& e) { e.page.domAnalyzed = false; }, false},
        NegativeCase{"textNotAnalyzed", [](Evidence& e) { e.page.visibleTextAnalyzed = false; }, false},
        NegativeCase{"ocrNotAnalyzed", [](Evidence& e) { e.page.ocrAnalyzed = false; }, false},
        NegativeCase{"framesNotAnalyzed", [](Evidence& e) { e.page.framesAnalyzed = false; }, false},
        NegativeCase{"formsNotAnalyzed", [](Evidence& e) { e.formsAnalyzed = false; }, false},
        NegativeCase{"noFormsIsFine", [](Evidence& e) { e.forms.clear(); }, true},
        NegativeCase{"noContactedOrigins", [](Evidence& e) { e.contactedOrigins.clear(); }, false},
        NegativeCase{"behaviorNotAnalyzed", [](Evidence& e) { e.behaviorAnalysis.analyzed = false; }, false},
        NegativeCase{"downloadsNotAnalyzed", [](Evidence& e) { e.downloadAnalysis.analyzed = false; }, false},
        NegativeCase{"noScreenshot", [](Evidence& e) { e.screenshotArtifactID.reset(); }, false},
        NegativeCase{"unparsableFinalURL", [](Evidence& e) { e.finalURL = "https://exa mple.com/"; }, false},
        NegativeCase{"noScheme", [](Evidence& e) { e.finalURL = "//www.example.com/"; }, false},
        NegativeCase{"httpNeedsNoTLS", [](Evidence& e) { e.finalURL = "http://www.example.com/"; e.tlsConnections.clear(); }, true},
        NegativeCase{"capitalHTTPSIsHTTPS", [](Evidence& e) { e.finalURL = "HTTPS://www.example.com/"; }, true},
        NegativeCase{"capitalHTTPSWithoutTLS", [](Evidence& e) { e.finalURL = "HTTPS://www.example.com/"; e.tlsConnections.clear(); }, false},
        NegativeCase{"httpsWithoutHost", [](Evidence& e) { e.finalURL = "https:///path"; }, false},
        NegativeCase{"originWithoutPortDoesNotMatch",
                     [](Evidence& e) { e.tlsConnections = {tlsFor("https://www.example.com")}; }, false},
        NegativeCase{"explicitPort443", [](Evidence& e) { e.finalURL = "https://www.example.com:443/x"; }, true},
        NegativeCase{"otherPort", [](Evidence& e) { e.finalURL = "https://www.example.com:8443/x"; }, false},
        NegativeCase{"otherPortMatched",
                     [](Evidence& e) {
                         // The port itself is not a bar: the case above fails because no
                         // connection was recorded for 8443, and here one is.
                         e.finalURL = "https://www.example.com:8443/x";
                         e.tlsConnections = {tlsFor("https://www.example.com:8443")};
                     },
                     true},
        NegativeCase{"hostCaseIgnored", [](Evidence& e) { e.finalURL = "https://WWW.Example.COM/"; }, true},
        NegativeCase{"originInCapitals", [](Evidence& e) { e.tlsConnections = {tlsFor("HTTPS://WWW.EXAMPLE.COM:443")}; }, true},
        NegativeCase{"ipv6Literal",
                     [](Evidence& e) {
                         e.finalURL = "https://[2001:db8::1]/";
                         e.tlsConnections = {tlsFor("https://[2001:db8::1]:443")};
                     },
                     true},
        NegativeCase{"invalidThenValid",
                     [](Evidence& e) {
                         // Two connections to one origin, the first invalid: a single valid one is
                         // enough, so the search must go on past a match with the wrong status.
                         e.tlsConnections = {tlsFor("https://www.example.com:443", "invalid"),
                                             tlsFor("https://www.example.com:443")};
                     },
                     true},
        NegativeCase{"onlyInvalid", [](Evidence& e) { e.tlsConnections[0].status = "invalid"; }, false},
        NegativeCase{"statusCaseCounts", [](Evidence& e) { e.tlsConnections[0].status = "Valid"; }, false},
        NegativeCase{"otherHostOnly", [](Evidence& e) { e.tlsConnections = {tlsFor("https://example.com:443")}; }, false},
        NegativeCase{"noTLS", [](Evidence& e) { e.tlsConnections.clear(); }, false}),
    [](const auto& info) { return info.param.name; });

// withClassificationTrusted() leaves the const original untouched and returns a changed copy.
// Setting the flag back must give a report equal to the original, which shows that the other
// compared fields were carried over.
TEST(AssessmentRules, TrustFlagChangesOnlyInACopy) {
    const Report decoded = cleanReport();
    const Report untrusted = decoded.withClassificationTrusted(false);
    EXPECT_TRUE(decoded.classificationTrusted);
    EXPECT_FALSE(untrusted.classificationTrusted);
    EXPECT_EQ(untrusted.withClassificationTrusted(true), decoded);
    EXPECT_EQ(untrusted.assessment, decoded.assessment);
}

// Compares content and order together. A change to this list also shifts which stages withoutOne()
// and withOneLimited() pick, because they go by index.
TEST(AssessmentRules, MandatoryStageCodesInTheirOrder) {
    const std::vector<std::string_view> codes(Report::mandatoryStageCodesV1.begin(), Report::mandatoryStageCodesV1.end());
    EXPECT_EQ(codes, (std::vector<std::string_view>{"dns", "tls", "navigation", "response_headers", "render", "dom_text",
                                                    "ocr", "forms", "network", "behavior", "downloads", "screenshot"}));
}

}  // namespace
}  // namespace gw
