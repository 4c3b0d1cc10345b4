// The app's real Flight Check client against the real site and the real scanner, over TLS on
// loopback: availability, a grant of the site, admission, polling to the end, the sealed report
// opened and verified by the client with its screenshot, and the job acknowledged and erased.
// The pages the scanner's Chromium visits are served on loopback addresses of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>

#include "BuildConfig.h"
#include "online/flightcheck/Client.h"
#include "online/flightcheck/Deployment.h"
#include "protocol/FlightCheckReport.h"
#include "services/common/SQLiteDatabase.h"
#include "services/scanner/Scanner.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/services/scanner/DetectionPages.h"
#include "tests/services/scanner/LoopbackProbe.h"
#include "tests/services/scanner/ProcessTree.h"
#include "tests/services/scanner/ScannerFixture.h"
#include "tests/services/scanner/TestPages.h"
#include "tests/services/site/SiteFixture.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

extern char** environ;

namespace gw {
namespace {

using namespace std::chrono_literals;
namespace FC = FlightCheck;

constexpr const char* reportKeyID = "report-e2e";

bool hasFinding(const FC::Report& report, const std::string& code) {
    return std::any_of(report.findings.begin(), report.findings.end(), [&](const FC::Finding& f) { return f.code == code; });
}
bool hasObservation(const FC::Report& report, const std::string& code) {
    return std::any_of(report.observations.begin(), report.observations.end(),
                       [&](const FC::Observation& o) { return o.code == code; });
}

class ScannerEndToEnd : public test::SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        services::KeyFile::write(folder_.path() / "report.key", test::pemOf(reportKey_));
        const auto issued = siteCA_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        folder_.write("scanner.crt", issued.certificatePEM);
        folder_.write("scanner.key", issued.privateKeyPEM, 0600);
        scannerPort_ = test::freeLoopbackPort();
    }
    void TearDown() override {
        client_.reset();
        scanner_.reset();
        SiteFixture::TearDown();
    }

    std::string scannerOrigin() const { return "https://127.0.0.1:" + std::to_string(scannerPort_); }
    std::filesystem::path scannerState() const { return folder_.path() / "scanner-state"; }

    nlohmann::json scannerConfiguration(bool allowLoopbackTargets) const {
        return {
            {"origin", scannerOrigin()},
            {"issuer", build::productSiteURL},
            {"grant_public_keys", {{grantKeyID, test::base64URL(grantKey_.publicKey())}}},
            {"report_signing_key", {{"id", reportKeyID}, {"file", (folder_.path() / "report.key").string()}}},
            {"listen", {{"host", "127.0.0.1"}, {"port", scannerPort_}}},
            {"tls",
             {{"certificate", (folder_.path() / "scanner.crt").string()},
              {"private_key", (folder_.path() / "scanner.key").string()}}},
            {"state_folder", scannerState().string()},
            {"visits", {{"pool", 1}, {"queue", 2}, {"time_limit_seconds", 60}}},
            {"dns_servers", "127.0.0.1:1"},
            {"brand_list", std::string(GW_DATA_DIR) + "/threat-lists/brands.txt"},
            {"allow_loopback_targets", allowLoopbackTargets},
        };
    }
    // The scanner in this process; its browser trusts the pages' CA. A page's script that acts a
    // moment after the load may be given longer than usual to do so on a busy machine.
    void startScanner(bool allowLoopbackTargets, std::optional<std::chrono::milliseconds> settleTime = std::nullopt) {
        scanner_.reset();
        auto configuration = scanner::ScannerConfiguration::read(scannerConfiguration(allowLoopbackTargets));
        configuration.testTrustedKeySHA256 = test::publicKeySHA256(pagesCA_.certificatePEM());
        configuration.testSettleTime = settleTime;
        scanner_ = std::make_unique<scanner::Scanner>(std::move(configuration));
        scanner_->start();
    }

    // The site offers visits of this scanner, under its pins.
    void startSiteFor(const scanner::ScannerPins& pins) {
        auto c = configuration();
        c["scanner"] = {{"origin", scannerOrigin()},
                        {"region", "eu-central"},
                        {"processor_manifest", {{"version", pins.processorManifestVersion}, {"digest", pins.processorManifestDigest}}},
                        {"profile", {{"version", pins.profileVersion}, {"digest", pins.profileDigest}}},
                        {"report_signing_key_id", reportKeyID},
                        {"receipt_keys", {{reportKeyID, test::base64URL(reportKey_.publicKey())}}}};
        c["allowances"]["visits_per_day"] = 20;
        c["allowances"]["attempts_per_day"] = 40;
        startSite(c);
    }

