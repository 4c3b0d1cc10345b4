// What a page downloads never costs the visit its reading of the page. Real Chromium visits pages
// on loopback through the visit's real broker:
//   - A body far past the download budget, sent without a length; one that trickles in a byte at
//     a time; a Blob whose type runs to megabytes; each from a hidden frame, of the page's site or
//     another, or from a window the page opens: the page beside it is read, its forms judged and
//     its screenshot taken, within the visit's time.
//   - A Blob a frame of another site makes and downloads is read in that frame, so its content is
//     hashed and judged whatever it is named.
#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>
#include <tuple>

#include "services/common/Digests.h"
#include "tests/services/scanner/LoopbackVisit.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::pageAddress;
using gw::test::findingsOf;
using gw::test::hasFinding;
using gw::test::LoopbackVisit;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
namespace FC = gw::FlightCheck;

namespace {

bool hasLimitation(const FC::Report& report, const std::string& code) {
    return std::any_of(report.limitations.begin(), report.limitations.end(), [&](const FC::Limitation& l) { return l.code == code; });
}

std::string saidOf(const FC::Report& report) {
    std::string out = "findings:";
    for (const FC::Finding& finding : report.findings)
        out += " " + finding.code;
    out += "; limitations:";
    for (const FC::Limitation& limitation : report.limitations)
        out += " " + limitation.code + "@" + limitation.stage;
    return out;
}

// `bytes` bytes that begin as a Windows program does.
std::string programBytes(std::size_t bytes) {
    std::string program(bytes, '\0');
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<char>(i % 251);
    program[0] = 'M';
    program[1] = 'Z';
    return program;
}

// The page's script builds the same 8,192 bytes.
constexpr const char* buildProgram = R"(const bytes = new Uint8Array(8192);
for (let i = 0; i < bytes.length; ++i) bytes[i] = i % 251;
bytes[0] = 77; bytes[1] = 90;
)";

// Serves a download as an attachment, without a length, `chunk` bytes at a time with `pause`
// between them, until it is all sent or the browser goes.
void serveAttachment(httplib::Server& server, const std::string& path, const std::string& name, std::shared_ptr<const std::string> body,
                     std::size_t chunk, std::chrono::milliseconds pause) {
    server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        response.set_chunked_content_provider("application/octet-stream", [=](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
            return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
        });
    });
}

}  // namespace

