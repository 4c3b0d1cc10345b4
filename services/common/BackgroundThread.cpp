/*
 * Switches the calling thread itself to batch scheduling.
 */
#include "services/common/BackgroundThread.h"

#include <pthread.h>
#include <sched.h>

namespace gw::services {

void becomeBackgroundThread() {
    // SCHED_BATCH accepts only static priority 0.
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

}  // namespace gw::services
