// How long a visit watches its page, and how much of it it reads: real Chromium visits pages on
// loopback through the visit's real broker.
//   - A page is watched until it has been quiet for the settle time, so what its own timer adds
//     after the load event is seen; a page that never settles is read at the settle cap, and its
//     report says so.
//   - Every frame is read, of the page's own site or another, and its forms are the page's, each
//     with its own action origin; frames past the frame cap are said to be unread.
// No form is ever sent, nor anything fetched from where a form would send it.
#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/services/scanner/DetectionPages.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::pageAddress;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
namespace FC = gw::FlightCheck;

namespace {

struct WatchedVisit {
    TestCertificateAuthority authority;
    std::filesystem::path work;
    VisitSettings settings;
    std::atomic<bool> cancel{false};

    WatchedVisit() {
        char folder[] = "/tmp/gw-scanner-watch-XXXXXX";
        work = mkdtemp(folder);
        settings.browser.workFolder = work / "visits";
        settings.browser.testTrustedKeySHA256 = gw::test::publicKeySHA256(authority.certificatePEM());
        settings.browser.visitTimeout = std::chrono::seconds(90);  // not reached on a busy machine
        settings.allowLoopbackTargets = true;
        settings.dnsServers = {"127.0.0.1:1"};  // names are looked up on loopback only, and fail
    }
    ~WatchedVisit() { std::filesystem::remove_all(work); }

    FC::Report visit(const std::string& url) {
        return runVisit(url, settings, cancel, [] { return std::chrono::system_clock::now(); }).composed.report;
    }
};

bool hasFinding(const FC::Report& report, const std::string& code) {
    return std::any_of(report.findings.begin(), report.findings.end(), [&](const FC::Finding& f) { return f.code == code; });
}

const FC::Limitation* limitation(const FC::Report& report, const std::string& code) {
    for (const FC::Limitation& l : report.limitations)
        if (l.code == code)
            return &l;
    return nullptr;
}

bool hasForm(const FC::Report& report, const std::vector<std::string>& kinds, const std::string& action) {
    return std::any_of(report.evidence.forms.begin(), report.evidence.forms.end(), [&](const FC::FormEvidence& form) {
        return form.fieldKinds == kinds && form.actionOrigin == action && form.declaredMethod == "post";
    });
}

std::string signInForm(const std::string& action, const std::string& nameField) {
    return R"(<form action=")" + action + R"(" method="post"><input )" + nameField +
           R"(><input type="password" name="password"><button>Sign in</button></form>)";
}

}  // namespace

// The form comes well after the settle time has passed since the load event, by the page's own
// timer, and is read all the same: the visit waits for the timer and then for the page to be quiet.
TEST(ScannerVisit, AFormAddedAfterLoadIsSeen) {
    WatchedVisit visit;
    // A cap the timer is well within however late a busy machine runs it.
    visit.settings.browser.settleTime = std::chrono::milliseconds(1500);
    visit.settings.browser.settleCap = std::chrono::seconds(20);
    TestPages pages(visit.authority, pageAddress("3.1"));
    TestPages collector(visit.authority, pageAddress("3.2"));
    ASSERT_TRUE(pages.running() && collector.running());
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Your account</title></head><body>
<h1>One moment</h1><p>We are checking your session.</p>
<script>addEventListener("load", () => setTimeout(() => {
  const holder = document.createElement("div");
  holder.innerHTML = ')" + signInForm(collector.url("/collect"), R"(name="username" autocomplete="username")") + R"(';
  document.body.appendChild(holder);
}, 3500));</script></body></html>)");

    const FC::Report report = visit.visit(pages.url("/"));
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    EXPECT_TRUE(hasForm(report, {"password", "username"}, collector.origin()));
    EXPECT_TRUE(hasFinding(report, "credential_exfiltration_target"));
    EXPECT_EQ(report.assessment, FC::Assessment::highConcern);
    EXPECT_EQ(limitation(report, "timeout"), nullptr);  // the page settled within the cap
    EXPECT_EQ(collector.requests(), 0);
}

