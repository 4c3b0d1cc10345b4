// What a report says about a visit is what happened in it. Real Chromium visits pages on loopback
// through the visit's real broker; every report is then held to the client's own checks (its exact
// shape, validation, evidence and assessment rules, and the classification the shipped code
// tables give).
//   - A hop the broker refused is in the chain as refused, with its limitation, never as contact.
//   - The browser's own redirects, and the scanner's own answers, are never recorded as a server's.
//   - Each detection rule flags its page and leaves an ordinary one alone.
#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "online/flightcheck/Configuration.h"
#include "protocol/FlightCheckReportValidation.h"
#include "tests/services/scanner/DetectionPages.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::PlainTestPages;
using gw::test::pageAddress;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
namespace FC = gw::FlightCheck;

namespace {

struct ReportVisit {
    TestCertificateAuthority authority;
    std::filesystem::path work;
    VisitSettings settings;
    std::atomic<bool> cancel{false};

    ReportVisit() {
        char folder[] = "/tmp/gw-scanner-report-XXXXXX";
        work = mkdtemp(folder);
        settings.browser.workFolder = work / "visits";
        settings.browser.testTrustedKeySHA256 = gw::test::publicKeySHA256(authority.certificatePEM());
        // A visit ends as soon as its page has loaded and settled; its limit only ends one that
        // would not. A visit costs a dozen seconds of processor time (Chromium's start alone a
        // quarter of it), and these visits run side by side: where their session is scheduled as
        // one group among many busy ones, a page is read well past 40 s, so the limit leaves it
        // the time to be.
        settings.browser.visitTimeout = std::chrono::seconds(100);
        // What a page does just after its load may come late on a busy machine.
        settings.browser.settleTime = std::chrono::seconds(3);
        settings.allowLoopbackTargets = true;
        settings.dnsServers = {"127.0.0.1:1"};  // names are looked up on loopback only, and fail
    }
    ~ReportVisit() { std::filesystem::remove_all(work); }

    VisitOutcome visit(const std::string& url) {
        return runVisit(url, settings, cancel, [] { return std::chrono::system_clock::now(); });
    }
};

// The client's own checks of a report as it comes off the wire.
testing::AssertionResult acceptedByTheClient(const FC::Report& report) {
    nlohmann::json wire = FC::encodeReport(report);
    if (!wire["evidence"].contains("screenshot_artifact_id"))
        wire["evidence"]["screenshot_artifact_id"] = nullptr;
    if (!FC::reportJSONHasExactShape(wire))
        return testing::AssertionFailure() << "shape refused: " << wire.dump();
    const auto decoded = FC::decodeReport(wire);
    if (!decoded || !(*decoded == report))
        return testing::AssertionFailure() << "does not decode to itself: " << wire.dump();
    const auto configuration = gw::FlightCheckConfiguration::production(std::nullopt);
    if (!FC::validateReport(*decoded, configuration))
        return testing::AssertionFailure() << "validation refused: " << wire.dump();
    if (!decoded->classificationMatches(configuration.findingSeverities, configuration.observationCodes, configuration.stageProvenance,
                                        configuration.stageAnalyzerVersions, configuration.limitationCodes,
                                        configuration.behaviorCodes))
        return testing::AssertionFailure() << "classification not trusted: " << wire.dump();
    return testing::AssertionSuccess();
}

bool hasFinding(const FC::Report& report, const std::string& code) {
    return std::any_of(report.findings.begin(), report.findings.end(), [&](const FC::Finding& f) { return f.code == code; });
}
bool hasObservation(const FC::Report& report, const std::string& code) {
    return std::any_of(report.observations.begin(), report.observations.end(), [&](const FC::Observation& o) { return o.code == code; });
}
std::string limitationStage(const FC::Report& report, const std::string& code) {
    for (const FC::Limitation& limitation : report.limitations)
        if (limitation.code == code)
            return limitation.stage;
    return {};
}
FC::StageStatus stageStatus(const FC::Report& report, const std::string& code) {
    for (const FC::Stage& stage : report.stages)
        if (stage.code == code)
            return stage.status;
    return FC::StageStatus::unavailable;
}
// What a visit that fell short met: its limitations and what the broker refused, for a failure's message.
std::string shortfallOf(const VisitOutcome& outcome) {
    std::string text;
    for (const FC::Limitation& limitation : outcome.composed.report.limitations)
        text += " " + limitation.code + " (" + limitation.stage + ")";
    for (const RefusalRecord& refusal : outcome.broker.refusals)
        text += "; refused " + refusal.host + ":" + std::to_string(refusal.port) + " " + refusal.reason;
    return text;
}
std::string chainOf(const FC::Report& report) {
    std::string chain;
    for (const FC::NavigationHop& hop : report.evidence.redirects)
        chain += hop.kind + " " + hop.url + " " + std::to_string(hop.status) + "; ";
    return chain;
}

}  // namespace

