// The uninstall process race with real programs (the shell) and with runner doubles: the first of
// the program, the timer and the caller's cancellation decides, the answer comes once, a losing
// program is terminated (SIGKILL when it ignores SIGTERM) and reaped, and no descriptor leaks.
#include "platform/UninstallProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = UninstallProcessResult::Kind;

// Collects the answers of one race.
struct Answers {
    // The race may answer on a thread other than the test's, as in ZeroTimeOutAnswersExactlyOnce,
    // so results is read and written only with this mutex held.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<UninstallProcessResult> results;

    UninstallProcessRace::Continuation continuation() {
        // The closure keeps a bare pointer to this object, so the Answers must still exist at the
        // moment the race calls it.
        return [this](UninstallProcessResult result) {
            {
                // The lock ends with the inner block, before notify_all, so a woken waiter does
                // not run straight into a mutex that is still held.
                std::lock_guard lock(mutex);
                results.push_back(result);
            }
            changed.notify_all();
        };
    }
    // Gives the first answer without removing it, so a later wait returns the same one at once.
    // After the limit it gives nullopt, which equals no result, so a missing answer fails the
    // comparison in the test instead of hanging it.
    std::optional<UninstallProcessResult> wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, limit, [&] { return !results.empty(); })) return std::nullopt;
        return results.front();
    }
    // The number of answers so far; a test reads it after the first answer to show that no second
    // one followed.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

// Reads to the end of the stream without asking for the size, which matters for files below /proc,
// since they report a size of 0. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tests the condition before it looks at the clock, so the condition is tried at least once even
// with a limit of zero. The steady clock keeps the limit right when the system time is changed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The process ID a script wrote, once it is there.
pid_t pidFrom(const fs::path& file) {
    // The shell creates the file for the redirection before echo writes into it, so existence
    // alone is not enough: std::stol throws on empty text.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }));
    return static_cast<pid_t>(std::stol(readFile(file)));
}

// Gone means reaped: a zombie would still answer kill(pid, 0).
bool gone(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the process exists. The errno test matters
    // because EPERM would also be a failure, but of a process that is still there.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Gives each test a temporary folder of its own, which is deleted with the fixture, so that the
// PID file of one test is not read by another.
class UninstallProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    fs::path path(const char* name) const { return fs::path(folder_.path().toStdString()) / name; }
    QTemporaryDir folder_;
};

TEST_F(UninstallProcessTest, ExitStatusBeforeTheTimeOut) {
    // Status 3 shows that a program that ran and failed is still reported as exited with its
    // status, and is not mixed up with a launch failure.
    for (int status : {0, 3}) {
        Answers answers;
        UninstallProcess::race("/bin/sh", {"-c", "exit " + std::to_string(status)}, 10s,
                               UninstallProcessRunner::live(), answers.continuation());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(answers.wait(), UninstallProcessResult::exited(status));
        // 5 s is half the time-out, so the answer must come from the program's exit and not from
        // the timer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        // Leaves a losing contender time to deliver a wrong second answer before the count is
        // read.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(answers.count(), 1u);
    }
}

TEST_F(UninstallProcessTest, ProgramNameIsLookedUpInPath) {
    Answers answers;
    UninstallProcess::race("true", {}, 10s, UninstallProcessRunner::live(), answers.continuation());
    EXPECT_EQ(answers.wait(), UninstallProcessResult::exited(0));
}

TEST_F(UninstallProcessTest, ALaunchFailureAnswersAtOnce) {
    Answers answers;
    UninstallProcess::race("/nonexistent/tool", {"x"}, 10s, UninstallProcessRunner::live(),
                           answers.continuation());
    // The wait is far shorter than the 10 s time-out, so the failure has to answer by itself.
    EXPECT_EQ(answers.wait(1s), UninstallProcessResult::launchFailed());
}

TEST_F(UninstallProcessTest, TimedOutProgramIsTerminatedAndReaped) {
    const fs::path pidFile = path("pid");
    Answers answers;
    // $$ is the shell's own PID, and exec puts sleep in the shell's place under the same PID. The
    // number in the file is therefore the process that the race started; without exec, sleep would
    // be a separate child.
    UninstallProcess::race("/bin/sh", {"-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"}, 300ms,
                           UninstallProcessRunner::live(), answers.continuation());
    const pid_t pid = pidFrom(pidFile);
    EXPECT_EQ(answers.wait(), UninstallProcessResult::timedOut());
    // The answer may come before the process has been reaped, so its disappearance is polled for
    // and not checked once.
    EXPECT_TRUE(waitUntil([&] { return gone(pid); }, 10s));
}

TEST_F(UninstallProcessTest, AProgramIgnoringSigtermIsKilled) {
    const fs::path pidFile = path("pid");
    Answers answers;
    // The trap is set before the PID is written, so once the file can be read SIGTERM is already
    // ignored. The loop has no end of its own, so the PID can only disappear if something stronger
    // than SIGTERM stops the shell.
    UninstallProcess::race(
        "/bin/sh", {"-c", "trap '' TERM; echo $$ > '" + pidFile.string() + "'; while :; do sleep 0.05; done"},
        200ms, UninstallProcessRunner::live(100ms), answers.continuation());
    const pid_t pid = pidFrom(pidFile);
    EXPECT_EQ(answers.wait(), UninstallProcessResult::timedOut());
    EXPECT_TRUE(waitUntil([&] { return gone(pid); }, 10s));
}

