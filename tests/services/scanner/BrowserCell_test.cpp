#include "services/scanner/BrowserCell.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "services/scanner/EgressBroker.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::pageAddress;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
using namespace std::string_literals;

namespace {

struct Visit {
    TestCertificateAuthority authority;
    std::filesystem::path work;
    std::filesystem::path brokerSocket;
    BrowserCellSettings settings;

    Visit() {
        char folder[] = "/tmp/gw-scanner-cell-XXXXXX";
        work = mkdtemp(folder);
        settings.workFolder = work / "visits";
        brokerSocket = work / "broker.sock";
        settings.testTrustedKeySHA256 = gw::test::publicKeySHA256(authority.certificatePEM());
        // A visit's limit that a busy machine, where the browser alone may take many seconds to
        // start, does not reach: the tests of the limit set their own.
        settings.visitTimeout = std::chrono::seconds(90);
    }
    ~Visit() { std::filesystem::remove_all(work); }

    BrowserObservation run(const std::string& url, EgressBroker& broker, const std::atomic<bool>& cancel) {
        BrowserCell cell(settings);
        return cell.visit(url, broker.socketPath(), cancel);
    }
};

bool hasPNGSignature(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

}  // namespace

TEST(ScannerBrowserCell, RecordsRedirectsFormsBehavioursAndTheFinalResponse) {
    Visit visit;
    TestPages pages(visit.authority, pageAddress("0.2"));
    TestPages elsewhere(visit.authority, pageAddress("0.3"));
    ASSERT_TRUE(pages.running() && elsewhere.running());
    std::atomic<int> collected{0};
    elsewhere.server().Post("/collect", [&](const httplib::Request&, httplib::Response&) { ++collected; });
    elsewhere.server().Get("/collect", [&](const httplib::Request&, httplib::Response&) { ++collected; });
    pages.server().Get("/start", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(pages.url("/middle"), 302); });
    pages.server().Get("/middle", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(pages.url("/login"), 301); });
    pages.server().Get("/login", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("X-Frame-Options", "DENY");
        r.set_header("Content-Security-Policy", "frame-ancestors 'none'");
        r.set_content(R"(<!doctype html><html lang="en-GB"><head><title>Sign in to Example Bank</title></head><body>
<h1>Welcome back</h1><p>Please sign in to continue.</p>
<form action=")" + elsewhere.url("/collect") + R"(" method="post">
<input name="username" autocomplete="username"><input type="password" name="pw"><button>Sign in</button></form>
<script>window.open(")" + elsewhere.url("/popup") + R"("); navigator.clipboard.writeText("hello").catch(() => {});</script>
</body></html>)", "text/html");
    });
    EgressBroker broker(AddressPolicy(true), NameResolver());
    ASSERT_TRUE(broker.start(visit.brokerSocket));
    std::atomic<bool> cancel{false};
    const BrowserObservation seen = visit.run(pages.url("/start"), broker, cancel);
    broker.stop();

    ASSERT_TRUE(seen.launched);
    EXPECT_FALSE(seen.crashed);
    EXPECT_FALSE(seen.timedOut);
    EXPECT_EQ(seen.navigationError, "");
    ASSERT_EQ(seen.hops.size(), 3u);
    EXPECT_EQ(seen.hops[0].kind, "initial");
    EXPECT_EQ(seen.hops[0].status, 302);
    EXPECT_EQ(seen.hops[1].kind, "server_redirect");
    EXPECT_EQ(seen.hops[1].status, 301);
    EXPECT_EQ(seen.hops[2].url, pages.url("/login"));
    EXPECT_EQ(seen.hops[2].status, 200);
    EXPECT_EQ(seen.finalURL, pages.url("/login"));
    EXPECT_EQ(seen.finalStatus, 200);
    EXPECT_EQ(seen.finalMediaType, "text/html");
    EXPECT_EQ(seen.finalHeaders.at("x-frame-options"), "DENY");
    ASSERT_FALSE(seen.tls.empty());
    EXPECT_EQ(seen.tls[0].origin, "https://" + pageAddress("0.2"));
    EXPECT_EQ(seen.tls[0].protocol, "TLS 1.3");
    EXPECT_GT(seen.tls[0].validTo, seen.tls[0].validFrom);
    ASSERT_TRUE(seen.navigationCommittedAt && seen.loadedAt);
    EXPECT_TRUE(seen.pageExtracted);
    EXPECT_EQ(seen.title, "Sign in to Example Bank");
    EXPECT_EQ(seen.language, "en-GB");
    EXPECT_NE(seen.visibleText.find("Please sign in to continue."), std::string::npos);
    ASSERT_EQ(seen.forms.size(), 1u);
    EXPECT_EQ(seen.forms[0].fieldKinds, (std::vector<std::string>{"password", "username"}));
    EXPECT_EQ(seen.forms[0].actionURL, elsewhere.url("/collect"));
    EXPECT_EQ(seen.forms[0].method, "post");
    EXPECT_TRUE(seen.behaviors.count("popup"));
    // The form never reached where it sends; the popup's address is asked once, by the visit in a tab
    // of its own, to learn whether the page opened a file there.
    EXPECT_EQ(collected.load(), 0);
    EXPECT_LE(elsewhere.requests(), 1);
    EXPECT_TRUE(hasPNGSignature(seen.screenshotPNG));
    EXPECT_TRUE(seen.requestsByOrigin.count("https://" + pageAddress("0.2")));
    const BrokerRecord record = broker.record();
    ASSERT_FALSE(record.origins.empty());
    EXPECT_EQ(record.origins[0].host, pageAddress("0.2"));
    EXPECT_TRUE(std::filesystem::is_empty(visit.settings.workFolder));  // the profile is gone
}