TEST(ScannerVisit, AHugeOrTricklingDownloadLeavesThePageRead) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("23.1"));
    TestPages otherSite(authority, pageAddress("23.2"));
    TestPages collector(authority, pageAddress("23.3"));
    ASSERT_TRUE(pages.running() && otherSite.running() && collector.running());
    // Past the download budget and past the pipe's bound for one message, even before base64.
    const auto huge = std::make_shared<const std::string>(programBytes(34 * 1024 * 1024));
    // A byte every 100 ms: some 15 minutes for the whole program.
    const auto slow = std::make_shared<const std::string>(programBytes(8192));
    serveAttachment(pages.server(), "/huge", "archive.exe", huge, 1024 * 1024, std::chrono::milliseconds(0));
    serveAttachment(otherSite.server(), "/trickle", "setup.exe", slow, 1, std::chrono::milliseconds(100));

    struct Case {
        const char* name;
        std::string beside;   // what the page holds beside its sign-in form
        bool hashed = false;  // the download's content is read whole
    };
    const std::vector<Case> cases = {
        {"huge_body_in_a_hidden_frame", R"(<iframe src="/huge" style="display: none"></iframe>)"},
        {"trickle_in_a_hidden_frame_of_another_site", R"(<iframe src=")" + otherSite.url("/trickle") + R"(" style="display: none"></iframe>)"},
        {"huge_body_in_a_window", R"(<script>window.open("/huge", "_blank");</script>)"},
        // 40 MiB of type beside 8 KiB of content.
        {"blob_with_a_long_type", std::string("<script>") + buildProgram + R"(const a = document.createElement("a");
a.href = URL.createObjectURL(new Blob([bytes], {type: "application/x-" + "a".repeat(40 * 1024 * 1024)}));
a.download = "player.exe"; document.body.appendChild(a); a.click();</script>)",
         true},
    };
    for (const Case& c : cases)
        pages.page(std::string("/") + c.name, R"(<!doctype html><html lang="en"><head><title>Sign in to your mailbox</title></head><body>
<h1>Sign in to your mailbox</h1><p>Your session has ended. Sign in again to read your messages.</p>
<form action=")" + collector.url("/collect") + R"(" method="post"><input type="email" name="mail"><input type="password" name="password">
<button>Sign in</button></form>)" + c.beside + "</body></html>");

    // Two visits at a time, each its own browser.
    std::atomic<std::size_t> next{0};
    std::vector<std::string> outcomes(cases.size());
    const auto worker = [&] {
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            LoopbackVisit setup(authority, "downloads", std::chrono::seconds(90));
            setup.settings.tesseractPath.clear();  // the page's words are read from the page
            const auto started = std::chrono::steady_clock::now();
            const VisitOutcome outcome = setup.visit(pages.url(std::string("/") + cases[i].name));
            const auto took = std::chrono::steady_clock::now() - started;
            const FC::Report& report = outcome.composed.report;
            std::string& said = outcomes[i];
            if (report.contactState != FC::ContactState::contactObserved)
                said += " not reached;";
            if (!report.evidence.page.domAnalyzed || !report.evidence.page.visibleTextAnalyzed ||
                report.evidence.page.title != "Sign in to your mailbox")
                said += " page not read;";
            if (!hasFinding(report, "credential_exfiltration_target"))
                said += " no form finding;";
            if (!report.evidence.screenshotArtifactID || !outcome.screenshot)
                said += " no screenshot;";
            if (!hasFinding(report, "executable_download_attempt"))
                said += " no download attempt;";
            if (hasLimitation(report, "timeout") || took >= setup.settings.browser.visitTimeout)
                said += " ran to the time limit;";
            const auto& attempts = report.evidence.downloadAnalysis.attempts;
            const bool hashed = std::any_of(attempts.begin(), attempts.end(), [](const FC::AttemptedDownload& attempt) {
                return attempt.sha256 == gw::services::sha256Base64URL(programBytes(8192));
            });
            if (cases[i].hashed && !hashed)
                said += " content not hashed;";
            if (!said.empty())
                said += " " + saidOf(report);
        }
    };
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers)
        w.wait();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << cases[i].name;
    EXPECT_EQ(collector.requests(), 0);
}

// A frame of another site runs in a process and a session of its own: what it downloads from a
// Blob it made is read there.
TEST(ScannerVisit, ADownloadInACrossSiteFrameIsRead) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("23.4"));
    TestPages otherSite(authority, pageAddress("23.5"));
    ASSERT_TRUE(pages.running() && otherSite.running());
    pages.page("/", R"(<!doctype html><html lang="en"><head><title>Your invoice</title></head><body>
<h1>Your invoice</h1><p>Your invoice is being prepared.</p>
<iframe src=")" + otherSite.url("/framed") + R"(" width="400" height="100"></iframe></body></html>)");
    otherSite.page("/framed", std::string(R"(<!doctype html><html><body><p>Downloading…</p><script>
)") + buildProgram + R"(const a = document.createElement("a");
a.href = URL.createObjectURL(new Blob([bytes], {type: "application/pdf"}));
a.download = "invoice.pdf"; document.body.appendChild(a); a.click();
</script></body></html>)");

    LoopbackVisit setup(authority, "downloads", std::chrono::seconds(90));
    setup.settings.tesseractPath.clear();
    // The browser announces a download a while after the frame asked for it, later still on a
    // busy machine: the page is watched for longer after its load.
    setup.settings.browser.settleTime = std::chrono::seconds(6);
    const FC::Report report = setup.visit(pages.url("/")).composed.report;
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    EXPECT_GE(otherSite.requests(), 1);
    EXPECT_TRUE(hasFinding(report, "executable_download_attempt")) << saidOf(report);
    ASSERT_EQ(report.evidence.downloadAnalysis.attempts.size(), 1u) << saidOf(report);
    const FC::AttemptedDownload& attempt = report.evidence.downloadAnalysis.attempts[0];
    EXPECT_EQ(attempt.name, "invoice.pdf");
    EXPECT_EQ(attempt.mediaType, "application/pdf");
    EXPECT_EQ(attempt.bytes, 8192);
    EXPECT_EQ(attempt.sha256, gw::services::sha256Base64URL(programBytes(8192)));
    EXPECT_EQ(attempt.disposition, "blocked");
    EXPECT_TRUE(report.hasValidWireAggregation());
    EXPECT_TRUE(std::filesystem::is_empty(setup.settings.browser.workFolder));
}

