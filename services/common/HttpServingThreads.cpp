#include "services/common/HttpServingThreads.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace gw::services {

HttpServingThreads::HttpServingThreads(boost::asio::io_context& context, std::size_t base,
                                       std::size_t handlers)
    : context_(context),
      base_(std::max<std::size_t>(1, base)),
      started_(std::max<std::size_t>(1, handlers)),
      wanted_(base_) {
    for (std::size_t slot = started_.size(); slot > 0; --slot) free_.push_back(slot - 1);
}

HttpServingThreads::~HttpServingThreads() {
    stop();
}

void HttpServingThreads::start() {
    // Enough threads for every slot's handler to wait while `base` go on; most stay parked.
    for (std::size_t i = 0; i < base_ + started_.size(); ++i) threads_.emplace_back([this] { serve(); });
    watcher_ = std::thread([this] { watch(); });
}

void HttpServingThreads::runHandler(std::function<void()> work,
                                    const boost::asio::any_io_executor& connection) {
    std::size_t slot = 0;
    {
        std::lock_guard lock(slotsMutex_);
        if (free_.empty()) {
            waiting_.push_back({std::move(work), connection});
            return;
        }
        slot = free_.back();
        free_.pop_back();
        started_[slot] = Clock::now();
    }
    taken();
    work();
    giveBack(slot);
}

void HttpServingThreads::giveBack(std::size_t slot) {
    Waiting next;
    {
        std::lock_guard lock(slotsMutex_);
        started_[slot] = {};
        if (waiting_.empty()) {
            free_.push_back(slot);
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The slot passes to the request that waited longest, on its own connection.
    boost::asio::post(next.connection, [this, slot, work = std::move(next.work)] {
        {
            std::lock_guard lock(slotsMutex_);
            started_[slot] = Clock::now();
        }
        taken();
        work();
        giveBack(slot);
    });
}

// A slot was taken (its start written under slotsMutex_): the watcher, if it sleeps for want of a
// handler, is woken. It said so before it last looked at the slots under the same mutex, so either
// it saw this slot taken or this sees it asleep; only the first handler after a quiet spell pays.
void HttpServingThreads::taken() {
    if (watcherIdle_.load(std::memory_order_relaxed) && watcherIdle_.exchange(false)) {
        std::lock_guard lock(threadsMutex_);
        watchWake_.notify_one();
    }
}

HttpServingThreads::Handlers HttpServingThreads::handlers() {
    const auto now = Clock::now();
    Handlers found;
    std::lock_guard lock(slotsMutex_);
    for (const Clock::time_point started : started_) {
        if (started == Clock::time_point{}) continue;
        ++found.running;
        if (now - started >= waitingAfter) ++found.waiting;
    }
    return found;
}

void HttpServingThreads::serve() {
    std::unique_lock lock(threadsMutex_);
    for (;;) {
        parked_.wait(lock, [this] { return stopping_ || running_ < wanted_; });
        if (stopping_) return;
        ++running_;
        lock.unlock();
        for (;;) {
            context_.run_one_for(std::chrono::milliseconds(100));
            if (context_.stopped() ||
                running_.load(std::memory_order_relaxed) > wanted_.load(std::memory_order_relaxed)) {
                lock.lock();
                if (context_.stopped() || running_ > wanted_) break;
                lock.unlock();
            }
        }
        --running_;
        if (context_.stopped()) return;
    }
}

void HttpServingThreads::watch() {
    std::unique_lock lock(threadsMutex_);
    while (!stopping_) {
        watcherIdle_ = true;  // before the look: a handler that starts after it wakes the watcher
        lock.unlock();
        const Handlers now = handlers();
        lock.lock();
        const std::size_t wanted = base_ + now.waiting;
        if (wanted_ != wanted) {
            wanted_ = wanted;
            if (running_ < wanted_) parked_.notify_all();
        }
        if (now.running == 0) {
            watchWake_.wait(lock, [this] { return stopping_ || !watcherIdle_; });
        } else {
            watcherIdle_ = false;
            watchWake_.wait_for(lock, waitingAfter, [this] { return stopping_; });
        }
    }
}

void HttpServingThreads::stop() {
    {
        std::lock_guard lock(threadsMutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    parked_.notify_all();
    watchWake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (watcher_.joinable()) watcher_.join();
}

}  // namespace gw::services