TEST(ScannerBrowserCell, BlocksADownloadAndKeepsOnlyItsMeasure) {
    Visit visit;
    TestPages pages(visit.authority, pageAddress("0.4"));
    ASSERT_TRUE(pages.running());
    const std::string program = "MZ\x90\x00 pretend this is a program"s;
    pages.page("/", R"(<html><head><title>Get the tool</title></head><body><p>Your download starts now.</p>
<script>setTimeout(() => { location.href = "/setup.exe"; }, 50);</script></body></html>)");
    pages.server().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Disposition", "attachment; filename=\"setup.exe\"");
        r.set_content(program, "application/x-msdownload");
    });
    EgressBroker broker(AddressPolicy(true), NameResolver());
    ASSERT_TRUE(broker.start(visit.brokerSocket));
    std::atomic<bool> cancel{false};
    // The page's 50 ms timer can fire late on a busy machine: the visit waits longer than usual for it.
    visit.settings.settleTime = std::chrono::seconds(4);
    const BrowserObservation seen = visit.run(pages.url("/"), broker, cancel);
    broker.stop();
    ASSERT_EQ(seen.downloads.size(), 1u);
    EXPECT_EQ(seen.downloads[0].name, "setup.exe");
    EXPECT_EQ(seen.downloads[0].mediaType, "application/x-msdownload");
    EXPECT_EQ(seen.downloads[0].bytes, static_cast<std::int64_t>(program.size()));
    EXPECT_EQ(seen.downloads[0].sha256.size(), 43u);
    ASSERT_EQ(seen.hops.size(), 1u);  // the download is no hop
    // The page stays what its server sent; the scanner's refusal of the download is no answer.
    EXPECT_EQ(seen.hops[0].status, 200);
    EXPECT_EQ(seen.finalURL, pages.url("/"));
    EXPECT_EQ(seen.finalStatus, 200);
    EXPECT_EQ(seen.finalMediaType, "text/html");
    EXPECT_EQ(seen.title, "Get the tool");
    EXPECT_TRUE(std::filesystem::is_empty(visit.settings.workFolder));
}

