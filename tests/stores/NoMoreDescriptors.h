// Lowers RLIMIT_NOFILE to the lowest free descriptor number for its lifetime, so the next open in
// this process fails with EMFILE. The private log opens its file for every line, so it is held for
// the same time: lines logged meanwhile are written once the limit is lifted, not lost.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include "stores/Log.h"

namespace gw {

class NoMoreDescriptors {
public:
    NoMoreDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int lowestFree = 0;
        while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoMoreDescriptors(const NoMoreDescriptors&) = delete;
    NoMoreDescriptors& operator=(const NoMoreDescriptors&) = delete;

private:
    Log::HoldForTesting logHold_;  // constructed before the limit, released after it is lifted
    rlimit saved_{};
};

}  // namespace gw
