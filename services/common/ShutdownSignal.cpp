#include "services/common/ShutdownSignal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/common/ServiceLog.h"

namespace gw::services::ShutdownSignal {

namespace {

// The last moments of the bound are kept for the line that says it was reached.
constexpr std::chrono::milliseconds lastWords{500};

struct Stopping {
    std::mutex mutex;
    std::condition_variable signalled;
    std::optional<std::chrono::steady_clock::time_point> since;
};

}  // namespace

void install(std::function<void()> onSignal, std::chrono::milliseconds bound) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer closing its connection while an answer is written must not end the process.
    signal(SIGPIPE, SIG_IGN);
    const auto stopping = std::make_shared<Stopping>();
    // Made now, not at the signal: a process that cannot make a thread then still ends in time.
    std::thread([stopping, bound] {
        pthread_setname_np(pthread_self(), "stop-bound");
        std::unique_lock lock(stopping->mutex);
        stopping->signalled.wait(lock, [&stopping] { return stopping->since.has_value(); });
        const auto cutAt = *stopping->since + bound - lastWords;
        // Nothing wakes it again: the process either ends first or is ended here.
        while (std::chrono::steady_clock::now() < cutAt) stopping->signalled.wait_until(lock, cutAt);
        lock.unlock();
        ServiceLog::line("stop: not ended within its bound of " + std::to_string(bound.count() / 1000) +
                         " s; exiting, and what is still under way is cut");
        ServiceLog::flush(lastWords / 2);
        ::_exit(1);
    }).detach();
    std::thread([set, stopping, onSignal = std::move(onSignal)] {
        pthread_setname_np(pthread_self(), "stop-signal");
        int received = 0;
        if (sigwait(&set, &received) == 0) {
            {
                std::lock_guard lock(stopping->mutex);
                stopping->since = std::chrono::steady_clock::now();
            }
            stopping->signalled.notify_all();
            ServiceLog::line(received == SIGTERM ? "stopping (SIGTERM)" : "stopping (SIGINT)");
            onSignal();
        }
    }).detach();
}

}  // namespace gw::services::ShutdownSignal
