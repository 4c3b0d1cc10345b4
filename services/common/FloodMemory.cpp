#include "services/common/FloodMemory.h"

#include <malloc.h>

#include "services/common/BackgroundThread.h"

namespace gw::services {

FloodMemory::FloodMemory(std::size_t floodSize) : floodSize_(floodSize) {}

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
    if (open > highest_) {
        highest_ = open;
        return;
    }
    const bool fallen = open <= highest_ / 2 && highest_ >= floodSize_;
    const bool quiet = open == 0 && highest_ >= floodSize_ / 8;
    if (!fallen && !quiet) return;
    highest_ = open;
    due_ = true;
    wake_.notify_one();
}

void FloodMemory::run() {
    becomeBackgroundThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || ending_; });
        if (ending_) return;
        due_ = false;
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
    }
}

}  // namespace gw::services
