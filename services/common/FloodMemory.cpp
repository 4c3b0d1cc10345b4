/*
 * Turns the count of open connections into at most one memory release for each fall.
 * connectionsOpen tracks the peak and marks a fall as due; the thread waits out the settling time,
 * then drops the fall or calls release_. Both sides share the counters under mutex_.
 */
#include "services/common/FloodMemory.h"

#include <malloc.h>

#include <utility>

#include "services/common/BackgroundThread.h"

namespace gw::services {

FloodMemory::FloodMemory(std::size_t floodSize, std::chrono::milliseconds settle, std::function<void()> release)
    : floodSize_(floodSize), settle_(settle), release_(release ? std::move(release) : [] { ::malloc_trim(0); }) {}

void FloodMemory::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

FloodMemory::~FloodMemory() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FloodMemory::connectionsOpen(std::size_t open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    if (due_) return;
    if (open > highest_) {
        highest_ = open;
        return;
    }
    // With a floodSize_ of 128, a peak of 200 has fallen at 100 or fewer; a peak of 16 to 127
    // counts only once nothing is open.
    const bool fallen = open <= highest_ / 2 && highest_ >= floodSize_;
    const bool quiet = open == 0 && highest_ >= floodSize_ / 8;
    if (!fallen && !quiet) return;
    due_ = true;
    fallenTo_ = open;
    wake_.notify_one();
}

void FloodMemory::run() {
    becomeBackgroundThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || ending_; });
        if (wake_.wait_for(lock, settle_, [this] { return ending_; })) return;
        // Back above the middle of the fall: the flood goes on, and what was freed is in use again.
        // A fall is measured anew from what is open now.
        const bool cameBack = open_ > fallenTo_ + (highest_ - fallenTo_) / 2;
        due_ = false;
        highest_ = open_;
        if (cameBack) continue;
        // Unlocked, so that connectionsOpen does not wait for mutex_ while the memory is given
        // back.
        lock.unlock();
        release_();
        lock.lock();
    }
}

}  // namespace gw::services