TEST(ScannerReport, RefusedHopsAreRecordedAsRefusedAndNeverAsContact) {
    ReportVisit setup;
    TestPages pages(setup.authority, pageAddress("1.2"));
    PlainTestPages plain(pageAddress("1.2"));
    ASSERT_TRUE(pages.running() && plain.running());
    plain.server().Get("/to-private", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("http://10.0.0.1/admin", 302); });
    pages.server().Get("/to-mapped", [](const httplib::Request&, httplib::Response& r) {
        r.set_redirect("https://[::ffff:10.0.0.1]/admin", 302);
    });
    pages.page("/to-metadata", R"(<!doctype html><html lang="en"><head><title>Account overview</title></head>
<body><p>Your account overview.</p><script>location.href = "http://169.254.169.254/latest/meta-data/";</script></body></html>)");

    const struct {
        const char* name;
        std::string url;
        std::string refusedHop;  // as the chain writes it
        bool pageShown;          // the visited page itself was shown before the refused hop
    } cases[] = {
        {"a redirect to a private address, in plain http", plain.url("/to-private"), "http://10.0.0.1/admin", false},
        {"a redirect to a private address written as IPv4-mapped IPv6", pages.url("/to-mapped"), "https://[::ffff:10.0.0.1]/admin", false},
        {"a script's navigation to the metadata address", pages.url("/to-metadata"), "http://169.254.169.254/latest/meta-data/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VisitOutcome outcome = setup.visit(c.url);
        const FC::Report& report = outcome.composed.report;
        EXPECT_TRUE(acceptedByTheClient(report));
        const FC::Evidence& evidence = report.evidence;

        // The refused hop is in the chain, after the hop that led there, with no status: no
        // server answered it.
        ASSERT_EQ(evidence.redirects.size(), 2u) << chainOf(report);
        EXPECT_EQ(evidence.redirects[0].url, c.url);
        EXPECT_EQ(evidence.redirects[0].kind, "initial");
        EXPECT_EQ(evidence.redirects[0].status, c.pageShown ? 200 : 302);
        EXPECT_EQ(evidence.redirects[1].url, c.refusedHop);
        EXPECT_EQ(evidence.redirects[1].kind, c.pageShown ? "client_redirect" : "server_redirect");
        EXPECT_EQ(evidence.redirects[1].status, 0);
        // Recorded as refused, on the navigation.
        EXPECT_EQ(limitationStage(report, "essential_resource_blocked"), "navigation");
        EXPECT_NE(stageStatus(report, "navigation"), FC::StageStatus::complete);
        EXPECT_TRUE(limitationStage(report, "navigation_error").empty());
        EXPECT_EQ(report.assessment, FC::Assessment::inconclusive);

        // Never as contact: the only server contacted is the test's own, the final response is
        // its, and the final address never the refused one.
        ASSERT_EQ(outcome.broker.origins.size(), 1u);
        EXPECT_EQ(outcome.broker.origins[0].host, pageAddress("1.2"));
        ASSERT_EQ(evidence.contactedOrigins.size(), 1u);
        EXPECT_NE(evidence.finalURL, c.refusedHop);
        if (c.pageShown) {
            EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
            EXPECT_EQ(evidence.finalURL, c.url);
            EXPECT_EQ(evidence.finalResponse.status, 200);
            EXPECT_EQ(evidence.finalResponse.contentType, "text/html");
            EXPECT_EQ(evidence.page.title, "Account overview");
        } else {
            EXPECT_EQ(report.contactState, FC::ContactState::notCommitted);
            EXPECT_FALSE(outcome.composed.contactObservedAt);
            EXPECT_EQ(evidence.finalURL, "");
            EXPECT_EQ(evidence.finalResponse.status, 0);
        }
    }
}

