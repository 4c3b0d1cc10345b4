// End-to-end runs of the launcher: a test copy of `glintwatch` that execs the test owner program
// (tests/app/launcher/LauncherTestOwner.cpp), each run with its own temporary XDG_RUNTIME_DIR.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "BuildConfig.h"
#include "platform/InstanceFrame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace gw {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string launcher = std::string(GW_BIN_DIR) + "/tests/glintwatch-test-launcher";
const std::string owner = std::string(GW_BIN_DIR) + "/tests/glintwatch-test-owner";

using test::readFile;
using test::waitUntil;

std::string ownName() {
    return fs::read_symlink("/proc/self/exe").filename().string();
}

std::vector<std::string> links(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("https://l" + std::to_string(i) + ".example/");
    return out;
}

// A scripted stand-in for the running instance: holds the lock, listens on the socket and answers
// every frame it reads with what the script says.
class ScriptedOwner {
public:
    using Script = std::function<InstanceFrame::Reply(const InstanceFrame& frame, std::size_t index)>;

    ScriptedOwner(const fs::path& lock, const fs::path& socketPath, Script script) : script_(std::move(script)) {
        lockFD_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(flock(lockFD_, LOCK_EX | LOCK_NB), 0);
        listenFD_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listenFD_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listenFD_, 16), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedOwner() {
        stop_ = true;
        thread_.join();
        close(listenFD_);
        close(lockFD_);
    }
    std::vector<InstanceFrame> frames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd entry{listenFD_, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            const int fd = accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string bytes;
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
            auto frame = InstanceFrame::decode(bytes);
            InstanceFrame::Reply reply = InstanceFrame::Reply::refused;
            if (frame) {
                std::lock_guard<std::mutex> guard(mutex_);
                reply = script_(*frame, frames_.size());
                frames_.push_back(*frame);
            }
            const auto byte = static_cast<unsigned char>(reply);
            EXPECT_EQ(write(fd, &byte, 1), 1);
            close(fd);
        }
    }

    Script script_;
    int lockFD_ = -1, listenFD_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<InstanceFrame> frames_;
    std::thread thread_;
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-launch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        runtime_ = root_ / "run";
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        fs::create_directories(root_ / "data");
        events_ = root_ / "events.jsonl";
    }
    void TearDown() override {
        for (pid_t pid : owners_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    struct Run {
        pid_t pid;
        fs::path out, err;
    };

    Run spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            if (entry.rfind("XDG_", 0) != 0 && entry.rfind("GW_TEST_OWNER", 0) != 0) env.emplace_back(entry);
        }
        // Defaults, each unless extraEnv names its own value.
        for (const std::string& entry : {"XDG_RUNTIME_DIR=" + runtime_.string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
                                         "XDG_CONFIG_HOME=" + (root_ / "data").string(),
                                         "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                                         "GW_TEST_OWNER_OUT=" + events_.string()}) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool overridden = std::any_of(extraEnv.begin(), extraEnv.end(),
                                                [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
            if (!overridden) env.push_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        const int n = runs_++;
        Run run{0, root_ / ("out-" + std::to_string(n)), root_ / ("err-" + std::to_string(n))};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto pointers = [](std::vector<std::string>& strings) {
            std::vector<char*> out;
            for (auto& s : strings) out.push_back(s.data());
            out.push_back(nullptr);
            return out;
        };
        auto argvPointers = pointers(argv);
        auto envPointers = pointers(env);
        EXPECT_EQ(posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }

    // Exit status of a run, or -1 when a signal ended it or it did not end in time (it is then killed).
    static int finish(const Run& run) { return test::waitForExit(run.pid).value_or(-1); }

    std::vector<json> events() const {
        std::vector<json> out;
        std::ifstream in(events_);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) out.push_back(json::parse(line));
        }
        return out;
    }

    bool waitForEvents(std::size_t count) { return waitUntil([&] { return events().size() >= count; }); }

    // Starts an owner through the launcher and waits until its handlers are registered.
    pid_t startOwner(const std::vector<std::string>& arguments = {}) {
        const std::size_t before = events().size();
        Run run = spawn(launcher, arguments);
        owners_.push_back(run.pid);
        EXPECT_TRUE(waitForEvents(before + 1)) << readFile(run.err);
        return run.pid;
    }

    int forward(const std::vector<std::string>& arguments, std::string* err = nullptr,
                const std::vector<std::string>& extraEnv = {}) {
        Run run = spawn(launcher, arguments, extraEnv);
        const int status = finish(run);
        if (err != nullptr) *err = readFile(run.err);
        return status;
    }

    // An owner started with GW_TEST_OWNER_HOLD=release() stays before its event loop, its events
    // queued, until the test lets it run.
    fs::path release() const { return root_ / "release"; }
    void letTheOwnerRun() const { test::writeFile(release(), ""); }

    fs::path lockPath() const { return runtime_ / (std::string(build::appID) + ".single-instance.lock"); }
    fs::path socketPath() const { return runtime_ / (std::string(build::appID) + ".sock"); }

    fs::path root_, runtime_, events_;
    std::vector<pid_t> owners_;
    int runs_ = 0;
};

TEST_F(LauncherTest, SecondStartHandsItsLinksToTheOwnerInOneEvent) {
    startOwner();
    ASSERT_EQ(events()[0]["kind"], "ready");

    EXPECT_EQ(forward({"https://a.example/", "https://b.example/"}), 0);
    ASSERT_TRUE(waitForEvents(2));
    json event = events()[1];
    EXPECT_EQ(event["kind"], "open");
    EXPECT_EQ(event["urls"], json({"https://a.example/", "https://b.example/"}));
    EXPECT_EQ(event["leftOut"], 0);
    EXPECT_EQ(event["sender"], ownName());  // this test started it; no desktop entry runs it

    // Through a shell, which is skipped when naming the sender: 40 links arrive as 32 plus 8.
    std::vector<std::string> shellRun{"-c", "\"$0\" \"$@\"; exit $?", launcher};
    for (const std::string& link : links(40)) shellRun.push_back(link);
    EXPECT_EQ(finish(spawn("/bin/sh", shellRun)), 0);
    ASSERT_TRUE(waitForEvents(3));
    event = events()[2];
    EXPECT_EQ(event["urls"].size(), 32u);
    EXPECT_EQ(event["urls"][0], "https://l0.example/");
    EXPECT_EQ(event["urls"][31], "https://l31.example/");
    EXPECT_EQ(event["leftOut"], 8);
    EXPECT_EQ(event["sender"], ownName());
}

TEST_F(LauncherTest, StartWithoutLinksAsksTheOwnerToShowItselfAndProbeGoesStraightThrough) {
    startOwner();
    EXPECT_EQ(forward({}), 0);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events()[1]["kind"], "show");

    Run probe = spawn(launcher, {"--probe"});
    EXPECT_EQ(finish(probe), 0);
    EXPECT_EQ(readFile(probe.out), "probe-run\n");
    EXPECT_EQ(forward({"https://c.example/"}), 0);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events()[2]["kind"], "open");  // the probe sent nothing
}

