// Work a service does beside its requests (writing the log) runs on threads that yield to the
// threads serving requests: waking one never interrupts a request's thread; it runs when that
// thread waits or has had its turn. Its own work is not urgent by a millisecond, and the
// requests' is.
#pragma once

namespace gw::services {

// Makes the calling thread such a thread (Linux's SCHED_BATCH, which any thread may choose for
// itself). Where the system refuses, the thread goes on as it was.
void becomeBackgroundThread();

}  // namespace gw::services
