// /healthz of both services against a real full disk and a real damaged table. Each program runs
// in a mount namespace of its own (unshare), where the folder of its store is a small tmpfs; the
// test fills that disk and damages the store file through /proc/<pid>/root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A service program whose `disk` folder is an 8 MiB tmpfs that only it (and this test, through
// /proc) sees; the namespace and the tmpfs end with the program.
class ProgramOnSmallDisk {
public:
    ProgramOnSmallDisk(const std::filesystem::path& disk, const std::vector<std::string>& program,
                       std::filesystem::path log)
        : disk_(disk), log_(std::move(log)) {
        std::vector<std::string> words = {"unshare", "-U", "-r", "-m", "sh", "-c",
                                          "mount -t tmpfs -o size=8m,mode=0700 gw-small-disk \"$0\" && exec \"$@\"",
                                          disk.string()};
        words.insert(words.end(), program.begin(), program.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        EXPECT_EQ(posix_spawnp(&pid_, "unshare", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramOnSmallDisk() { stop(); }

    // Waits until the log says the program serves; false (with the log) when it ended instead.
    ::testing::AssertionResult serving() {
        for (const auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
            if (contents(log_).find("listening on") != std::string::npos) return ::testing::AssertionSuccess();
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return ::testing::AssertionFailure() << "the program ended: " << contents(log_);
            }
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionFailure() << "the program did not start: " << contents(log_);
    }

    pid_t pid() const { return pid_; }
    // A path on the program's disk, as the program names it and as this process reaches it.
    std::filesystem::path insideDisk(const std::string& name) const { return disk_ / name; }
    std::filesystem::path onDisk(const std::string& name) const {
        return "/proc/" + std::to_string(pid_) + "/root" + (disk_ / name).string();
    }
    // Writes a file until the disk has no room left.
    void fill() {
        std::ofstream filler(onDisk("filler"), std::ios::binary | std::ios::trunc);
        const std::string block(64 * 1024, 'f');
        for (int i = 0; i < 1024 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
        }
        filler.flush();
        ASSERT_FALSE(filler.good()) << "the disk took 64 MiB";
    }
    void empty() { std::filesystem::remove(onDisk("filler")); }

    std::string log() const { return contents(log_); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path disk_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

// Overwrites every byte of the first page of a table in the program's SQLite store, after the log
// of recent changes was folded into the file (so that the page is read from the file, not from the
// log). SQLite resolves the links of a path, /proc/<pid>/root among them, so its own shell does
// that part inside the program's namespaces.
void damageTable(const ProgramOnSmallDisk& program, const std::string& store, const std::string& table) {
    std::string output;
    ASSERT_EQ(test::runCommand("nsenter -t " + std::to_string(program.pid()) + " -U -m sqlite3 -batch -cmd '.timeout 10000' " +
                                   program.insideDisk(store).string() +
                                   " \"PRAGMA wal_checkpoint(TRUNCATE); SELECT rootpage FROM sqlite_schema WHERE "
                                   "type = 'table' AND name = '" + table + "'; PRAGMA page_size;\"",
                               &output),
              0)
        << output;
    std::istringstream lines(output);
    std::string folded;
    std::int64_t root = 0, pageSize = 0;
    lines >> folded >> root >> pageSize;
    ASSERT_EQ(folded.substr(0, 2), "0|") << "the log could not be folded in: " << output;
    ASSERT_GT(root, 1) << output;
    ASSERT_GT(pageSize, 0) << output;
    std::fstream file(program.onDisk(store), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((root - 1) * pageSize);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    file.flush();
    ASSERT_TRUE(file.good());
}

class SiteHealth : public test::SiteFixture {
protected:
    // /healthz of the service on `port`, asked until it answers `status` with a body `accepts`.
    nlohmann::json healthOnceItIs(int port, int status, const std::function<bool(const nlohmann::json&)>& accepts) {
        test::SiteReply reply;
        for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
            reply = test::get(port, folder_.path() / "site-ca.pem", "/healthz");
            if (reply.status == status && accepts(reply.json())) return reply.json();
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "/healthz answered " << reply.status << " " << reply.body;
        return nullptr;
    }
    static bool storeIs(const nlohmann::json& body, const nlohmann::json& store) { return body.value("store", nlohmann::json()) == store; }

    // Fills the disk, then frees it, then damages `table`: /healthz says each, then recovers from the first.
    void checkHealth(ProgramOnSmallDisk& program, int port, const std::string& store, const std::string& table) {
        const nlohmann::json fine = {{"reachable", true}, {"writable", true}, {"unreadable_tables", nlohmann::json::array()}};
        const auto first = healthOnceItIs(port, 200, [&](const auto& body) { return storeIs(body, fine); });
        EXPECT_EQ(first.value("ok", false), true);

        program.fill();
        const nlohmann::json full = {
            {"reachable", true}, {"writable", false}, {"write_problem", "disk_full"}, {"unreadable_tables", nlohmann::json::array()}};
        const auto refused = healthOnceItIs(port, 503, [&](const auto& body) { return storeIs(body, full); });
        EXPECT_EQ(refused.value("ok", true), false);
        program.empty();
        healthOnceItIs(port, 200, [&](const auto& body) { return storeIs(body, fine); });

        damageTable(program, store, table);
        const nlohmann::json damaged = {{"reachable", true}, {"writable", true}, {"unreadable_tables", {table}}};
        healthOnceItIs(port, 503, [&](const auto& body) { return storeIs(body, damaged); });

        program.stop();
        const std::string log = program.log();
        EXPECT_NE(log.find("store: unhealthy: it takes no write (disk_full)"), std::string::npos) << log;
        EXPECT_NE(log.find("store: healthy"), std::string::npos) << log;
        EXPECT_NE(log.find("store: unhealthy: tables that cannot be read: " + table), std::string::npos) << log;
    }
};

TEST_F(SiteHealth, AFullDiskAndACorruptTableAreReported) {
    const auto disk = folder_.path() / "disk";
    std::filesystem::create_directory(disk);

    // The site, its store on the small disk, with reports in the table that is then damaged.
    nlohmann::json site = configuration();
    const int sitePort = test::freeLoopbackPort();
    site["listen"]["port"] = sitePort;
    site["store"] = {{"sqlite", (disk / "site.sqlite").string()}};
    const auto siteFile = folder_.write("site.json", site.dump(2));
    {
        ProgramOnSmallDisk program(disk, {std::string(GW_BIN_DIR) + "/glintwatch-site", "--config", siteFile.string()},
                                   folder_.path() / "site.log");
        ASSERT_TRUE(program.serving());
        const std::string report =
            R"({"email":"a@b","description":"Links open twice since the update.","diagnostics":{},"log_tail":""})";
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(test::post(sitePort, folder_.path() / "site-ca.pem", "/api/v1/report", report).status, 200);
        }
        checkHealth(program, sitePort, "site.sqlite", "report");
    }

    // The scanner, its state folder (and so its store) on the small disk.
    const auto reportKey = test::newKey();
    services::KeyFile::write(folder_.path() / "report.key", test::pemOf(reportKey));
    const auto issued = siteCA_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    folder_.write("scanner.crt", issued.certificatePEM);
    folder_.write("scanner.key", issued.privateKeyPEM, 0600);
    const int scannerPort = test::freeLoopbackPort();
    const nlohmann::json scanner = {
        {"origin", "https://scanner.glintwatch.example"},
        {"issuer", "https://glintwatch.example"},
        {"grant_public_keys", {{grantKeyID, test::base64URL(grantKey_.publicKey())}}},
        {"report_signing_key", {{"id", "report-a"}, {"file", (folder_.path() / "report.key").string()}}},
        {"listen", {{"host", "127.0.0.1"}, {"port", scannerPort}}},
        {"tls", {{"certificate", (folder_.path() / "scanner.crt").string()}, {"private_key", (folder_.path() / "scanner.key").string()}}},
        {"state_folder", disk.string()},
        {"visits", {{"pool", 1}, {"queue", 1}}},
    };
    const auto scannerFile = folder_.write("scanner.json", scanner.dump(2));
    ProgramOnSmallDisk program(disk, {std::string(GW_BIN_DIR) + "/glintwatch-scanner", "--config", scannerFile.string()},
                               folder_.path() / "scanner.log");
    ASSERT_TRUE(program.serving());
    checkHealth(program, scannerPort, "scanner.sqlite", "scanner_artifacts");
}

}  // namespace
}  // namespace gw