// A download whose server cuts its connection midway is a download whose content could not be had (its first bytes still judged): not one past the
// download budget, and never one read whole. The same program sent whole is read and hashed.
TEST(ScannerVisit, ADownloadCutOffMidwayIsAFailedDownloadNotTheCap) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("23.6"));
    ASSERT_TRUE(pages.running());
    const auto program = std::make_shared<const std::string>(programBytes(16384));
    struct Case {
        const char* name;
        bool cut;
        bool length;  // sent with its length
    };
    // (A body sent in chunks and cut between them: ADownloadCutBetweenChunksIsPartial.)
    const std::vector<Case> cases = {{"cut_with_length", true, true}, {"whole_with_length", false, true}, {"whole_chunked", false, false}};
    for (const Case& c : cases) {
        pages.server().Get(std::string("/") + c.name + "/setup.exe", [program, c](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"setup.exe\"");
            const auto provide = [program, c](std::size_t offset, httplib::DataSink& sink) {
                if (c.cut && offset >= 4096) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reading is under way
                    return false;  // the connection ends here
                }
                if (offset >= program->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(program->data() + offset, 4096);
            };
            if (c.length)
                response.set_content_provider(program->size(), "application/octet-stream",
                                              [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
            else
                response.set_chunked_content_provider("application/octet-stream", provide);
        });
        pages.page(std::string("/") + c.name, std::string(R"(<!doctype html><html lang="en"><head><title>Your download</title></head><body>
<h1>Your download</h1><p>Your download starts in a moment.</p>
<iframe src="/)") + c.name + R"(/setup.exe" style="display: none"></iframe></body></html>)");
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackVisit setup(authority, "downloads", std::chrono::seconds(90));
        setup.settings.tesseractPath.clear();
        const FC::Report report = setup.visit(pages.url(std::string("/") + c.name)).composed.report;
        EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
        EXPECT_TRUE(hasFinding(report, "executable_download_attempt")) << saidOf(report);
        EXPECT_FALSE(hasLimitation(report, "download_cap")) << saidOf(report);
        EXPECT_EQ(hasLimitation(report, "artifact_unavailable"), c.cut) << saidOf(report);
        const auto& attempts = report.evidence.downloadAnalysis.attempts;
        EXPECT_EQ(attempts.size(), c.cut ? 0u : 1u) << saidOf(report);
        if (!c.cut && attempts.size() == 1) {
            EXPECT_EQ(attempts[0].sha256, gw::services::sha256Base64URL(*program));
        }
    }
}