    // The app's client, with a deployment file made from the scanner's printed pins.
    FlightCheckClient& client(const scanner::ScannerPins& pins) {
        nlohmann::json deployment = nlohmann::json::parse(pins.json());
        deployment["scanner_origin"] = scannerOrigin();
        deployment["grant_public_keys"] = {{grantKeyID, test::base64URL(grantKey_.publicKey())}};
        deployment["report_public_keys"] = {{reportKeyID, test::base64URL(reportKey_.publicKey())}};
        deployment["customer_surface_enabled"] = true;
        deployment["staff_canary_surface_enabled"] = false;
        deployment["processor_name"] = "the test's own scanner";
        const auto reading = FlightCheckDeployment::read(deployment.dump());
        EXPECT_TRUE(reading.deployment.has_value());
        const auto configuration = FlightCheckConfiguration::production(endpoint(), reading.deployment, build::productSiteURL);
        EXPECT_TRUE(configuration.isUsable());
        client_ = std::make_unique<FlightCheckClient>(configuration, session(), session(12s, 150s), [] { return true; });
        return *client_;
    }

    FC::Session submit(FlightCheckClient& client, const std::string& url) {
        const auto availability = outcomeOf<FC::Availability>([&](auto done) { client.availability(std::move(done)); });
        EXPECT_TRUE(availability.succeeded()) << static_cast<int>(availability.failure());
        if (!availability) return {};
        const auto submitted =
            outcomeOf<FC::Session>([&](auto done) { client.submit(url, availability.value(), std::move(done)); });
        EXPECT_TRUE(submitted.succeeded()) << static_cast<int>(submitted.failure());
        return submitted ? submitted.value() : FC::Session{};
    }
    // Polls until the job ends (the client then verifies the report, acknowledges and deletes it).
    FC::Outcome<FC::Progress> pollToTheEnd(FlightCheckClient& client, const FC::Session& session,
                                           std::chrono::seconds limit = 120s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto progress = outcomeOf<FC::Progress>([&](auto done) { client.poll(session, std::move(done)); });
            if (!progress || FC::isTerminal(progress->runStatus) || std::chrono::steady_clock::now() > until) return progress;
            std::this_thread::sleep_for(250ms);
        }
    }
    // A verified report with its decoded screenshot, or a test failure.
    FC::Report visit(FlightCheckClient& client, const std::string& url) {
        const FC::Session session = submit(client, url);
        const auto progress = pollToTheEnd(client, session);
        EXPECT_TRUE(progress.succeeded()) << url << ": " << static_cast<int>(progress.failure());
        if (!progress || !progress->report) {
            ADD_FAILURE() << url << ": no report";
            return {};
        }
        EXPECT_EQ(progress->runStatus, FC::RunStatus::complete) << url;
        EXPECT_TRUE(progress->artifactFailures.empty()) << url;
        std::string limits;  // what kept a visit short, should it be
        for (const FC::Limitation& limitation : progress->report->limitations)
            limits += " " + limitation.code + " (" + limitation.stage + ")";
        EXPECT_EQ(progress->artifacts.size(), 1u) << url << ":" << limits;
        for (const FC::Artifact& artifact : progress->artifacts) {
            EXPECT_GT(artifact.pixelWidth, 0);
            EXPECT_GT(artifact.pixelHeight, 0);
        }
        EXPECT_TRUE(progress->provenance.has_value());
        return *progress->report;
    }

    std::int64_t storedJobs() {
        services::SQLiteDatabase store(scannerState() / "scanner.sqlite");
        return services::integerOf(store.query("SELECT COUNT(*) FROM scanner_jobs")[0][0]).value_or(-1) +
               services::integerOf(store.query("SELECT COUNT(*) FROM scanner_artifacts")[0][0]).value_or(-1);
    }

    test::TestCertificateAuthority pagesCA_{"Glintwatch Test Pages CA"};
    FlightCheckCrypto::Ed25519PrivateKey reportKey_ = test::newKey();
    int scannerPort_ = 0;
    std::unique_ptr<scanner::Scanner> scanner_;
    std::unique_ptr<FlightCheckClient> client_;
};

