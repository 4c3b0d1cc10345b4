// The shape of the report's JSON, the rules of the decoded report and the classification against
// the configured vocabularies, each as a table of changes to the fixture report.
#include "protocol/FlightCheckReportValidation.h"

#include "protocol/FlightCheckDate.h"
#include "tests/protocol/SealedReportFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace gw::test {
namespace {

using nlohmann::json;

// Writes the fixture's report out as text and parses it again. The caller gets a separate value
// that it may change freely, with the JSON types a parser produces from received text.
json fixtureReport() {
    SealedReportFixture f;
    return json::parse(f.report().dump());
}

// Throws instead of using ASSERT_TRUE, because a fatal GoogleTest assertion can stand only in a
// function that returns void. Use it for reports that are expected to decode; the tables that
// examine refusals call decodeReport themselves.
FlightCheck::Report decoded(const json& report) {
    auto value = FlightCheck::decodeReport(report);
    if (!value) throw std::runtime_error("fixture report does not decode");
    return *value;
}

// Built on the first call and then shared by the tests as a const reference. A test that needs
// different vocabularies copies it first and changes the copy.
const FlightCheckConfiguration& configuration() {
    static const FlightCheckConfiguration value = fixtureConfiguration(std::string(32, '\x01'));
    return value;
}

// Copies the fixture's first stage and replaces its code, so status, time, provenance and analyzer
// version keep values the fixture already uses. A case that adds such a stage therefore tests the
// code or the number of stages and nothing else.
json stageNamed(const std::string& code) {
    json stage = fixtureReport()["stages"][0];
    stage["code"] = code;
    return stage;
}

// A report without findings or limitations whose assessment is therefore "no named indicators".
json cleanReport() {
    json report = fixtureReport();
    report["findings"] = json::array();
    report["limitations"] = json::array();
    // The assessment has to change together with the findings: validateReport refuses one that the
    // findings do not call for, as the "high_concern" case below shows. The evidence stays as the
    // fixture has it.
    report["assessment"] = "no_named_indicators_observed_in_this_visit";
    return report;
}

// Looks at the raw JSON before any decoding. An extra member is refused just like a missing one,
// and null is not the same as absent: screenshot_artifact_id may be null but may not be left out.
// An empty stages array passes here because it has no element with a wrong shape; the rules in the
// next test refuse it.
TEST(ReportValidation, ShapeNeedsExactlyTheMembersOfEveryObject) {
    EXPECT_TRUE(FlightCheck::reportJSONHasExactShape(fixtureReport()));
    const struct {
        const char* name;
        bool passes;
        // Edits the report in place. It takes the whole report by reference, so a case can even
        // replace the root, as the last one does by wrapping it in an array.
        std::function<void(json&)> change;
    } cases[] = {
        {"an eleventh member", false, [](json& r) { r["notes"] = "x"; }},
        {"no artifacts", false, [](json& r) { r.erase("artifacts"); }},
        {"a stage without analyzer_version", false, [](json& r) { r["stages"][3].erase("analyzer_version"); }},
        {"screenshot_artifact_id left out", false, [](json& r) { r["evidence"].erase("screenshot_artifact_id"); }},
        {"screenshot_artifact_id null", true, [](json& r) { r["evidence"]["screenshot_artifact_id"] = nullptr; }},
        {"stages as an object", false, [](json& r) { r["stages"] = json::object(); }},
        {"stages empty", true, [](json& r) { r["stages"] = json::array(); }},
        {"a stage that is a text", false, [](json& r) { r["stages"][0] = "dns"; }},
        {"final_response as an array", false, [](json& r) { r["evidence"]["final_response"] = json::array(); }},
        {"a security header missing", false,
         [](json& r) { r["evidence"]["final_response"]["security_headers"].erase("referrer_policy"); }},
        {"an answer with an extra member", false,
         [](json& r) { r["evidence"]["dns_resolutions"][0]["answers"][0]["family"] = "ipv4"; }},
        {"a download attempt renamed", false,
         [](json& r) {
             auto& attempt = r["evidence"]["download_analysis"]["attempts"][0];
             // The value is copied to the new name before the old one is erased. The number of
             // members ends up unchanged, so a check that merely counted them would miss this
             // case.
             attempt["filename"] = attempt["name"];
             attempt.erase("name");
         }},
        {"page with a ninth member", false, [](json& r) { r["evidence"]["page"]["favicon"] = false; }},
        {"behaviour analysis without codes", false, [](json& r) { r["evidence"]["behavior_analysis"].erase("codes"); }},
        {"a form element that is null", false, [](json& r) { r["evidence"]["forms"][0] = nullptr; }},
        {"a finding with a tenth member", false, [](json& r) { r["findings"][0]["hint"] = "x"; }},
        {"the report as an array", false, [](json& r) { r = json::array({r}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh report for each case, so that no change carries over into the next one.
        json report = fixtureReport();
        c.change(report);
        EXPECT_EQ(FlightCheck::reportJSONHasExactShape(report), c.passes);
    }
}

// Each case changes the JSON, but the result must still have the exact shape and must still
// decode; what the table decides is the answer of validateReport. Limits come as pairs, the last
// accepted value and the first refused one, such as 256 and 257 bytes of provenance.
TEST(ReportValidation, ReportRulesDecideAsExpected) {
    const std::string artifactA = "AQIDBAUGBwgJCgsMDQ4PEA";
    const struct {
        const char* name;
        bool passes;
        std::function<void(json&)> change;
    } cases[] = {
        {"the fixture", true, [](json&) {}},
        {"no stages", false, [](json& r) { r["stages"] = json::array(); }},
        {"64 stages", true,
         [](json& r) {
             // Starts at the number of stages already present, so the total is 64 whatever the
             // fixture holds: with 12 stages, i runs from 12 to 63 and adds 52. The index in the
             // code keeps the codes distinct, since two stages with one code are refused for that
             // alone.
             for (int i = r["stages"].size(); i < 64; ++i) r["stages"].push_back(stageNamed("extra-" + std::to_string(i)));
         }},
        {"65 stages", false,
         [](json& r) {
             // The same filling with one more stage, which puts the limit between 64 and 65.
             for (int i = r["stages"].size(); i < 65; ++i) r["stages"].push_back(stageNamed("extra-" + std::to_string(i)));
         }},
        {"128 limitations", true,
         [](json& r) {
             // Starts at 1 because the fixture already has one limitation: 127 more make 128. Each
             // new one gets its own code, as a repeated code is refused whether it names the same
             // stage or another.
             for (int i = 1; i < 128; ++i) {
                 r["limitations"].push_back({{"code", "timeout-" + std::to_string(i)}, {"stage", "render"}, {"at", "2026-12-14T10:00:04Z"}});
             }
         }},
        {"129 limitations", false,
         [](json& r) {
             // 128 added to the one in the fixture make 129, one above the limit.
             for (int i = 1; i < 129; ++i) {
                 r["limitations"].push_back({{"code", "timeout-" + std::to_string(i)}, {"stage", "render"}, {"at", "2026-12-14T10:00:04Z"}});
             }
         }},
        {"an assessment the findings do not call for", false, [](json& r) { r["assessment"] = "high_concern"; }},
        {"two stages with one code", false, [](json& r) { r["stages"].push_back(r["stages"][0]); }},
        {"the screenshot stage missing", false, [](json& r) { r["stages"].erase(r["stages"].size() - 1); }},
        {"a stage code with an uppercase letter", false, [](json& r) { r["stages"].push_back(stageNamed("Wasm")); }},
        {"an empty provenance", false, [](json& r) { r["stages"][0]["provenance"] = ""; }},
        {"a provenance of 256 bytes", true, [](json& r) { r["stages"][0]["provenance"] = std::string(256, 'p'); }},
        {"a provenance of 257 bytes", false, [](json& r) { r["stages"][0]["provenance"] = std::string(257, 'p'); }},
        {"a provenance with a tab", false, [](json& r) { r["stages"][0]["provenance"] = "browser\tcell"; }},
        {"a stage time without a zone", false, [](json& r) { r["stages"][0]["at"] = "2026-12-14T10:00:01"; }},
        {"a limitation naming a stage not run", false, [](json& r) { r["limitations"][0]["stage"] = "wasm"; }},
        {"one limitation code in two stages", false,
         [](json& r) { r["limitations"].push_back({{"code", "timeout"}, {"stage", "network"}, {"at", "2026-12-14T10:00:07Z"}}); }},
        {"one limitation twice in one stage", false, [](json& r) { r["limitations"].push_back(r["limitations"][0]); }},
        {"artifacts out of id order", false,
         [](json& r) { std::swap(r["artifacts"][0], r["artifacts"][1]); }},
        {"an artifact of 0 bytes", false, [](json& r) { r["artifacts"][1]["bytes"] = 0; }},
        {"an artifact of 4,194,304 bytes", true, [](json& r) { r["artifacts"][1]["bytes"] = 4194304; }},
        {"an artifact of 4,194,305 bytes", false, [](json& r) { r["artifacts"][1]["bytes"] = 4194305; }},
        {"a GIF artifact", false, [](json& r) { r["artifacts"][1]["media_type"] = "image/gif"; }},
        {"two artifacts with one digest", false, [](json& r) { r["artifacts"][1]["sha256"] = r["artifacts"][0]["sha256"]; }},
        {"an artifact id of 15 bytes", false, [](json& r) { r["artifacts"][1]["id"] = "ISIjJCUmJygpKissLS4v"; }},
        {"33 artifacts", false,
         [](json& r) {
             // 31 more on top of the fixture's two make 33.
             for (int i = 0; i < 31; ++i) r["artifacts"].push_back(r["artifacts"][1]);
         }},
        {"refused evidence", false, [](json& r) { r["evidence"]["page"]["language"] = "english"; }},
        {"a finding with 33 evidence references", false,
         [](json& r) {
             auto& refs = r["findings"][0]["evidence_refs"];
             while (refs.size() < 33) refs.push_back("evidence:page");
         }},
        {"a finding with 32 evidence references", true,
         [](json& r) {
             auto& refs = r["findings"][0]["evidence_refs"];
             while (refs.size() < 32) refs.push_back("evidence:page");
         }},
        {"a finding without stage references", false, [](json& r) { r["findings"][0]["stage_refs"] = json::array(); }},
        {"a finding citing a stage not run", false, [](json& r) { r["findings"][0]["stage_refs"] = {"wasm"}; }},
        {"stage:dns", true, [](json& r) { r["findings"][0]["evidence_refs"] = {"stage:dns"}; }},
        {"stage:wasm", false, [](json& r) { r["findings"][0]["evidence_refs"] = {"stage:wasm"}; }},
        {"artifact of another report", false,
         [](json& r) { r["findings"][0]["evidence_refs"] = {"artifact:AAAAAAAAAAAAAAAAAAAAAA"}; }},
        {"the second redirect", true, [](json& r) { r["findings"][0]["evidence_refs"] = {"evidence:redirects:1"}; }},
        {"a third redirect", false, [](json& r) { r["findings"][0]["evidence_refs"] = {"evidence:redirects:2"}; }},
        {"a redirect index with a leading zero", false,
         [](json& r) { r["findings"][0]["evidence_refs"] = {"evidence:redirects:01"}; }},
        {"the final URL when it is empty", false,
         [](json& r) {
             // Empties the URL first and then cites it. The case after this one cites
             // evidence:final_url with the URL in place and passes, so the reference itself is a
             // known one.
             r["evidence"]["final_url"] = "";
             r["findings"][0]["evidence_refs"] = {"evidence:final_url"};
         }},
        {"every kind of evidence", true,
         [](json& r) {
             // Indexes count from zero, so evidence:dns:1 and evidence:origins:1 need at least two
             // entries in the fixture. A behavior is cited by its code instead of an index.
             // Removing entries from the fixture's evidence can therefore break this case.
             r["findings"][0]["evidence_refs"] = {"evidence:page", "evidence:final_response", "evidence:final_url",
                                                  "evidence:dns:1", "evidence:tls:0", "evidence:origins:1",
                                                  "evidence:behaviors:clipboard.write", "evidence:downloads:0",
                                                  "evidence:forms:0"};
         }},
        {"two findings with one code", false, [](json& r) { r["findings"].push_back(r["findings"][0]); }},
        {"a finding code of 97 bytes", false, [](json& r) { r["findings"][0]["code"] = std::string(97, 'f'); }},
        {"an observation citing nothing", false, [](json& r) { r["observations"][0]["evidence_refs"] = json::array(); }},
        {"two observations with one code", false, [](json& r) { r["observations"].push_back(r["observations"][0]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json report = fixtureReport();
        c.change(report);
        // Fatal on purpose: a case that fails the shape check or does not decode would otherwise
        // look like a refusal by the rules. It also ends the whole test, so the cases after it do
        // not run until it is repaired.
        ASSERT_TRUE(FlightCheck::reportJSONHasExactShape(report));
        const auto value = FlightCheck::decodeReport(report);
        ASSERT_TRUE(value);
        // Not fatal, so one wrong verdict does not hide those of the later cases; the trace above
        // names the case.
        EXPECT_EQ(FlightCheck::validateReport(*value, configuration()), c.passes);
    }
}

TEST(ReportValidation, NoNamedIndicatorsNeedsSupportingEvidence) {
    // The unchanged clean report has to pass first. Each refusal below can then be put down to the
    // single change made to a new copy.
    EXPECT_TRUE(FlightCheck::validateReport(decoded(cleanReport()), configuration()));
    json unsupported = cleanReport();
    unsupported["evidence"]["page"]["ocr_analyzed"] = false;
    EXPECT_FALSE(FlightCheck::validateReport(decoded(unsupported), configuration()));
    json noScreenshot = cleanReport();
    // Null has the right shape, as the first table shows, and the report still decodes. It is the
    // claim of no named indicators that cannot stand without a screenshot.
    noScreenshot["evidence"]["screenshot_artifact_id"] = nullptr;
    EXPECT_FALSE(FlightCheck::validateReport(decoded(noScreenshot), configuration()));
}

// Codes may be up to 96 bytes long and begin with a lowercase letter or a digit; dot, hyphen and
// underscore are accepted further in, but not at the start. Dates need seconds and a zone, either
// Z or an offset with a colon.
TEST(ReportValidation, CodesAndReportDates) {
    const struct {
        std::string text;
        bool valid;
    } codes[] = {
        {"dns", true},           {"tls.chain-check_2", true}, {"0day", true},   {std::string(96, 'a'), true},
        {std::string(97, 'a'), false}, {"", false},           {"Dns", false},   {"_dns", false},
        {"-dns", false},         {".dns", false},             {"dns check", false}, {"d\xc3\xa9", false},
    };
    for (const auto& c : codes) EXPECT_EQ(FlightCheck::validCode(c.text), c.valid) << c.text;

    // The year limits follow from a signed 64-bit count of nanoseconds from 1970, which runs from
    // September 1677 to April 2262. The cases accept 1678 and 2261 and refuse dates in 1677 and
    // 2262, even one such as 2262-01-01 that would still fit. For the length limit, 19 bytes of
    // date and time, a dot, 19 digits and Z make 40.
    const struct {
        std::string text;
        bool parses;
    } dates[] = {
        {"2025-03-01T10:00:00Z", true},
        {"2025-03-01T10:00:00.250Z", true},
        {"2025-03-01T10:00:00.123456789+02:00", true},
        {"2025-03-01T10:00:00-05:30", true},
        {"2024-02-29T00:00:00Z", true},
        {"2025-02-29T00:00:00Z", false},
        {"2025-03-01T10:00:00.250", false},
        {"2025-03-01T10:00:00", false},
        {"2025-03-01 10:00:00Z", false},
        {"2025-03-01T24:00:00Z", false},
        {"2025-03-01T10:00:00.Z", false},
        {"2025-03-01T10:00Z", false},
        {"2025-03-01T10:00:00+0200", false},
        {"2025-03-01T10:00:00.1234567890123456789Z", true},   // 40 bytes
        {"2025-03-01T10:00:00.12345678901234567890Z", false}, // 41 bytes
        {"", false},
        // Years a date cannot hold are refused, not wrapped around.
        {"2261-12-31T23:59:59Z", true},
        {"2262-01-01T00:00:00Z", false},
        {"4026-12-14T00:00:00Z", false},
        {"1678-01-01T00:00:00Z", true},
        {"1677-12-31T23:59:59Z", false},
    };
    for (const auto& d : dates) EXPECT_EQ(FlightCheck::parseReportDate(d.text).has_value(), d.parses) << d.text;
    for (const auto& d : dates) {
        // FlightCheckDate must agree with parseReportDate on the texts without a fraction. Texts
        // with one are left out because the two are not compared on them. 25 bytes is the longest
        // form without a fraction: 19 for date and time and 6 for an offset such as -05:30.
        if (d.text.find('.') == std::string_view::npos && !d.text.empty() && d.text.size() <= 25) {
            EXPECT_EQ(FlightCheckDate::parse(d.text).has_value(), d.parses) << d.text;
        }
    }

    // 11:00:00.25 at +01:00 is 10:00:00.25 in UTC, so offset and trailing zero must not matter.
    // Two refusals would compare equal as well, but the table above already requires the first
    // text to parse.
    EXPECT_EQ(FlightCheck::parseReportDate("2025-03-01T10:00:00.250Z"),
              FlightCheck::parseReportDate("2025-03-01T11:00:00.25+01:00"));
    const auto epoch = FlightCheck::parseReportDate("1970-01-01T00:00:01.5Z");
    ASSERT_TRUE(epoch);
    // Checks the scale of the fraction: .5 is half a second, giving 1500 ms. Reading its digits as
    // a number of milliseconds would give 1005.
    EXPECT_EQ(epoch->time_since_epoch(), std::chrono::milliseconds(1500));
    // parseInternetDate is the stricter of the two: it refuses the fraction that parseReportDate
    // accepts for this same text, yet takes a numeric offset.
    EXPECT_FALSE(FlightCheck::parseInternetDate("2025-03-01T10:00:00.250Z"));
    EXPECT_TRUE(FlightCheck::parseInternetDate("2025-03-01T10:00:00+00:00"));
}

TEST(ReportValidation, ClassificationFollowsTheConfiguredVocabularies) {
    const FlightCheck::Report report = decoded(fixtureReport());
    // Passes the six vocabularies of one configuration to the report. The report stays the same in
    // the next four checks, so a different answer comes from the configuration.
    const auto matches = [&](const FlightCheckConfiguration& c, const FlightCheck::Report& r) {
        return r.classificationMatches(c.findingSeverities, c.observationCodes, c.stageProvenance,
                                       c.stageAnalyzerVersions, c.limitationCodes, c.behaviorCodes);
    };
    EXPECT_TRUE(matches(configuration(), report));

    // Works on a copy, since configuration() is shared. The report is untouched, so changing the
    // configured severity of this one code is enough for the match to fail.
    FlightCheckConfiguration severity = configuration();
    severity.findingSeverities["credential_form_on_new_domain"] = FlightCheck::Severity::low;
    EXPECT_FALSE(matches(severity, report));
    FlightCheckConfiguration doubled = configuration();
    doubled.findingSeverities["download_blocked"] = FlightCheck::Severity::low;
    EXPECT_FALSE(matches(doubled, report));
    // The report still has its screenshot stage, which now has no configured analyzer version. A
    // stage missing from the vocabulary is a mismatch and is not skipped.
    FlightCheckConfiguration analyzers = configuration();
    analyzers.stageAnalyzerVersions.erase("screenshot");
    EXPECT_FALSE(matches(analyzers, report));

    json extra = fixtureReport();
    // The new stage copies the first one, so its code is the one thing the configuration does not
    // know.
    extra["stages"].push_back(stageNamed("wasm"));
    const FlightCheck::Report extended = decoded(extra);
    // validateReport and classificationMatches answer different questions. The first accepts a
    // well-formed stage code it has no entry for, which is also why the "extra-" stages pass
    // above; the second refuses it. A caller that relies on the configured vocabularies needs
    // both.
    EXPECT_TRUE(FlightCheck::validateReport(extended, configuration()));
    EXPECT_FALSE(matches(configuration(), extended));
}

}  // namespace
}  // namespace gw::test