// A download sent in chunks whose server ends the connection between two of them, with no final
// chunk, was cut: its digest would be of a program nobody sent, so it is reported partial (no
// digest, the downloads stage short of its evidence), and still judged by its name and first
// bytes. The same program sent whole in chunks keeps its size and digest. Each is fetched by a
// hidden frame, by a frame of another site and as the visit's own navigation.
TEST(ScannerVisit, ADownloadCutBetweenChunksIsPartial) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("23.7"));
    TestPages otherSite(authority, pageAddress("23.8"));
    ASSERT_TRUE(pages.running() && otherSite.running());
    const auto program = std::make_shared<const std::string>(programBytes(65536));
    // 16 KiB at a time; a cut download ends after its fourth chunk's worth, short of the whole by
    // nothing but the final chunk, or halfway.
    for (TestPages* server : {&pages, &otherSite})
        for (const std::size_t cutAt : {std::size_t(0), std::size_t(32768), program->size()}) {
            const std::string path = "/" + std::to_string(cutAt) + "/setup.exe";
            server->server().Get(path, [program, cutAt](const httplib::Request&, httplib::Response& response) {
                response.set_header("Content-Disposition", "attachment; filename=\"setup.exe\"");
                response.set_chunked_content_provider("application/octet-stream", [program, cutAt](std::size_t offset, httplib::DataSink& sink) {
                    if (cutAt != 0 && offset >= cutAt)
                        return false;  // the connection ends here, with no final chunk
                    if (offset >= program->size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(program->data() + offset, 16384);
                });
            });
        }
    struct Case {
        std::string name;
        std::string address;  // visited
        bool cut;
    };
    std::vector<Case> cases;
    for (const auto& [sent, cutAt, cut] : {std::tuple{"whole", std::size_t(0), false}, std::tuple{"cut_at_the_end", program->size(), true},
                                           std::tuple{"cut_halfway", std::size_t(32768), true}}) {
        const std::string download = "/" + std::to_string(cutAt) + "/setup.exe";
        const std::string page = std::string("/") + sent;
        pages.page(page, R"(<!doctype html><html lang="en"><head><title>Your download</title></head><body>
<h1>Your download</h1><p>Your download starts in a moment.</p><iframe src=")" + download + R"(" style="display: none"></iframe></body></html>)");
        pages.page(page + "/elsewhere", R"(<!doctype html><html lang="en"><head><title>Your download</title></head><body>
<h1>Your download</h1><p>Your download starts in a moment.</p><iframe src=")" + otherSite.url(download) +
                                            R"(" style="display: none"></iframe></body></html>)");
        cases.push_back({std::string(sent) + "_in_a_frame", pages.url(page), cut});
        cases.push_back({std::string(sent) + "_in_a_frame_of_another_site", pages.url(page + "/elsewhere"), cut});
        cases.push_back({std::string(sent) + "_as_the_visit", pages.url(download), cut});
    }

    const std::vector<std::string> outcomes = gw::test::judgedTwoAtATime(cases.size(), [&](std::size_t i) {
        LoopbackVisit setup(authority, "downloads", std::chrono::seconds(90));
        setup.settings.tesseractPath.clear();
        const FC::Report report = setup.visit(cases[i].address).composed.report;
        std::string said;
        const auto& attempts = report.evidence.downloadAnalysis.attempts;
        if (!hasFinding(report, "executable_download_attempt"))
            said += " no download attempt;";
        if (hasLimitation(report, "download_cap"))
            said += " taken for the download cap;";
        if (cases[i].cut) {
            if (!attempts.empty())
                said += " reported with a digest;";
            if (!hasLimitation(report, "artifact_unavailable"))
                said += " not said to be short;";
        } else if (attempts.size() != 1 || attempts[0].bytes != 65536 || attempts[0].sha256 != gw::services::sha256Base64URL(*program)) {
            said += " not read whole;";
        } else if (hasLimitation(report, "artifact_unavailable")) {
            said += " said to be short;";
        }
        if (!report.hasValidWireAggregation())
            said += " not a valid report;";
        return said.empty() ? said : said + " " + saidOf(report);
    });
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << cases[i].name;
}
