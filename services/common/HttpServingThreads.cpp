#include "services/common/HttpServingThreads.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <optional>

namespace gw::services {

namespace {

// Who this thread is (the address of its own variable), and the lane it serves.
thread_local const char threadMark = 0;
thread_local void* currentLane = nullptr;

}  // namespace

HttpServingThreads::HttpServingThreads(std::size_t lanes, std::size_t handlers)
    : threadCount_(std::max<std::size_t>(1, lanes) + std::max<std::size_t>(1, handlers)),
      freeSlots_(std::max<std::size_t>(1, handlers)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, lanes); ++i) lanes_.push_back(std::make_unique<Lane>());
}

HttpServingThreads::~HttpServingThreads() {
    stop();
}

boost::asio::io_context& HttpServingThreads::nextLane() {
    return lanes_[nextLane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size()]->context;
}

void HttpServingThreads::start() {
    // A thread for each lane, and one in reserve for each handler that may wait; most stay parked.
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { serve(); });
    watcher_ = std::thread([this] { watch(); });
}

void HttpServingThreads::runHandler(std::function<void()> handle, std::function<void()> then,
                                    const Executor& lane) {
    {
        std::lock_guard lock(slotsMutex_);
        if (freeSlots_ == 0) {
            waiting_.push_back({std::move(handle), std::move(then), lane});
            return;
        }
        --freeSlots_;
    }
    runInSlot(std::move(handle), std::move(then), lane);
}

void HttpServingThreads::runInSlot(std::function<void()> handle, std::function<void()> then,
                                   const Executor& lane) {
    auto* const current = static_cast<Lane*>(currentLane);
    {
        std::lock_guard lock(lanesMutex_);
        current->handling = Clock::now();
        ++handlersStarted_;
        if (watcherIdle_) {
            watcherIdle_ = false;
            watchWake_.notify_one();
        }
    }
    handle();
    bool owner = false;
    {
        std::lock_guard lock(lanesMutex_);
        owner = current->owner.load(std::memory_order_relaxed) == &threadMark;
        if (owner) current->handling = {};
    }
    giveBack();
    // The lane went on without this thread while the handler waited: the rest is the lane's.
    if (!owner) return boost::asio::post(lane, std::move(then));
    then();
}

void HttpServingThreads::giveBack() {
    std::optional<Waiting> next;
    {
        std::lock_guard lock(slotsMutex_);
        if (waiting_.empty()) {
            ++freeSlots_;
            return;
        }
        next.emplace(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    // The slot passes to the request that waited longest, on its own lane.
    const Executor lane = next->lane;
    boost::asio::post(lane, [this, next = std::move(*next)]() mutable {
        runInSlot(std::move(next.handle), std::move(next.then), next.lane);
    });
}

void HttpServingThreads::serve() {
    std::unique_lock lock(lanesMutex_);
    for (;;) {
        Lane* lane = nullptr;
        laneWithoutOwner_.wait(lock, [&] {
            if (stopping_) return true;
            for (const auto& candidate : lanes_) {
                if (!candidate->owner.load(std::memory_order_relaxed)) {
                    lane = candidate.get();
                    return true;
                }
            }
            return false;
        });
        if (stopping_) return;
        lane->owner = &threadMark;
        lane->handling = {};
        lock.unlock();
        currentLane = lane;
        // Until the lane passes to another thread (only ever while this one runs a handler) or
        // stops.
        while (lane->owner.load(std::memory_order_relaxed) == &threadMark && !lane->context.stopped())
            lane->context.run_one();
        currentLane = nullptr;
        lock.lock();
    }
}

void HttpServingThreads::watch() {
    std::unique_lock lock(lanesMutex_);
    std::uint64_t startedBefore = handlersStarted_;
    auto lastHandler = Clock::now();
    while (!stopping_) {
        const auto now = Clock::now();
        bool passed = false, handling = false;
        for (const auto& lane : lanes_) {
            if (!lane->owner.load(std::memory_order_relaxed) || lane->handling == Clock::time_point{}) continue;
            if (now - lane->handling >= waitingAfter) {
                lane->owner = nullptr;
                lane->handling = {};
                passed = true;
            } else {
                handling = true;
            }
        }
        if (passed) laneWithoutOwner_.notify_all();
        if (handling || handlersStarted_ != startedBefore) {
            startedBefore = handlersStarted_;
            lastHandler = now;
        }
        if (now - lastHandler < quietBeforeSleep) {
            watchWake_.wait_for(lock, waitingAfter, [this] { return stopping_; });
        } else {
            // A quiet spell: the watcher sleeps until runInSlot starts a handler.
            watcherIdle_ = true;
            watchWake_.wait(lock, [this] { return stopping_ || !watcherIdle_; });
            startedBefore = handlersStarted_;
            lastHandler = Clock::now();
        }
    }
}

void HttpServingThreads::stop() {
    {
        std::lock_guard lock(lanesMutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    for (const auto& lane : lanes_) {
        lane->guard.reset();
        lane->context.stop();
    }
    laneWithoutOwner_.notify_all();
    watchWake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (watcher_.joinable()) watcher_.join();
}

}  // namespace gw::services