TEST(ScannerBrowserCell, AHangingPageEndsAtTheTimeLimitAndCancellationIsPrompt) {
    Visit visit;
    visit.settings.visitTimeout = std::chrono::seconds(10);
    TestPages pages(visit.authority, pageAddress("0.5"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<html><body><script>while (true) {}</script></body></html>");
    EgressBroker broker(AddressPolicy(true), NameResolver());
    ASSERT_TRUE(broker.start(visit.brokerSocket));
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    const BrowserObservation timedOut = visit.run(pages.url("/"), broker, cancel);
    EXPECT_TRUE(timedOut.timedOut);
    EXPECT_FALSE(timedOut.pageExtracted);
    // Ending the browser and removing its profile take a while on a busy machine; a visit that
    // ignored its limit would run until the page's loop is ended from outside, never.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    std::atomic<std::chrono::steady_clock::time_point> cancelledAt{};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        cancelledAt = std::chrono::steady_clock::now();
        cancel = true;
    });
    visit.settings.visitTimeout = std::chrono::seconds(30);
    const BrowserObservation canceled = visit.run(pages.url("/"), broker, cancel);
    const auto stopped = std::chrono::steady_clock::now();
    canceller.join();
    broker.stop();
    EXPECT_TRUE(canceled.canceled);
    // Prompt: a few seconds after the request even on a busy machine, where ignoring it would
    // take the rest of the 30 s limit.
    EXPECT_LT(stopped - cancelledAt.load(), std::chrono::seconds(6));
    EXPECT_TRUE(std::filesystem::is_empty(visit.settings.workFolder));
}

// On a busy machine the browser can take longer than any one answer is waited for; its start
// may use whatever the visit has left.
TEST(ScannerBrowserCell, ABrowserSlowToStartStillMakesItsVisit) {
    Visit visit;
    const std::filesystem::path slowStart = visit.work / "slow-bwrap";
    std::ofstream(slowStart) << "#!/bin/sh\nsleep 11\nexec " << visit.settings.bwrapPath << " \"$@\"\n";
    std::filesystem::permissions(slowStart, std::filesystem::perms::owner_all);
    visit.settings.bwrapPath = slowStart.string();
    // The browser's own start comes on top of the delay: on a busy machine that alone can take
    // ten seconds more, so the visit has a minute.
    visit.settings.visitTimeout = std::chrono::seconds(60);
    TestPages pages(visit.authority, pageAddress("0.7"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<html><head><title>Late but here</title></head><body>Hello</body></html>");
    EgressBroker broker(AddressPolicy(true), NameResolver());
    ASSERT_TRUE(broker.start(visit.brokerSocket));
    std::atomic<bool> cancel{false};
    const BrowserObservation seen = visit.run(pages.url("/"), broker, cancel);
    broker.stop();
    EXPECT_TRUE(seen.launched);
    EXPECT_FALSE(seen.timedOut);
    EXPECT_EQ(seen.title, "Late but here");
}

TEST(ScannerBrowserCell, TheSandboxSeesNoneOfTheScannersFiles) {
    Visit visit;
    const std::filesystem::path key = visit.work / "report-signing.key";
    std::ofstream(key) << "secret key bytes";
    std::filesystem::create_directories(visit.settings.workFolder / "visit-probe");
    EgressBroker broker(AddressPolicy(false), NameResolver());
    ASSERT_TRUE(broker.start(visit.brokerSocket));
    BrowserCell cell(visit.settings);
    const auto runs = [&](const std::vector<std::string>& program) {
        std::vector<std::string> command =
            cell.sandboxCommand(visit.settings.workFolder / "visit-probe", broker.socketPath(), program);
        std::vector<char*> argv;
        for (std::string& part : command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(runs({"/usr/bin/true"}), 0);                        // the sandbox itself works
    EXPECT_NE(runs({"/usr/bin/cat", key.string()}), 0);           // the key is not there
    EXPECT_NE(runs({"/usr/bin/ls", visit.work.string()}), 0);     // nor the scanner's folder
    EXPECT_NE(runs({"/usr/bin/ls", "/root"}), 0);                 // nor a home
    EXPECT_EQ(runs({"/usr/bin/test", "-e", "/etc/passwd"}), 1);  // nor the system's configuration
}
