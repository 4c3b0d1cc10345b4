#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/services/scanner/LoopbackProbe.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::pageAddress;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
namespace FC = gw::FlightCheck;

namespace {

struct VisitSetup {
    TestCertificateAuthority authority;
    std::filesystem::path work;
    VisitSettings settings;
    std::atomic<bool> cancel{false};

    explicit VisitSetup(bool allowLoopback) {
        char folder[] = "/tmp/gw-scanner-visit-XXXXXX";
        work = mkdtemp(folder);
        settings.browser.workFolder = work / "visits";
        settings.browser.testTrustedKeySHA256 = gw::test::publicKeySHA256(authority.certificatePEM());
        settings.browser.visitTimeout = std::chrono::seconds(90);  // not reached on a busy machine
        settings.allowLoopbackTargets = allowLoopback;
        settings.brands = {"Example Bank", "Glintwatch"};
        settings.dnsServers = {"127.0.0.1:1"};  // names are looked up on loopback only, and fail
        // The text of the screenshot is read to the end, however long a busy machine takes.
        settings.ocrTimeLimit = std::chrono::seconds(90);
    }
    ~VisitSetup() { std::filesystem::remove_all(work); }

    VisitOutcome visit(const std::string& url) {
        return runVisit(url, settings, cancel, [] { return std::chrono::system_clock::now(); });
    }
};

std::set<std::string> refusalReasons(const BrokerRecord& record) {
    std::set<std::string> reasons;
    for (const RefusalRecord& refusal : record.refusals)
        reasons.insert(refusal.host + " " + refusal.reason);
    return reasons;
}

}  // namespace

TEST(ScannerVisit, APlainPageIsSeenWholeAndItsScreenshotIsSanitized) {
    VisitSetup setup(true);
    TestPages pages(setup.authority, pageAddress("0.8"));
    ASSERT_TRUE(pages.running());
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Glintwatch test page</title></head>
<body style="font: 64px sans-serif; background: white; color: black"><p>PLAIN TEXT PAGE</p></body></html>)");
    const VisitOutcome outcome = setup.visit(pages.url("/"));
    EXPECT_TRUE(outcome.broker.unresolved.empty());  // the browser's own traffic asked for no name
    const FC::Report& report = outcome.composed.report;
    EXPECT_EQ(report.runStatus, FC::RunStatus::complete);
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    EXPECT_TRUE(report.findings.empty());
    // An address literal resolves no name, so the evidence cannot carry the negative assessment:
    // the report is inconclusive and says where it fell short, in the form the client accepts.
    EXPECT_EQ(report.assessment, FC::Assessment::inconclusive);
    EXPECT_TRUE(report.hasValidWireAggregation());
    const bool ocr = access("/usr/bin/tesseract", X_OK) == 0;
    if (ocr) {
        ASSERT_EQ(report.limitations.size(), 1u);
        EXPECT_EQ(report.limitations[0].code, "inconclusive_after_contact");
        EXPECT_EQ(report.limitations[0].stage, "dns");
    }
    EXPECT_EQ(report.evidence.page.title, "Glintwatch test page");
    EXPECT_EQ(report.evidence.page.brandClaims, std::vector<std::string>{"Glintwatch"});
    EXPECT_EQ(report.evidence.finalURL, pages.url("/"));
    ASSERT_EQ(report.evidence.contactedOrigins.size(), 1u);
    EXPECT_EQ(report.evidence.contactedOrigins[0].origin, "https://" + pageAddress("0.8"));
    ASSERT_TRUE(outcome.screenshot);
    EXPECT_EQ(outcome.screenshot->width, 1280);
    EXPECT_EQ(outcome.screenshotArtifactID.size(), 22u);
    ASSERT_EQ(report.artifacts.size(), 1u);
    EXPECT_EQ(report.artifacts[0].bytes, static_cast<std::int64_t>(outcome.screenshot->png.size()));
    for (const FC::Stage& stage : report.stages) {
        if (stage.code == "ocr" && access("/usr/bin/tesseract", X_OK) != 0)
            continue;
        if (stage.code != "dns" || ocr) {
            EXPECT_EQ(stage.status, stage.code == "dns" ? FC::StageStatus::limited : FC::StageStatus::complete) << stage.code;
        }
    }
    if (access("/usr/bin/tesseract", X_OK) == 0) {
        EXPECT_TRUE(report.evidence.page.ocrAnalyzed);
    }
    EXPECT_TRUE(std::filesystem::is_empty(setup.settings.browser.workFolder));
}

TEST(ScannerVisit, PrivateTargetsAreRefusedBeforeAnyConnection) {
    {
        // The default: loopback is refused, by address and by a name that resolves there.
        VisitSetup setup(false);
        TestPages pages(setup.authority, pageAddress("0.9"));
        ASSERT_TRUE(pages.running());
        pages.page("/", "<p>never seen</p>");
        const VisitOutcome byAddress = setup.visit(pages.url("/"));
        EXPECT_EQ(pages.requests(), 0);
        EXPECT_EQ(byAddress.composed.report.contactState, FC::ContactState::notCommitted);
        EXPECT_TRUE(byAddress.composed.report.evidence.contactedOrigins.empty());
        EXPECT_TRUE(refusalReasons(byAddress.broker).count(pageAddress("0.9") + " loopback"));
        // The refused navigation ends the visit there and then, not at its time limit.
        for (const FC::Limitation& limitation : byAddress.composed.report.limitations)
            EXPECT_NE(limitation.code, "timeout") << limitation.stage;
        const VisitOutcome byName = setup.visit("https://localhost/");
        EXPECT_TRUE(refusalReasons(byName.broker).count("localhost loopback"));
        EXPECT_TRUE(byName.broker.origins.empty());
    }
    {
        // With loopback allowed for the test, a redirect to a private address is still refused
        // by the broker before it connects anywhere.
        VisitSetup setup(true);
        TestPages pages(setup.authority, pageAddress("0.10"));
        ASSERT_TRUE(pages.running());
        pages.server().Get("/go", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("https://10.0.0.1/", 302); });
        const VisitOutcome outcome = setup.visit(pages.url("/go"));
        EXPECT_EQ(pages.requests(), 1);
        EXPECT_TRUE(refusalReasons(outcome.broker).count("10.0.0.1 private"));
        ASSERT_EQ(outcome.broker.origins.size(), 1u);  // only the page that redirected
        EXPECT_EQ(outcome.broker.origins[0].host, pageAddress("0.10"));
        EXPECT_EQ(outcome.composed.report.contactState, FC::ContactState::notCommitted);
        EXPECT_EQ(outcome.composed.report.assessment, FC::Assessment::inconclusive);
        // The refused hop is in the chain, answered by no server.
        const auto& chain = outcome.composed.report.evidence.redirects;
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[1].url, "https://10.0.0.1/");
        EXPECT_EQ(chain[1].status, 0);
        const auto& limitations = outcome.composed.report.limitations;
        EXPECT_TRUE(std::any_of(limitations.begin(), limitations.end(),
                                [](const FC::Limitation& l) { return l.code == "essential_resource_blocked" && l.stage == "navigation"; }));
    }
}