TEST_F(ScannerEndToEnd, CredentialFormReportIsVerifiedByTheClient) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.30"));
    test::TestPages elsewhere(pagesCA_, test::pageAddress("0.31"));
    ASSERT_TRUE(pages.running() && elsewhere.running());
    pages.page("/login", R"(<!doctype html><html lang="en"><head><title>Sign in to PayPal</title></head><body>
<h1>Sign in</h1><form action=")" + elsewhere.url("/collect") + R"(" method="post">
<input name="username" autocomplete="username"><input type="password" name="password"><button>Sign in</button>
</form></body></html>)");
    startScanner(true);
    startSiteFor(scanner_->pins());
    FlightCheckClient& flightCheck = client(scanner_->pins());

    const FC::Report report = visit(flightCheck, pages.url("/login"));
    EXPECT_TRUE(hasFinding(report, "credential_exfiltration_target"));
    EXPECT_EQ(report.assessment, FC::Assessment::highConcern);
    EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
    ASSERT_EQ(report.evidence.forms.size(), 1u);
    // The threat data's brand list names the brand the page claims.
    EXPECT_EQ(report.evidence.page.brandClaims, std::vector<std::string>{"paypal"});
    EXPECT_EQ(elsewhere.requests(), 0);  // the form was seen, never sent
    // The job is gone from the scanner: the client acknowledged and deleted it.
    EXPECT_EQ(storedJobs(), 0);
}

TEST_F(ScannerEndToEnd, RedirectDownloadAndPlainPagesAreReportedAsSeen) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.32"));
    ASSERT_TRUE(pages.running());
    pages.server().Get("/start", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(pages.url("/middle"), 302); });
    pages.server().Get("/middle", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(pages.url("/plain"), 301); });
    const std::string program = std::string("MZ\x90\x00 pretend this is a program", 32);
    pages.page("/download", R"(<html><head><title>Get the tool</title></head><body><p>Your download starts now.</p>
<script>setTimeout(() => { location.href = "/setup.exe"; }, 50);</script></body></html>)");
    pages.server().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Disposition", "attachment; filename=\"setup.exe\"");
        r.set_content(program, "application/x-msdownload");
    });
    // The plain page also tries to read the scanner's key file: nothing of it may reach the report.
    const std::string keyFile = (folder_.path() / "report.key").string();
    pages.page("/plain", R"(<!doctype html><html lang="en"><head><title>Plain page</title></head><body>
<p id="text">A plain page.</p><iframe src="file://)" + keyFile + R"("></iframe>
<script>fetch("file://)" + keyFile + R"(").then(r => r.text()).then(t => { document.getElementById("text").textContent = t; })
.catch(() => {});</script></body></html>)");
    // The download page's 50 ms timer can fire late on a busy machine: the visits wait longer than
    // usual for what a page does after its load.
    startScanner(true, 4s);
    startSiteFor(scanner_->pins());
    FlightCheckClient& flightCheck = client(scanner_->pins());

    const FC::Report redirected = visit(flightCheck, pages.url("/start"));
    EXPECT_TRUE(hasObservation(redirected, "redirect_chain_present"));
    EXPECT_GE(redirected.evidence.redirects.size(), 3u);
    EXPECT_EQ(redirected.evidence.finalURL, pages.url("/plain"));

    const FC::Report downloaded = visit(flightCheck, pages.url("/download"));
    EXPECT_TRUE(hasFinding(downloaded, "executable_download_attempt"));
    EXPECT_TRUE(std::filesystem::is_empty(scannerState() / "visits"));  // nothing of the download is kept

    const FC::Report plain = visit(flightCheck, pages.url("/plain"));
    EXPECT_TRUE(plain.findings.empty());
    const std::string text = FC::encodeReport(plain).dump();
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(storedJobs(), 0);
}

TEST_F(ScannerEndToEnd, PrivateTargetsAreNeverContacted) {
    // The default: loopback targets are refused, by address and by a name that resolves there.
    test::TestPages loopback(pagesCA_, test::pageAddress("0.33"));
    test::CountingListener local("127.0.0.1", 443);
    ASSERT_TRUE(loopback.running());
    loopback.page("/", "<p>never seen</p>");
    startScanner(false);
    startSiteFor(scanner_->pins());
    FlightCheckClient& flightCheck = client(scanner_->pins());
    for (const std::string& url : {loopback.url("/"), std::string("https://localhost/")}) {
        const FC::Session session = submit(flightCheck, url);
        const auto progress = pollToTheEnd(flightCheck, session);
        ASSERT_TRUE(progress.succeeded()) << url << ": " << static_cast<int>(progress.failure());
        ASSERT_TRUE(progress->report) << url;
        EXPECT_EQ(progress->report->contactState, FC::ContactState::notCommitted) << url;
        EXPECT_TRUE(progress->report->evidence.contactedOrigins.empty()) << url;
        EXPECT_NE(progress->report->assessment, FC::Assessment::noNamedIndicators) << url;
    }
    EXPECT_EQ(loopback.requests(), 0);
    if (local.bound()) {
        EXPECT_EQ(local.connections(), 0);
    }

    // Even with the page itself allowed (the test-only switch), its redirect to a private address
    // is refused before anything connects there.
    test::TestPages redirecting(pagesCA_, test::pageAddress("0.34"));
    ASSERT_TRUE(redirecting.running());
    redirecting.server().Get("/go", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("https://10.0.0.1/", 302); });
    startScanner(true);
    const FC::Session session = submit(flightCheck, redirecting.url("/go"));
    const auto progress = pollToTheEnd(flightCheck, session);
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    ASSERT_TRUE(progress->report);
    EXPECT_EQ(progress->report->contactState, FC::ContactState::notCommitted);
    ASSERT_EQ(progress->report->evidence.contactedOrigins.size(), 1u);  // only the page that redirected
    EXPECT_EQ(redirecting.requests(), 1);
    EXPECT_EQ(storedJobs(), 0);
}

