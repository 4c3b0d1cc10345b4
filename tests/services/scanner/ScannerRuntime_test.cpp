#include "services/scanner/ScannerRuntime.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/ConfigurationFile.h"
#include "services/common/KeyFile.h"
#include "services/common/SQLiteDatabase.h"
#include "services/scanner/Scanner.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/services/scanner/ProcessTree.h"
#include "tests/support/PageAddress.h"
#include "tests/support/TestCertificateAuthority.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

using gw::test::pageAddress;
using namespace gw::scanner;
using namespace std::chrono_literals;
using gw::test::commandOf;
using gw::test::descendants;
using gw::test::stateOf;

namespace {

ScannerConfiguration configuration(const std::filesystem::path& state) {
    return ScannerConfiguration::read({
        {"origin", "https://scanner.example"},
        {"issuer", "https://glintwatch.example"},
        {"grant_public_keys", {{"grant", "WGZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY"}}},  // the base point
        {"report_signing_key", {{"id", "report-a"}, {"file", (state / "report.key").string()}}},
        {"listen", {{"host", "127.0.0.1"}, {"port", 8443}}},
        {"reverse_proxy", {{"caller_header", "X-Forwarded-For"}}},
        {"state_folder", state.string()},
        {"visits", {{"pool", 1}, {"queue", 1}, {"time_limit_seconds", 60}}},
        {"dns_servers", "127.0.0.1:1"},
        {"allow_loopback_targets", true},
    });
}

SealedJob sealStandIn(const JobRecord& job, const VisitOutcome&) { return {"sealed " + std::string(rawValue(job.runStatus)), {}}; }

}  // namespace

TEST(ScannerRuntime, KilledMidVisitLeavesNothingBehind) {
    char name[] = "/tmp/gw-scanner-killed-XXXXXX";
    const std::filesystem::path work = mkdtemp(name);
    const std::filesystem::path state = work / "state";
    int go[2], admitted[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(admitted), 0);
    const pid_t scanner = fork();
    if (scanner == 0) {
        // The scanner: it admits one job, visits, and is killed while the page hangs.
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        ScannerRuntime runtime(configuration(state), sealStandIn, [] { return std::chrono::system_clock::now(); });
        runtime.start();
        const auto answer = runtime.jobs().admit({"key", "digest", "jti", "reservation", "http://" + pageAddress("0.12") + "/", "target",
                                                  "proof", "report", "report-a"});
        const std::string id = std::holds_alternative<Admitted>(answer) ? std::get<Admitted>(answer).job.jobID : "";
        if (write(admitted[1], id.data(), id.size()) != static_cast<ssize_t>(id.size()))
            _exit(1);
        while (true)
            pause();
    }
    httplib::Server pages;
    pages.Get("/", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<html><body><script>while (true) {}</script></body></html>", "text/html");
    });
    ASSERT_TRUE(pages.bind_to_port(pageAddress("0.12"), 80));
    std::thread serving([&] { pages.listen_after_bind(); });
    ASSERT_EQ(write(go[1], "g", 1), 1);
    char id[64] = {};
    ASSERT_EQ(read(admitted[0], id, sizeof id), 22);
    const std::string jobID(id);

    // Wait until the browser runs in its sandbox, note every process below the scanner, then kill it.
    std::set<int> below;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        below = descendants(scanner);
        const bool browsing = std::any_of(below.begin(), below.end(), [](int pid) {
            return commandOf(pid).find("remote-debugging-pipe") != std::string::npos;
        });
        if (browsing)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::any_of(below.begin(), below.end(), [](int pid) { return commandOf(pid).find("chromium") != std::string::npos; }));
    std::map<int, std::string> started;
    for (int pid : below)
        started[pid] = stateOf(pid).second;
    kill(scanner, SIGKILL);
    waitpid(scanner, nullptr, 0);
    pages.stop();
    serving.join();

    // The restarted scanner ends what the killed one left: its sandbox and browser, the profile,
    // and the job, failed; retention then erases the job.
    std::atomic<std::int64_t> later{0};
    {
        ScannerRuntime restarted(configuration(state), sealStandIn, [&] {
            return std::chrono::system_clock::now() + std::chrono::seconds(later.load());
        });
        restarted.start();
        std::set<int> left = below;
        for (auto until = std::chrono::steady_clock::now() + 5s; !left.empty() && std::chrono::steady_clock::now() < until;) {
            std::erase_if(left, [&](int pid) {
                const auto [processState, start] = stateOf(pid);
                return processState == 0 || processState == 'Z' || start != started[pid];
            });
            if (!left.empty())
                std::this_thread::sleep_for(50ms);
        }
        for (int pid : left)
            ADD_FAILURE() << "still running: " << commandOf(pid).substr(0, 120);
        const auto job = restarted.jobs().job(jobID);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->runStatus, RunStatus::failed);
        EXPECT_EQ(job->resultEnvelope, "sealed failed");
        EXPECT_TRUE(std::filesystem::is_empty(state / "visits"));
        later = 3601;
        restarted.jobs().sweep();
        EXPECT_FALSE(restarted.jobs().job(jobID));
    }
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state))
        if (entry.is_regular_file())
            files.insert(entry.path().filename().string());
    for (const std::string& file : files)
        // the store alone, without the job's rows, and the scanner's name among those sharing it
        EXPECT_TRUE(file.rfind("scanner.sqlite", 0) == 0 || file == "instance") << file;
    gw::services::SQLiteDatabase store(state / "scanner.sqlite");
    EXPECT_EQ(gw::services::integerOf(store.query("SELECT COUNT(*) FROM scanner_jobs")[0][0]), 0);
    std::filesystem::remove_all(work);
}