TEST_F(UninstallProcessTest, CancellingTheCallerTerminatesTheProgram) {
    const fs::path pidFile = path("pid");
    Answers answers;
    // The time-out and the sleep both last 30 s, longer than the 10 s that wait allows, so only
    // the cancellation can answer in time.
    auto race =
        UninstallProcess::race("/bin/sh", {"-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"}, 30s,
                               UninstallProcessRunner::live(), answers.continuation());
    const pid_t pid = pidFrom(pidFile);
    UninstallProcess::cancel(race);
    EXPECT_EQ(answers.wait(), UninstallProcessResult::cancelled());
    EXPECT_TRUE(waitUntil([&] { return gone(pid); }, 10s));
    UninstallProcess::cancel(race);  // a second cancel changes nothing
    EXPECT_EQ(answers.count(), 1u);
}

TEST_F(UninstallProcessTest, TheChildInheritsNoDescriptor) {
    // A descriptor of ours without close-on-exec, as a lock or socket handed over might be.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Had the test process been started with a standard descriptor closed, open would return 0, 1
    // or 2, and the leak could not be told from the child's own standard descriptors.
    ASSERT_GE(leaked, 3);
    const fs::path pidFile = path("pid");
    Answers answers;
    auto race =
        UninstallProcess::race("/bin/sh", {"-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"}, 30s,
                               UninstallProcessRunner::live(), answers.continuation());
    const pid_t pid = pidFrom(pidFile);
    ::close(leaked);
    // Once the shell has become sleep, its descriptors are exactly what the child was given. sleep
    // opens and closes files of its own while it starts (the locale's), so the list is read until
    // it settles; an inherited descriptor would stay in it for good.
    const fs::path comm = "/proc/" + std::to_string(pid) + "/comm";
    ASSERT_TRUE(waitUntil([&] { return readFile(comm) == "sleep\n"; }));
    std::vector<std::string> descriptors;
    const auto onlyStandardOnes = [&] {
        // The list is declared outside the lambda so that the last reading can be printed on
        // failure, and it is cleared here because the lambda runs again on each poll.
        descriptors.clear();
        // The entries are named after the descriptor numbers. The iterator throws if the process
        // is gone, so the race is cancelled only after these checks.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            descriptors.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted before the comparison.
        std::sort(descriptors.begin(), descriptors.end());
        return descriptors == std::vector<std::string>{"0", "1", "2"};
    };
    EXPECT_TRUE(waitUntil(onlyStandardOnes, 10s)) << ::testing::PrintToString(descriptors);
    for (const char* fd : {"0", "1", "2"}) {
        // The links show that the standard descriptors lead to /dev/null and not to the terminal
        // or pipes of the test run.
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd), "/dev/null") << fd;
    }
    UninstallProcess::cancel(race);
    EXPECT_EQ(answers.wait(), UninstallProcessResult::cancelled());
}

// A runner that answers on its own, recording whether it was cancelled.
struct RunnerDouble {
    // Shared ownership lets the canceller, which the race holds, count safely even after this
    // object is gone.
    std::shared_ptr<std::atomic<int>> cancels = std::make_shared<std::atomic<int>>(0);
    UninstallProcessRunner runner(std::function<void(UninstallProcessRunner::Done)> behaviour) {
        UninstallProcessRunner r;
        r.run = [cancels = cancels, behaviour](const fs::path&, const std::vector<std::string>&,
                                               UninstallProcessRunner::Done done) -> std::function<void()> {
            // The behaviour runs before the canceller is returned. If it calls done directly, the
            // answer arrives while the race has no canceller for the runner yet.
            behaviour(std::move(done));
            return [cancels] { ++*cancels; };
        };
        return r;
    }
};

TEST_F(UninstallProcessTest, AnAnswerBeforeTheRaceIsSetUpStillCancelsTheOthers) {
    RunnerDouble runner;
    Answers answers;
    UninstallProcess::race("x", {}, 10s, runner.runner([](UninstallProcessRunner::Done done) {
        done(UninstallProcessResult::launchFailed());
    }),
                           answers.continuation());
    EXPECT_EQ(answers.wait(100ms), UninstallProcessResult::launchFailed());
    EXPECT_EQ(runner.cancels->load(), 1);  // the runner's canceller ran as soon as it was retained
}

TEST_F(UninstallProcessTest, ZeroTimeOutAnswersExactlyOnce) {
    // Which side wins depends on thread scheduling, so the round is repeated 50 times and both
    // winners are accepted; what must hold is that there is one answer.
    for (int round = 0; round < 50; ++round) {
        RunnerDouble runner;
        Answers answers;
        UninstallProcess::race("x", {}, 0ms, runner.runner([](UninstallProcessRunner::Done done) {
            std::thread([done = std::move(done)] { done(UninstallProcessResult::exited(0)); }).detach();
        }),
                               answers.continuation());
        const auto first = answers.wait();
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->kind == Kind::timedOut || first->kind == Kind::exited);
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(answers.count(), 1u);
    }
}

TEST_F(UninstallProcessTest, RaceStateFirstOfferWins) {
    UninstallProcessRace race;
    int cancelled = 0;
    std::vector<UninstallProcessResult> seen;
    // The first resolve runs both cancellers, which makes 2. The second resolve must neither run
    // them again nor replace the stored status 7.
    race.retain({[&] { ++cancelled; }, [&] { ++cancelled; }});
    race.resolve(UninstallProcessResult::exited(7));
    race.resolve(UninstallProcessResult::timedOut());
    EXPECT_EQ(cancelled, 2);
    race.install([&](UninstallProcessResult result) { seen.push_back(result); });  // late: answered at once
    EXPECT_EQ(seen, std::vector<UninstallProcessResult>{UninstallProcessResult::exited(7)});
    race.retain({[&] { ++cancelled; }});  // late: cancelled at once
    EXPECT_EQ(cancelled, 3);
}

}  // namespace
}  // namespace gw