// A page that changes for as long as it is watched is read at the settle cap, not at the visit's
// time limit, and its report says the page was read while it still changed.
TEST(ScannerVisit, APageThatNeverSettlesIsReadAtTheCapAndSaysSo) {
    WatchedVisit visit;
    visit.settings.browser.settleTime = std::chrono::milliseconds(1000);
    visit.settings.browser.settleCap = std::chrono::seconds(2);
    TestPages pages(visit.authority, pageAddress("3.6"));
    ASSERT_TRUE(pages.running());
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Ticking</title></head><body>
<p>Offer ends in <span id="left">600</span> seconds</p>
<script>setInterval(() => { const left = document.getElementById("left"); left.textContent = String(left.textContent - 1); }, 200);</script>
</body></html>)");

    const FC::Report report = visit.visit(pages.url("/"));
    EXPECT_EQ(report.runStatus, FC::RunStatus::complete);
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    EXPECT_EQ(report.evidence.page.title, "Ticking");
    EXPECT_TRUE(report.evidence.behaviorAnalysis.analyzed);  // the visit ran to its own end
    const FC::Limitation* cut = limitation(report, "timeout");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->stage, "dom_text");
    EXPECT_EQ(report.assessment, FC::Assessment::inconclusive);
}

// A sign-in form in a frame of the page's own site, and another in a frame of another site (a
// second loopback origin), each posting elsewhere: both are the page's forms.
TEST(ScannerVisit, AFormInAFrameIsSeen) {
    WatchedVisit visit;
    TestPages pages(visit.authority, pageAddress("3.3"));
    TestPages otherSite(visit.authority, pageAddress("3.4"));
    TestPages collector(visit.authority, pageAddress("3.5"));
    ASSERT_TRUE(pages.running() && otherSite.running() && collector.running());
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Sign in</title></head><body><h1>Sign in</h1>
<iframe src="/inner" width="400" height="200"></iframe>
<iframe src=")" + otherSite.url("/framed") + R"(" width="400" height="200"></iframe></body></html>)");
    pages.page("/inner", "<!doctype html><html><body>" + signInForm(collector.url("/same"), R"(name="username" autocomplete="username")") +
                             "</body></html>");
    otherSite.page("/framed", "<!doctype html><html><body>" + signInForm(collector.url("/cross"), R"(type="email" name="mail")") +
                                  "</body></html>");

    const FC::Report report = visit.visit(pages.url("/"));
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    EXPECT_GE(otherSite.requests(), 1);
    EXPECT_TRUE(hasForm(report, {"password", "username"}, collector.origin()));
    EXPECT_TRUE(hasForm(report, {"email", "password"}, collector.origin()));
    EXPECT_TRUE(hasFinding(report, "credential_exfiltration_target"));
    EXPECT_TRUE(report.evidence.page.framesAnalyzed);
    EXPECT_TRUE(report.evidence.formsAnalyzed);
    EXPECT_EQ(limitation(report, "frame_cap"), nullptr);
    EXPECT_EQ(limitation(report, "analyzer_failure"), nullptr);
    EXPECT_EQ(collector.requests(), 0);
}

// Frames past the frame cap are not read, and the report says so.
TEST(ScannerVisit, FramesPastTheFrameCapAreSaidToBeUnread) {
    WatchedVisit visit;
    visit.settings.browser.maxFrames = 1;
    TestPages pages(visit.authority, pageAddress("3.7"));
    TestPages otherSite(visit.authority, pageAddress("3.8"));
    ASSERT_TRUE(pages.running() && otherSite.running());
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Frames</title></head><body><p>Two frames</p>
<iframe src="/inner"></iframe><iframe src=")" + otherSite.url("/framed") + R"("></iframe></body></html>)");
    pages.page("/inner", "<!doctype html><html><body><p>first</p></body></html>");
    otherSite.page("/framed", "<!doctype html><html><body><p>second</p></body></html>");

    const FC::Report report = visit.visit(pages.url("/"));
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    EXPECT_FALSE(report.evidence.page.framesAnalyzed);
    const FC::Limitation* cap = limitation(report, "frame_cap");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->stage, "dom_text");
}