// Reports of refused hops are opened, verified and shown by the client like any other.
TEST_F(ScannerEndToEnd, RefusedHopsPassTheClient) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.37"));
    test::PlainTestPages plain(test::pageAddress("0.37"));
    ASSERT_TRUE(pages.running() && plain.running());
    pages.page("/to-metadata", R"(<!doctype html><html lang="en"><head><title>Account overview</title></head>
<body><p>Your account overview.</p><script>location.href = "http://169.254.169.254/latest/meta-data/";</script></body></html>)");
    plain.server().Get("/to-private", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("http://10.0.0.1/admin", 302); });
    startScanner(true, 3s);
    startSiteFor(scanner_->pins());
    FlightCheckClient& flightCheck = client(scanner_->pins());

    const FC::Report metadata = visit(flightCheck, pages.url("/to-metadata"));
    EXPECT_EQ(metadata.contactState, FC::ContactState::contactObserved);
    ASSERT_EQ(metadata.evidence.redirects.size(), 2u);
    EXPECT_EQ(metadata.evidence.redirects[1].status, 0);
    EXPECT_EQ(metadata.evidence.finalURL, pages.url("/to-metadata"));
    EXPECT_TRUE(std::any_of(metadata.limitations.begin(), metadata.limitations.end(),
                            [](const FC::Limitation& l) { return l.code == "essential_resource_blocked"; }));

    const FC::Session session = submit(flightCheck, plain.url("/to-private"));
    const auto progress = pollToTheEnd(flightCheck, session);
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    ASSERT_TRUE(progress->report);
    EXPECT_EQ(progress->report->contactState, FC::ContactState::notCommitted);
    EXPECT_EQ(progress->report->evidence.finalResponse.status, 0);
    EXPECT_EQ(storedJobs(), 0);
}

// So are reports of flagged pages whose findings rest on what is not listed: a form the report
// cannot write, and a lure known by its text on a plain page.
TEST_F(ScannerEndToEnd, FlaggedPagesPassTheClient) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.38"));
    test::PlainTestPages plain(test::pageAddress("0.38"));
    ASSERT_TRUE(pages.running() && plain.running());
    std::vector<test::DetectionCase> flagged;
    for (const test::DetectionCase& c : test::detectionCases("https://" + test::pageAddress("0.39") + ":8443"))
        if (std::string(c.name) == "credentials_to_another_port" || std::string(c.name) == "paste_and_run_lure")
            flagged.push_back(c);
    ASSERT_EQ(flagged.size(), 2u);
    for (const test::DetectionCase& c : flagged) {
        if (c.plainHTTP)
            plain.page("/" + std::string(c.name), c.html);
        else
            pages.page("/" + std::string(c.name), c.html);
    }
    startScanner(true, 3s);
    startSiteFor(scanner_->pins());
    FlightCheckClient& flightCheck = client(scanner_->pins());
    for (const test::DetectionCase& c : flagged) {
        const FC::Report report = visit(flightCheck, (c.plainHTTP ? plain.url("/") : pages.url("/")) + c.name);
        EXPECT_TRUE(hasFinding(report, c.finding)) << c.name;
    }
    EXPECT_EQ(storedJobs(), 0);
}

TEST_F(ScannerEndToEnd, CancellationMidVisitEndsWithAVerifiedReport) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.35"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<!doctype html><html><body><p>Busy</p><script>setTimeout(() => { while (true) {} }, 300);</script></body></html>");
    startScanner(true);
    startSiteFor(scanner_->pins());
    FlightCheckClient& flightCheck = client(scanner_->pins());
    const FC::Session session = submit(flightCheck, pages.url("/"));
    // Wait until the visit runs, then cancel it.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        const auto job = scanner_->jobs().job(session.jobID);
        if (job && job->runStatus == RunStatus::running && pages.requests() > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    auto progress = outcomeOf<FC::Progress>([&](auto done) { flightCheck.cancel(session, std::move(done)); });
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    if (!FC::isTerminal(progress->runStatus)) progress = pollToTheEnd(flightCheck, session, 10s);
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_EQ(progress->runStatus, FC::RunStatus::canceled);
    ASSERT_TRUE(progress->report);
    EXPECT_EQ(progress->report->runStatus, FC::RunStatus::canceled);
    EXPECT_EQ(storedJobs(), 0);
}

