#include "services/common/ShutdownSignal.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "services/common/ServiceLog.h"

namespace gw::services::ShutdownSignal {

void install(std::function<void()> onSignal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer closing its connection while an answer is written must not end the process.
    signal(SIGPIPE, SIG_IGN);
    std::thread([set, onSignal = std::move(onSignal)] {
        int received = 0;
        if (sigwait(&set, &received) == 0) {
            ServiceLog::line(received == SIGTERM ? "stopping (SIGTERM)" : "stopping (SIGINT)");
            onSignal();
        }
    }).detach();
}

}  // namespace gw::services::ShutdownSignal