// The autostart entry's start at login finds a copy running: it asks nothing of it (no window is
// shown at login) and ends quietly.
TEST_F(LauncherTest, AStartAtLoginLeavesARunningCopyAlone) {
    startOwner();
    std::string err;
    EXPECT_EQ(forward({"--at-login"}, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(forward({"https://c.example/"}), 0);
    ASSERT_TRUE(waitForEvents(2));
    const auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["kind"], "open");  // the start at login sent nothing
}

TEST_F(LauncherTest, HelpAndVersionPrintTheirAnswerAndReachNobody) {
    startOwner();
    const std::string realLauncher = std::string(GW_BIN_DIR) + "/glintwatch";
    const std::string version = std::string("Glintwatch ") + build::version + " (build " + build::buildNumber + ")\n";
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        bool usage;
    };
    const std::vector<Case> cases{
        {realLauncher, {"--version"}, false},
        {launcher, {"--version"}, false},
        {realLauncher, {"--help"}, true},
        {launcher, {"-h"}, true},
        {launcher, {"https://a.example/", "--help"}, true},
    };
    for (const Case& c : cases) {
        Run run = spawn(c.program, c.arguments);
        EXPECT_EQ(finish(run), 0) << c.arguments[0];
        const std::string out = readFile(run.out);
        if (c.usage) {
            EXPECT_EQ(out.rfind("Usage: glintwatch", 0), 0u) << out;
            EXPECT_NE(out.find("--version"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, version);
        }
        EXPECT_EQ(readFile(run.err), "");
    }
    // Nothing was forwarded: the next link is the owner's second event.
    EXPECT_EQ(forward({"https://c.example/"}), 0);
    ASSERT_TRUE(waitForEvents(2));
    const auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["urls"], json({"https://c.example/"}));
}