TEST_F(ScannerEndToEnd, KilledMidVisitLeavesNothing) {
    // A page that never finishes loading, served on plain HTTP (the scanner program trusts no test CA).
    httplib::Server pages;
    pages.Get("/", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<html><body><p>Busy</p><script>while (true) {}</script></body></html>", "text/html");
    });
    ASSERT_TRUE(pages.bind_to_port(test::pageAddress("0.36"), 80));
    std::thread serving([&] { pages.listen_after_bind(); });
    // However the test ends, a scanner it started is gone and the page server stops.
    struct Leftovers {
        httplib::Server& pages;
        std::thread& serving;
        std::set<pid_t> scanners;
        void reaped(pid_t pid) { scanners.erase(pid); }
        ~Leftovers() {
            for (const pid_t pid : scanners) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pages.stop();
            if (serving.joinable()) serving.join();
        }
    } leftovers{pages, serving, {}};
    const auto configFile = folder_.write("scanner.json", scannerConfiguration(true).dump(2));
    const std::string program = std::string(GW_BIN_DIR) + "/glintwatch-scanner";
    const auto spawnScanner = [&](const char* log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logFile = (folder_.path() / log).string();
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> arguments = {program, "--config", configFile.string()};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) leftovers.scanners.insert(pid);
        // Serving once /healthz answers.
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            httplib::SSLClient probe("127.0.0.1", scannerPort_);
            probe.enable_server_certificate_verification(false);
            if (const auto health = probe.Get("/healthz"); health && health->status == 200) break;
            std::this_thread::sleep_for(100ms);
        }
        return pid;
    };
    const auto pins = scanner::Scanner::pinsOf(scanner::ScannerConfiguration::read(scannerConfiguration(true)));
    ASSERT_TRUE(pins);
    startSiteFor(*pins);
    FlightCheckClient& flightCheck = client(*pins);

    const pid_t first = spawnScanner("scanner-1.log");
    const FC::Session session = submit(flightCheck, "http://" + test::pageAddress("0.36") + "/");
    // Wait until the browser runs in its sandbox, note every process below the scanner, kill it.
    std::set<int> below;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        below = test::descendants(first);
        if (std::any_of(below.begin(), below.end(),
                        [](int pid) { return test::commandOf(pid).find("remote-debugging-pipe") != std::string::npos; }))
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::any_of(below.begin(), below.end(),
                            [](int pid) { return test::commandOf(pid).find("chromium") != std::string::npos; }));
    std::map<int, std::string> started;
    for (int pid : below) started[pid] = test::stateOf(pid).second;
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    leftovers.reaped(first);

    // The restarted scanner ends what the killed one left; the job ends failed, and the client
    // verifies its report and erases it.
    const pid_t second = spawnScanner("scanner-2.log");
    const auto progress = pollToTheEnd(flightCheck, session, 30s);
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_EQ(progress->runStatus, FC::RunStatus::failed);
    ASSERT_TRUE(progress->report);
    EXPECT_EQ(progress->report->runStatus, FC::RunStatus::failed);
    std::set<int> left = below;
    for (auto until = std::chrono::steady_clock::now() + 10s; !left.empty() && std::chrono::steady_clock::now() < until;) {
        std::erase_if(left, [&](int pid) {
            const auto [state, start] = test::stateOf(pid);
            return state == 0 || state == 'Z' || start != started[pid];
        });
        if (!left.empty()) std::this_thread::sleep_for(50ms);
    }
    for (int pid : left) ADD_FAILURE() << "still running: " << test::commandOf(pid).substr(0, 120);
    kill(second, SIGTERM);
    int status = 0;
    waitpid(second, &status, 0);
    leftovers.reaped(second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pages.stop();

    // Nothing of the job is on disk: no visit folder, no rows, only the store's own file.
    EXPECT_TRUE(std::filesystem::is_empty(scannerState() / "visits"));
    EXPECT_EQ(storedJobs(), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scannerState())) {
        if (entry.is_regular_file()) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("scanner.sqlite", 0) == 0 || name == "instance") << entry.path();
        }
    }
}

}  // namespace
}  // namespace gw
