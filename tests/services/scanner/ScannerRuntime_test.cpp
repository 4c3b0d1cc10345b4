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

#include "services/common/SQLiteDatabase.h"
#include "tests/services/scanner/ProcessTree.h"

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

SealedJob sealStandIn(const JobRecord& job, const VisitOutcome&) { return {"sealed " + job.runStatus, {}}; }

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
        const auto answer = runtime.jobs().admit({"key", "digest", "jti", "reservation", "http://127.52.0.12/", "target",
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
    ASSERT_TRUE(pages.bind_to_port("127.52.0.12", 80));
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
        EXPECT_EQ(job->runStatus, "failed");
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