// A target that is itself an address no visit may reach is reported as a redirect there is: kept
// from its destination at navigation, not as a navigation that failed, and never as contact.
TEST(ScannerReport, APrivateTargetIsReportedAsARedirectToOneIs) {
    ReportVisit setup;
    for (const std::string& target : {std::string("http://10.0.0.1/admin"), std::string("https://[::ffff:10.0.0.1]/admin"),
                                      std::string("http://169.254.169.254/latest/meta-data/")}) {
        SCOPED_TRACE(target);
        const VisitOutcome outcome = setup.visit(target);
        const FC::Report& report = outcome.composed.report;
        EXPECT_TRUE(acceptedByTheClient(report));
        EXPECT_EQ(limitationStage(report, "essential_resource_blocked"), "navigation") << shortfallOf(outcome);
        EXPECT_TRUE(limitationStage(report, "navigation_error").empty()) << shortfallOf(outcome);
        EXPECT_NE(stageStatus(report, "navigation"), FC::StageStatus::complete);
        EXPECT_EQ(report.assessment, FC::Assessment::inconclusive);
        EXPECT_EQ(report.contactState, FC::ContactState::notCommitted);
        EXPECT_TRUE(outcome.broker.origins.empty());
        EXPECT_TRUE(report.evidence.contactedOrigins.empty());
        for (const FC::NavigationHop& hop : report.evidence.redirects) EXPECT_EQ(hop.status, 0) << chainOf(report);
    }
}

// The browser's own upgrade of an http address to https, with its fall-back, sent requests the
// page never made and listed redirects no server sent.
TEST(ScannerReport, TheBrowsersOwnRedirectsAreNoHops) {
    ReportVisit setup;
    {
        // A name that does not resolve: one request, in plain http, and nothing else.
        const std::string address = "http://nothing-resolves.glintwatch-test.com/";
        const VisitOutcome outcome = setup.visit(address);
        const FC::Report& report = outcome.composed.report;
        EXPECT_TRUE(acceptedByTheClient(report));
        ASSERT_EQ(report.evidence.redirects.size(), 1u) << chainOf(report);
        EXPECT_EQ(report.evidence.redirects[0].url, address);
        EXPECT_EQ(report.evidence.redirects[0].kind, "initial");
        EXPECT_EQ(report.evidence.redirects[0].status, 0);
        EXPECT_FALSE(hasObservation(report, "redirect_chain_present"));
        EXPECT_EQ(limitationStage(report, "dns_unavailable"), "dns");
        EXPECT_EQ(report.contactState, FC::ContactState::notCommitted);
        for (const RefusalRecord& refusal : outcome.broker.refusals)
            if (refusal.host == "nothing-resolves.glintwatch-test.com") {
                EXPECT_EQ(refusal.port, 80) << "the browser tried https on its own";
            }
    }
    {
        // A name the HSTS preload list holds (its owner's policy): the upgrade is followed, but
        // it is the browser's, not a server's redirect.
        const VisitOutcome outcome = setup.visit("http://glintwatch-test.dev/");
        const FC::Report& report = outcome.composed.report;
        EXPECT_TRUE(acceptedByTheClient(report));
        ASSERT_EQ(report.evidence.redirects.size(), 1u) << chainOf(report);
        EXPECT_EQ(report.evidence.redirects[0].url, "https://glintwatch-test.dev/");
        EXPECT_EQ(report.evidence.redirects[0].kind, "initial");
        EXPECT_EQ(report.evidence.redirects[0].status, 0);
        EXPECT_FALSE(hasObservation(report, "redirect_chain_present"));
    }
}

TEST(ScannerReport, ABlockedDownloadKeepsItsServersAnswer) {
    ReportVisit setup;
    TestPages pages(setup.authority, pageAddress("1.4"));
    ASSERT_TRUE(pages.running());
    const std::string program = std::string("MZ\x90\x00 pretend this is a program", 32);
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Get the tool</title></head><body><p>Your download starts now.</p>
<script>location.href = "/setup.exe";</script></body></html>)");
    pages.server().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Disposition", "attachment; filename=\"setup.exe\"");
        r.set_content(program, "application/x-msdownload");
    });
    {
        // Started by the page: the page stays what was shown, its answer the final response.
        const FC::Report report = setup.visit(pages.url("/")).composed.report;
        EXPECT_TRUE(acceptedByTheClient(report));
        EXPECT_TRUE(hasFinding(report, "executable_download_attempt"));
        ASSERT_EQ(report.evidence.downloadAnalysis.attempts.size(), 1u);
        ASSERT_EQ(report.evidence.redirects.size(), 1u) << chainOf(report);
        EXPECT_EQ(report.evidence.redirects[0].status, 200);
        EXPECT_EQ(report.evidence.finalURL, pages.url("/"));
        EXPECT_EQ(report.evidence.finalResponse.status, 200);
        EXPECT_EQ(report.evidence.finalResponse.contentType, "text/html");
        EXPECT_EQ(report.evidence.page.title, "Get the tool");
    }
    {
        // The address is the download: its hop has the status its server sent, and no page was shown.
        const FC::Report report = setup.visit(pages.url("/setup.exe")).composed.report;
        EXPECT_TRUE(acceptedByTheClient(report));
        EXPECT_TRUE(hasFinding(report, "executable_download_attempt"));
        ASSERT_EQ(report.evidence.redirects.size(), 1u) << chainOf(report);
        EXPECT_EQ(report.evidence.redirects[0].status, 200);
        EXPECT_NE(report.evidence.finalResponse.status, 204);
    }
}