// A page whose loading never ends (an image its server never finishes sending) is read as it
// stands before the visit's time limit, with its screenshot, and its report says it was cut short.
TEST(ScannerVisit, APageThatNeverFinishesLoadingIsReadBeforeTheTimeLimit) {
    WatchedVisit visit;
    visit.settings.browser.visitTimeout = std::chrono::seconds(40);
    TestPages pages(visit.authority, "127.52.3.10");
    TestPages collector(visit.authority, "127.52.3.11");
    ASSERT_TRUE(pages.running() && collector.running());
    std::atomic<bool> over{false};
    pages.server().Get("/never.png", [&over](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("image/png", [&over](std::size_t, httplib::DataSink& sink) {
            // Nothing is sent until the test is over; then the server may end.
            while (!over && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sink.done();
            return true;
        });
    });
    struct Release {
        std::atomic<bool>& over;
        ~Release() { over = true; }  // before the servers stop
    } release{over};
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Your account</title></head><body><h1>Sign in</h1>)" +
                        signInForm(collector.url("/collect"), R"(name="username" autocomplete="username")") +
                        R"(<img src="/never.png" width="10" height="10"></body></html>)");

    const VisitOutcome outcome = runVisit(pages.url("/"), visit.settings, visit.cancel, [] { return std::chrono::system_clock::now(); });
    const FC::Report& report = outcome.composed.report;
    EXPECT_EQ(report.evidence.page.title, "Your account");
    EXPECT_TRUE(report.evidence.page.domAnalyzed);
    EXPECT_TRUE(hasForm(report, {"password", "username"}, collector.origin()));
    EXPECT_TRUE(hasFinding(report, "credential_exfiltration_target"));
    EXPECT_TRUE(outcome.screenshot.has_value());
    const FC::Limitation* cut = limitation(report, "timeout");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->stage, "render");
    EXPECT_EQ(collector.requests(), 0);
}

// A page that opens 300 frames of another site, each a target of its own that waits for the visit
// as it starts, its requests paused as the page's are: however long the frames' process takes to
// start or stays busy, and however many of them there are, the page itself is read, its words judged and its
// screenshot taken within the visit's time limit, and the frames past the cap are said to be
// unread. The page may still be loading its frames when the limit's last quarter comes.
TEST(ScannerVisit, AStormOfFramesLeavesThePageReadAndShot) {
    WatchedVisit visit;
    // Three times the service's own limit: a busy machine's browser takes seconds to start, and its
    // page's process seconds to answer, while the frames' process spins.
    visit.settings.browser.visitTimeout = std::chrono::seconds(60);
    visit.settings.tesseractPath.clear();  // the page's words are read from the page
    TestPages pages(visit.authority, pageAddress("3.12"));
    TestPages otherSite(visit.authority, pageAddress("3.13"));
    ASSERT_TRUE(pages.running() && otherSite.running());
    std::string frames;
    for (int i = 0; i < 300; ++i)
        frames += R"(<iframe width="40" height="20" src=")" + otherSite.url("/frame?" + std::to_string(i)) + R"("></iframe>)";
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Restore access</title></head><body>
<h1>Restore access to your wallet</h1>
<p>Your wallet was paused. Enter your 12-word secret recovery phrase, one word per box, to restore it.</p>
<form action="/restore" method="post">)" + gw::test::repeated(R"(<input type="text" autocomplete="off" spellcheck="false">)", 12) +
                        R"(<button>Restore</button></form>)" + frames + "</body></html>");
    // A frame that starts keeps the process all of them share busy for good.
    otherSite.page("/frame", "<!doctype html><html><body><p>Ad</p><script>setTimeout(() => { while (true) {} }, 50);</script></body></html>");

    const auto started = std::chrono::steady_clock::now();
    const VisitOutcome outcome = runVisit(pages.url("/"), visit.settings, visit.cancel, [] { return std::chrono::system_clock::now(); });
    const auto took = std::chrono::steady_clock::now() - started;
    const FC::Report& report = outcome.composed.report;
    std::string limits = "limitations:";
    for (const FC::Limitation& l : report.limitations)
        limits += " " + l.code + "@" + l.stage;
    EXPECT_NE(report.contactState, FC::ContactState::notCommitted);
    EXPECT_TRUE(report.evidence.page.domAnalyzed) << limits;
    EXPECT_TRUE(report.evidence.page.visibleTextAnalyzed);
    EXPECT_EQ(report.evidence.page.title, "Restore access");
    EXPECT_TRUE(hasFinding(report, "seed_phrase_request")) << limits;
    EXPECT_TRUE(outcome.screenshot.has_value()) << limits;
    EXPECT_TRUE(report.evidence.screenshotArtifactID.has_value());
    EXPECT_GE(otherSite.requests(), 1);
    EXPECT_FALSE(report.evidence.page.framesAnalyzed);
    EXPECT_NE(limitation(report, "frame_cap"), nullptr) << limits;
    // The cell's watchdog ends a browser 2 s past the limit; the visit ended before it.
    EXPECT_LT(took, visit.settings.browser.visitTimeout + std::chrono::seconds(2));
}
