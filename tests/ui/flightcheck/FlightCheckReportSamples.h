// Reports for the Flight Check window's tests: a full one with every evidence section filled, and
// the provenance and screenshot that go with it.
#pragma once

#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "online/flightcheck/Session.h"
#include "tests/support/TestImages.h"

namespace gw::test {

// The values agree with one another: the limited stage, the limitation and the missing OCR all
// tell the same story, and the last redirect ends at the final address. The report view test
// spells out its text line by line, so a change here must be repeated there. Classification counts
// as trusted unless a test withdraws it.
inline FlightCheck::Report fullReport() {
    using namespace FlightCheck;
    Report report;
    report.version = "deep_inspection.v1";
    report.runStatus = RunStatus::complete;
    report.contactState = ContactState::contactObserved;
    report.assessment = Assessment::highConcern;
    for (std::string_view code : Report::mandatoryStageCodesV1)
        report.stages.push_back({std::string(code), StageStatus::complete, "2026-12-14T10:00:05Z", "scanner", "1.0"});
    // The index relies on the order of mandatoryStageCodesV1, where text recognition is seventh.
    // Had the order changed, another stage would be limited and would no longer match the
    // limitation below.
    report.stages[6].status = StageStatus::limited;  // ocr
    report.limitations = {{"timeout", "ocr", "2026-12-14T10:00:07Z"}};
    report.findings = {{"seed_phrase_request", Severity::high, {"page"}, {"dom_text"}},
                       {"mixed_content_active_resource", Severity::medium, {"network"}, {"network"}}};
    // The second code is one the view has no wording for, so it exercises the fallback text that
    // quotes the code. Its empty lists are allowed.
    report.observations = {{"credential_form_present", {"forms"}, {"forms"}}, {"odd_context", {}, {}}};

    Evidence& e = report.evidence;
    e.redirects = {{"http://example.test/start", "initial", 301},
                   {"https://example.test/login?next=/wallet", "server_redirect", 200}};
    e.finalURL = "https://example.test/login?next=/wallet";
    // One IPv4 and one IPv6 address with different lifetimes show that each address keeps its own
    // TTL.
    e.dnsResolutions = {{"example.test", {{"192.0.2.10", 300}, {"2001:db8::10", 60}}}};
    e.tlsConnections = {{"https://example.test", "valid", "TLS 1.3", "CN=example.test", "CN=Test Issuing CA",
                         {"example.test", "www.example.test"}, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z"}};
    e.finalResponse.status = 200;
    e.finalResponse.contentType = "text/html; charset=utf-8";
    e.finalResponse.securityHeaders.contentSecurityPolicy = "present";
    e.finalResponse.securityHeaders.frameProtection = "deny";
    e.finalResponse.securityHeaders.strictTransportSecurity = true;
    e.page.renderStatus = "rendered";
    e.page.title = "Wallet sign-in";
    e.page.language = "en";
    e.page.brandClaims = {"ExampleWallet"};
    e.page.domAnalyzed = true;
    e.page.visibleTextAnalyzed = true;
    e.page.ocrAnalyzed = false;
    e.page.framesAnalyzed = true;
    e.formsAnalyzed = true;
    // The method is lower case here, while the view is expected to print POST.
    e.forms = {{{"email", "password"}, "https://collect.example.test", "post"}};
    e.contactedOrigins = {{"https://cdn.example.test", {"script", "stylesheet"}, 12, 900}};
    e.behaviorAnalysis = {true, {"clipboard_write_attempt"}};
    e.downloadAnalysis = {true, {{"setup.exe", "application/x-msdownload", 512, std::string(64, 'b'), "blocked"}}};
    // This identifier links the report to its image. It has to equal the descriptor below and the
    // id given to pngArtifact(), or the view finds no screenshot.
    e.screenshotArtifactID = "shot-1";
    // The byte count is 0 and so differs from the one pngArtifact() fills in; the view still shows
    // the picture, so it does not compare the two.
    report.artifacts = {{"shot-1", "image/png", std::string(64, 'a'), 0}};
    return report;
}

// The digests repeat the digits 1 to 5, one each, so a swapped pair is visible in a test. The four
// times rise from 10:00:00 to 10:00:09, with the report's stage and limitation times between
// contact and reporting. The commit and contact times are optional and are reset by one of the
// view tests.
inline FlightCheck::Provenance fullProvenance() {
    FlightCheck::Provenance p;
    p.acceptedAt = "2026-12-14T10:00:00Z";
    p.navigationCommittedAt = "2026-12-14T10:00:02Z";
    p.contactObservedAt = "2026-12-14T10:00:03Z";
    p.reportedAt = "2026-12-14T10:00:09Z";
    p.browserVersion = "chromium-131";
    p.browserImageDigest = std::string(64, '1');
    p.rulesetVersion = "rules-5";
    p.rulesetDigest = std::string(64, '2');
    p.stageManifestVersion = "stages-3";
    p.stageManifestDigest = std::string(64, '3');
    p.processorManifestVersion = "pm-1.4.0";
    p.processorManifestDigest = std::string(64, '4');
    p.profileVersion = "profile-7";
    p.profileDigest = std::string(64, '5');
    return p;
}

inline FlightCheck::Artifact pngArtifact(const std::string& id, int width, int height) {
    FlightCheck::Artifact artifact;
    // The image comes first because the descriptor below takes its byte count from it. A test that
    // later replaces data leaves that count and the filler digest as they were.
    artifact.data = pngImage(std::uint32_t(width), std::uint32_t(height));
    artifact.descriptor = {id, "image/png", std::string(64, 'a'), std::int64_t(artifact.data.size())};
    artifact.pixelWidth = width;
    artifact.pixelHeight = height;
    return artifact;
}

inline FlightCheck::Progress progressOf(const FlightCheck::Report& report) {
    // The run and contact states are copied from the report, so the lifecycle line never
    // contradicts the report it is shown with.
    FlightCheck::Progress progress;
    progress.runStatus = report.runStatus;
    progress.contactState = report.contactState;
    progress.report = report;
    return progress;
}

// A scanner that is available, with some of each allowance left (its retention is the test's).
inline FlightCheck::Availability availableScanner() {
    FlightCheck::Availability availability;
    availability.reason = FlightCheck::AvailabilityReason::available;
    availability.processorName = "Glintwatch Scanning Ltd";
    availability.region = "eu-central";
    FlightCheck::Allowance allowance;
    // The four numbers all differ, so a test can tell which allowance was used. The smallest is
    // the 2 visits left for the day.
    allowance.visitsMonthRemaining = 5;
    allowance.visitsDayRemaining = 2;
    allowance.attemptsMonthRemaining = 4;
    allowance.attemptsDayRemaining = 9;
    availability.allowance = allowance;
    return availability;
}

}  // namespace gw::test
