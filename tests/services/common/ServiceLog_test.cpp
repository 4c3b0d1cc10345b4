// The services' log on standard error: lines handed to its writer thread come out whole, in each
// thread's order, none dropped when the queue fills, and none lost when the process exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/common/ServiceLog.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;

// Standard error goes to a pipe for the life of this object.
class StandardErrorPipe {
public:
    StandardErrorPipe() {
        EXPECT_EQ(::pipe(ends_), 0);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(ends_[1], STDERR_FILENO);
        ::close(ends_[1]);
    }
    ~StandardErrorPipe() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(ends_[0]);
    }
    // Reads until `lines` lines have come, or nothing more comes for a few seconds.
    std::string read(std::size_t lines) {
        std::string text;
        std::size_t seen = 0;
        char buffer[65536];
        while (seen < lines) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(ends_[0], &set);
            timeval wait{5, 0};
            if (::select(ends_[0] + 1, &set, nullptr, nullptr, &wait) <= 0) break;
            const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n' ? 1 : 0;
        }
        return text;
    }

private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(ServiceLog, LinesOfManyThreadsComeOutWholeInOrderAndNoneIsDroppedWhenTheQueueFills) {
    // More lines than the queue holds, while nothing reads standard error at first: the writer
    // blocks on the full pipe, the queue fills, and the threads wait instead of dropping lines.
    constexpr int threads = 4;
    constexpr int perThread = 25'000;
    StandardErrorPipe pipe;
    std::atomic<int> finished{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([t, &finished] {
            for (int n = 0; n < perThread; ++n) {
                if (n % 2 == 0) ServiceLog::line("thread " + std::to_string(t) + " line " + std::to_string(n));
                else ServiceLog::request("POST", "/t" + std::to_string(t), n, std::chrono::nanoseconds(1'500'000));
            }
            ++finished;
        });
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(finished.load(), threads);  // held up by the full queue, not dropping
    const std::string text = pipe.read(threads * perThread);
    for (auto& logger : loggers) logger.join();
    ServiceLog::flush();

    std::map<int, int> next;
    std::istringstream lines(text);
    std::string each;
    int count = 0;
    while (std::getline(lines, each)) {
        // "2026-12-14T21:04:05Z " and one of the two texts, whole.
        const bool stamped = each.size() > 21 && each[4] == '-' && each[7] == '-' && each[10] == 'T' &&
                             each[13] == ':' && each[16] == ':' && each[19] == 'Z' && each[20] == ' ';
        ASSERT_TRUE(stamped) << each;
        const std::string rest = each.substr(21);
        int t = -1, n = -1;
        const bool plain = std::sscanf(rest.c_str(), "thread %d line %d", &t, &n) == 2 &&
                           rest == "thread " + std::to_string(t) + " line " + std::to_string(n);
        const bool request = !plain && std::sscanf(rest.c_str(), "POST /t%d %d", &t, &n) == 2 &&
                             rest == "POST /t" + std::to_string(t) + " " + std::to_string(n) + " 1.50ms";
        ASSERT_TRUE(plain || request) << each;
        EXPECT_EQ(n, next[t]) << each;
        next[t] = n + 1;
        ++count;
    }
    EXPECT_EQ(count, threads * perThread);
}

// Standard error is a full pipe that a thread starts emptying (into the real standard error)
// only after the exit has begun: without the exit's flush the lines would still be queued when
// the process ends. The emptying thread is let finish by a handler registered before the first
// line, so it runs after the log's own (exit handlers run in reverse order): it puts the real
// standard error back, which closes the pipe, and waits for the thread to copy the rest.
struct PipeDrain {
    int read = -1;
    int write = -1;
    int real = -1;
    std::thread thread;
};
PipeDrain* drain = nullptr;

void logBehindAFullPipeThenExit() {
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(2);
    drain = new PipeDrain{ends[0], ends[1], ::dup(STDERR_FILENO), {}};
    ::dup2(ends[1], STDERR_FILENO);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (::write(ends[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
    std::atexit([] {
        ::dup2(drain->real, STDERR_FILENO);
        ::close(drain->write);
        drain->thread.join();
    });
    for (int n = 0; n < 1'000; ++n) ServiceLog::line("line " + std::to_string(n));
    ServiceLog::line("last line");
    drain->thread = std::thread([] {
        std::this_thread::sleep_for(200ms);
        char buffer[65536];
        for (ssize_t n; (n = ::read(drain->read, buffer, sizeof buffer)) > 0;) {
            if (::write(drain->real, buffer, static_cast<std::size_t>(n)) != n) break;
        }
    });
    std::exit(0);
}

TEST(ServiceLog, LinesHandedOverBeforeTheProcessExitsAreWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(logBehindAFullPipeThenExit(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("Z line 999\n"));
    EXPECT_EXIT(logBehindAFullPipeThenExit(), ::testing::ExitedWithCode(0), ::testing::EndsWith("Z last line\n"));
}

}  // namespace
}  // namespace gw::services