TEST_F(LauncherTest, OwnersOwnLinksAreItsFirstEvent) {
    startOwner({"https://x.example/", "https://y.example/"});
    ASSERT_TRUE(waitForEvents(2));
    const json event = events()[1];
    EXPECT_EQ(event["kind"], "open");
    EXPECT_EQ(event["urls"], json({"https://x.example/", "https://y.example/"}));
    EXPECT_EQ(event["sender"], ownName());
}

TEST_F(LauncherTest, AfterTheOwnerIsKilledTheNextStartClaimsTheLock) {
    const pid_t first = startOwner();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    waitpid(first, nullptr, 0);
    owners_.clear();
    ASSERT_TRUE(fs::exists(lockPath()));

    const pid_t second = startOwner();
    EXPECT_TRUE(fs::exists(lockPath()));
    EXPECT_EQ(events().back()["pid"], second);
    EXPECT_EQ(forward({"https://after.example/"}), 0);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events()[2]["urls"], json({"https://after.example/"}));
}

TEST_F(LauncherTest, LinksSentBeforeTheOwnersEventLoopRunsAreDelivered) {
    Run owner = spawn(launcher, {}, {"GW_TEST_OWNER_HOLD=" + release().string()});
    owners_.push_back(owner.pid);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socketPath()); }));
    EXPECT_EQ(forward({"https://early.example/"}), 0);
    EXPECT_TRUE(events().empty());  // answered while the owner is still before its event loop
    letTheOwnerRun();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events()[0]["kind"], "ready");
    EXPECT_EQ(events()[1]["urls"], json({"https://early.example/"}));
}

TEST_F(LauncherTest, NobodyAnsweringFailsLoudly) {
    const int held = open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::string err;
    EXPECT_EQ(forward({"https://lost.example/"}, &err), 1);
    EXPECT_NE(err.find("did not answer"), std::string::npos) << err;
    EXPECT_NE(err.find("the links were not opened"), std::string::npos) << err;
    close(held);
}