// Whatever makes a scanner refuse to start, it refuses before it changes a job: not the queued job
// another scanner sharing the store admitted, not the one a killed instance of itself left
// running, not that of a scanner gone for long.
TEST(ScannerRuntime, ARefusedStartTouchesNoJob) {
    gw::test::TemporaryFolder folder;
    gw::test::TestCertificateAuthority authority;
    const auto issued = authority.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    folder.write("scanner.crt", issued.certificatePEM);
    folder.write("scanner.key", issued.privateKeyPEM, 0600);
    folder.write("other.crt", authority.issueServerCertificate({"localhost"}, {"127.0.0.1"}).certificatePEM);
    folder.write("not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n", 0600);
    const auto reportKey = gw::FlightCheckCrypto::Ed25519PrivateKey::generate();
    gw::services::KeyFile::write(folder.path() / "report.key", reportKey->pem()->view());
    const std::filesystem::path state = folder.path() / "state";
    std::filesystem::create_directories(state);
    const std::string instance = gw::FlightCheckBase64URL::encode(std::string(16, '\x07'));
    folder.write("state/instance", instance + "\n");

    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        gw::services::SQLiteDatabase database(state / "scanner.sqlite");
        JobStore store(database);
        const auto job = [&](const std::string& name) {
            JobRecord j;
            j.jobID = gw::FlightCheckBase64URL::encode(name + std::string(16 - name.size(), '.'));
            j.idempotencyKey = j.requestDigest = j.jti = name;
            j.reservationID = "reservation";
            j.targetURL = "https://" + pageAddress("0.59") + "/";
            j.acceptedEpoch = now - 10;
            j.queueExpiresEpoch = now + 600;
            j.evidenceExpiresEpoch = now + 3600;
            EXPECT_TRUE(store.insert(j, now + 600));
            return j.jobID;
        };
        job("queued");
        const std::string mine = job("mine");
        const std::string gone = job("gone");
        database.execute("UPDATE scanner_jobs SET run_status = 'running', claimed_by = ? WHERE job_id = ?", {instance, mine});
        database.execute("UPDATE scanner_jobs SET run_status = 'running', claimed_by = 'gone' WHERE job_id = ?", {gone});
        store.heartbeat("gone", now - 3600);
    }
    const auto snapshot = [&] {
        gw::services::SQLiteDatabase database(state / "scanner.sqlite");
        std::string text;
        for (const auto& row : database.query("SELECT job_id, run_status, COALESCE(claimed_by, '-'), cancel_requested, "
                                              "contact_state, COALESCE(result_envelope, '-') FROM scanner_jobs ORDER BY job_id"))
            for (const auto& value : row)
                text += gw::services::textOf(value).value_or(std::to_string(gw::services::integerOf(value).value_or(-1))) + " ";
        for (const auto& row : database.query("SELECT instance_id, seen_epoch FROM scanner_instances ORDER BY instance_id"))
            text += gw::services::textOf(row[0]).value_or("") + "@" + std::to_string(gw::services::integerOf(row[1]).value_or(0)) + " ";
        return text;
    };
    const std::string before = snapshot();
    ASSERT_NE(before.find("queued"), std::string::npos);

    const int port = gw::test::freeLoopbackPort();
    const nlohmann::json base = {
        {"origin", "https://127.0.0.1:" + std::to_string(port)},
        {"issuer", "https://glintwatch.example"},
        {"grant_public_keys", {{"grant", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}},
        {"report_signing_key", {{"id", "report-a"}, {"file", (folder.path() / "report.key").string()}}},
        {"listen", {{"host", "127.0.0.1"}, {"port", port}}},
        {"tls", {{"certificate", (folder.path() / "scanner.crt").string()}, {"private_key", (folder.path() / "scanner.key").string()}}},
        {"state_folder", state.string()},
        {"visits", {{"pool", 1}, {"queue", 1}, {"time_limit_seconds", 60}}},
        {"dns_servers", "127.0.0.1:1"},
        {"allow_loopback_targets", true},
    };
    // Something else listening where the scanner would.
    const auto occupy = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 1), 0);
        return fd;
    };
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool taken = false;
    };
    const std::vector<Case> cases = {
        {"a TLS key file that holds no key", [&](nlohmann::json& c) { c["tls"]["private_key"] = (folder.path() / "not-a-key.pem").string(); }},
        {"a TLS certificate of another key", [&](nlohmann::json& c) { c["tls"]["certificate"] = (folder.path() / "other.crt").string(); }},
        {"a report signing key file that holds no key",
         [&](nlohmann::json& c) { c["report_signing_key"]["file"] = (folder.path() / "not-a-key.pem").string(); }},
        {"a listen address another program holds", [](nlohmann::json&) {}, true},
    };
    for (const Case& c : cases) {
        nlohmann::json configuration = base;
        c.change(configuration);
        const int holder = c.taken ? occupy() : -1;
        EXPECT_THROW(
            {
                Scanner scanner(ScannerConfiguration::read(configuration));
                scanner.start();
            },
            gw::services::ConfigurationError)
            << c.name;
        if (holder >= 0)
            close(holder);
        EXPECT_EQ(snapshot(), before) << c.name;
    }
}