// The browser connects ahead of a navigation the moment it starts it, before the cell has seen and
// announced its request; such a connection is served like the request it is for, and the
// navigation never fails on the scanner's own account.
TEST(ScannerReport, ConnectionsMadeAheadOfANavigationAreServed) {
    ReportVisit setup;
    TestPages first(setup.authority, pageAddress("1.10"));
    TestPages second(setup.authority, pageAddress("1.11"));
    ASSERT_TRUE(first.running() && second.running());
    first.page("/", R"(<!doctype html><html lang="en"><head><title>First</title></head><body><p>Moving on.</p>
<script>location.href = ")" + second.url("/") + R"(";</script></body></html>)");
    second.page("/", R"(<!doctype html><html lang="en"><head><title>Second</title></head><body><p>Arrived.</p></body></html>)");
    const VisitOutcome outcome = setup.visit(first.url("/"));
    const FC::Report& report = outcome.composed.report;
    EXPECT_TRUE(acceptedByTheClient(report));
    EXPECT_EQ(report.evidence.finalURL, second.url("/")) << chainOf(report) << shortfallOf(outcome);
    EXPECT_EQ(report.evidence.page.title, "Second");
    for (const RefusalRecord& refusal : outcome.broker.refusals)
        EXPECT_TRUE(refusal.host != pageAddress("1.10") && refusal.host != pageAddress("1.11")) << shortfallOf(outcome);
}

class ScannerDetection : public testing::TestWithParam<gw::test::DetectionCase> {};

TEST_P(ScannerDetection, FlagsItsPageAndLeavesAnOrdinaryOneAlone) {
    const gw::test::DetectionCase& c = GetParam();
    // Each case serves its page on an address of its own: the cases may run side by side.
    const auto cases = gw::test::detectionCases("");
    const auto index = std::find_if(cases.begin(), cases.end(), [&](const auto& other) { return std::string(other.name) == c.name; }) - cases.begin();
    const std::string address = pageAddress("2.") + std::to_string(10 + index);
    ReportVisit setup;
    TestPages pages(setup.authority, address);
    PlainTestPages plain(address);
    ASSERT_TRUE(pages.running() && plain.running());
    pages.page("/", c.html);
    plain.page("/", c.html);
    const VisitOutcome outcome = setup.visit(c.plainHTTP ? plain.url("/") : pages.url("/"));
    const FC::Report& report = outcome.composed.report;
    EXPECT_TRUE(acceptedByTheClient(report));
    ASSERT_EQ(report.contactState, FC::ContactState::contactObserved) << chainOf(report) << shortfallOf(outcome);
    ASSERT_TRUE(report.evidence.page.domAnalyzed);
    if (c.flagged) {
        EXPECT_TRUE(hasFinding(report, c.finding)) << c.finding;
    } else {
        for (const FC::Finding& finding : report.findings)
            ADD_FAILURE() << "an ordinary page raised " << finding.code;
    }
}

INSTANTIATE_TEST_SUITE_P(ScannerReport, ScannerDetection, testing::ValuesIn(gw::test::detectionCases("https://" + pageAddress("2.9") + ":8443")),
                         [](const testing::TestParamInfo<gw::test::DetectionCase>& info) { return std::string(info.param.name); });

// A credential form whose action the report cannot write does not vanish: what it shows is
// raised, and the forms stage says evidence was left out.
TEST(ScannerReport, AFormTheReportCannotListIsJudgedAndSaidToBeLeftOut) {
    ReportVisit setup;
    TestPages pages(setup.authority, pageAddress("1.8"));
    ASSERT_TRUE(pages.running());
    for (const gw::test::DetectionCase& c : gw::test::detectionCases("https://" + pageAddress("1.9") + ":8443"))
        if (std::string(c.name) == "credentials_to_another_port")
            pages.page("/", c.html);
    const FC::Report report = setup.visit(pages.url("/")).composed.report;
    EXPECT_TRUE(acceptedByTheClient(report));
    EXPECT_TRUE(report.evidence.forms.empty());
    EXPECT_EQ(report.assessment, FC::Assessment::highConcern);
    EXPECT_TRUE(hasFinding(report, "credential_exfiltration_target"));
    EXPECT_TRUE(hasObservation(report, "credential_form_present"));
    EXPECT_EQ(limitationStage(report, "artifact_unavailable"), "forms");
    EXPECT_EQ(stageStatus(report, "forms"), FC::StageStatus::limited);
}