TEST_F(LauncherTest, AnUnusableLockIsAFailureNotAnotherInstance) {
    fs::create_symlink(root_ / "elsewhere", lockPath());
    std::string err;
    EXPECT_EQ(forward({"https://a.example/"}, &err), 1);
    EXPECT_NE(err.find("cannot open the single-instance lock"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

// Without a usable XDG_RUNTIME_DIR the lock and socket move to the private folder in the user's
// cache; when even that is unusable the application is started anyway and says why.
TEST_F(LauncherTest, AnUnusableRuntimeFolderFallsBackToThePrivateCacheFolder) {
    const fs::path wide = root_ / "wide";
    ASSERT_EQ(mkdir(wide.c_str(), 0755), 0);
    chmod(wide.c_str(), 0755);
    const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + wide.string()};
    Run first = spawn(launcher, {}, environment);
    owners_.push_back(first.pid);
    ASSERT_TRUE(waitForEvents(1)) << readFile(first.err);
    const fs::path fallback = root_ / "cache" / "glintwatch-run";
    EXPECT_TRUE(fs::exists(fallback / (std::string(build::appID) + ".sock")));
    EXPECT_FALSE(fs::exists(wide / (std::string(build::appID) + ".sock")));
    EXPECT_EQ(forward({"https://fallback.example/"}, nullptr, environment), 0);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events()[1]["urls"], json({"https://fallback.example/"}));
}

TEST_F(LauncherTest, NoPrivateRuntimeFolderIsReportedByTheApplication) {
    const fs::path cache = root_ / "squatted";
    const fs::path elsewhere = root_ / "elsewhere";  // where the planted link points; nothing may appear there
    fs::create_directories(cache);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, cache / "glintwatch-run");
    std::string err;
    EXPECT_EQ(forward({"https://kept.example/"}, &err, {"XDG_RUNTIME_DIR=", "XDG_CACHE_HOME=" + cache.string()}), 1);
    // The application (here the test owner) was started with the link and reported the failure.
    EXPECT_NE(err.find("glintwatch: cannot use the runtime folder"), std::string::npos) << err;
    EXPECT_EQ(err.find("Domain#"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Another user's folder is named in words too, not as an error domain and its code.
    if (geteuid() != 0) return;
    const fs::path taken = root_ / "taken";
    fs::create_directories(taken / "glintwatch-run");
    ASSERT_EQ(chown((taken / "glintwatch-run").c_str(), 65534, 65534), 0);
    err.clear();
    EXPECT_EQ(forward({"https://kept.example/"}, &err, {"XDG_RUNTIME_DIR=", "XDG_CACHE_HOME=" + taken.string()}), 1);
    EXPECT_NE(err.find("cannot use the runtime folder: it is not a private folder of yours"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("Domain#"), std::string::npos) << err;
}

// A busy instance is asked again after a pause; the links arrive once it has room.
TEST_F(LauncherTest, ABusyAnswerIsRetriedUntilTheLinksAreTaken) {
    ScriptedOwner scripted(lockPath(), socketPath(), [](const InstanceFrame&, std::size_t index) {
        return index < 3 ? InstanceFrame::Reply::busy : InstanceFrame::Reply::accepted;
    });
    std::string err;
    EXPECT_EQ(forward({"https://a.example/", "https://b.example/"}, &err), 0) << err;
    const auto frames = scripted.frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const InstanceFrame& frame : frames) {
        EXPECT_EQ(frame.urls, (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
    }
    EXPECT_TRUE(err.empty()) << err;
}

// Busy until the deadline: the launcher gives up, and the count of its links goes to the instance
// as a notice it takes even when busy, so the user learns that they were not opened.
TEST_F(LauncherTest, LinksRefusedAsBusyThroughoutAreCountedByTheRunningInstance) {
    ScriptedOwner scripted(lockPath(), socketPath(), [](const InstanceFrame& frame, std::size_t) {
        return frame.urls.empty() ? InstanceFrame::Reply::accepted : InstanceFrame::Reply::busy;
    });
    std::vector<std::string> arguments = links(34);
    std::string err;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(forward(arguments, &err), 1);
    // The test launcher's deadline is 1.5 s (the real one's 5 s); starting and ending the process
    // on a busy machine takes some of the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    const auto frames = scripted.frames();
    ASSERT_GE(frames.size(), 3u) << "retried";
    EXPECT_TRUE(frames.back().urls.empty());
    EXPECT_EQ(frames.back().leftOutCount, 34u);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].urls.size(), 32u);
    EXPECT_NE(err.find("too busy"), std::string::npos) << err;
    EXPECT_NE(err.find("Glintwatch shows how many"), std::string::npos) << err;
}

// The real instance with a full queue (its event loop not running yet) takes the notice anyway:
// the count joins the newest waiting event, which the application reports.
TEST_F(LauncherTest, AFullQueueStillTakesTheNoticeOfLinksNotDelivered) {
    Run owner = spawn(launcher, {}, {"GW_TEST_OWNER_HOLD=" + release().string()});
    owners_.push_back(owner.pid);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socketPath()); }));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(forward({"https://q" + std::to_string(i) + ".example/"}), 0) << i;
    std::string err;
    EXPECT_EQ(forward({"https://late1.example/", "https://late2.example/"}, &err), 1);
    EXPECT_NE(err.find("Glintwatch shows how many"), std::string::npos) << err;
    letTheOwnerRun();
    ASSERT_TRUE(waitUntil([&] { return events().size() >= 65; }));
    const auto all = events();
    EXPECT_EQ(all[0]["kind"], "ready");
    EXPECT_EQ(all[64]["urls"], json({"https://q63.example/"}));
    EXPECT_EQ(all[64]["leftOut"], 2);
}

TEST_F(LauncherTest, ApplicationStartedWithoutTheLauncherClaimsOrForwardsByItself) {
    // Started directly it takes the lock itself, and a second direct start forwards.
    Run first = spawn(owner, {});
    owners_.push_back(first.pid);
    ASSERT_TRUE(waitForEvents(1)) << readFile(first.err);
    Run second = spawn(owner, {"https://direct.example/"});
    EXPECT_EQ(finish(second), 0) << readFile(second.err);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events()[1]["urls"], json({"https://direct.example/"}));
    EXPECT_EQ(events()[1]["sender"], ownName());
}

TEST_F(LauncherTest, ForgedHandOverIsRefused) {
    const int plain = open((root_ / "plain").c_str(), O_RDWR | O_CREAT, 0600);  // inherited: no close-on-exec
    ASSERT_GE(plain, 0);
    Run run = spawn(owner, {"--single-instance-fds=" + std::to_string(plain) + "," + std::to_string(plain + 100)});
    EXPECT_EQ(finish(run), 1);
    EXPECT_NE(readFile(run.err).find("cannot adopt the single-instance"), std::string::npos) << readFile(run.err);
    close(plain);
}

}  // namespace
}  // namespace gw
