#include "services/common/HttpServingThreads.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <optional>

#include "services/common/BackgroundThread.h"

namespace gw::services {

namespace {

// The lane this thread serves, and whether the lane passed to another thread while this one ran a
// handler (the thread then leaves the lane once the handler's step returns).
thread_local void* currentLane = nullptr;
thread_local bool laneLost = false;

}  // namespace

HttpServingThreads::HttpServingThreads(std::size_t lanes, std::size_t handlers)
    : threadCount_(std::max<std::size_t>(1, lanes) + std::max<std::size_t>(1, handlers)),
      freeSlots_(static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, handlers))) {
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
    if (freeSlots_.fetch_sub(1, std::memory_order_acq_rel) <= 0) {
        // Every slot is held: wait in order, unless one was given back for a request like this one
        // before it reached the queue.
        std::lock_guard lock(slotsMutex_);
        if (unclaimedSlots_ == 0) {
            waiting_.push_back({std::move(handle), std::move(then), lane});
            return;
        }
        --unclaimedSlots_;
    }
    runInSlot(std::move(handle), std::move(then), lane);
}

void HttpServingThreads::runInSlot(std::function<void()> handle, std::function<void()> then,
                                   const Executor& lane) {
    auto* const current = static_cast<Lane*>(currentLane);
    const Clock::rep began = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
    current->handlingSince.store(began, std::memory_order_release);
    // Counted before the watcher's sleep is looked at, as the watcher looks at the count after
    // saying it sleeps: one of the two sees the other.
    current->started.fetch_add(1, std::memory_order_seq_cst);
    if (watcherIdle_.load(std::memory_order_seq_cst)) {
        std::lock_guard lock(lanesMutex_);
        watcherIdle_.store(false, std::memory_order_seq_cst);
        watchWake_.notify_one();
    }
    handle();
    Clock::rep expected = began;
    const bool owner = current->handlingSince.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    giveBack();
    if (owner) return then();
    // The lane went on without this thread while the handler waited: the rest is the lane's.
    laneLost = true;
    boost::asio::post(lane, std::move(then));
}

void HttpServingThreads::giveBack() {
    if (freeSlots_.fetch_add(1, std::memory_order_acq_rel) >= 0) return;
    // A request waits for this slot, or is about to.
    std::optional<Waiting> next;
    {
        std::lock_guard lock(slotsMutex_);
        if (waiting_.empty()) {
            ++unclaimedSlots_;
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
                if (!candidate->owned) {
                    lane = candidate.get();
                    return true;
                }
            }
            return false;
        });
        if (stopping_) return;
        lane->owned = true;
        lock.unlock();
        currentLane = lane;
        laneLost = false;
        // Until the lane passes to another thread (only ever while this one runs a handler) or
        // stops.
        while (!laneLost && !lane->context.stopped()) lane->context.run_one();
        currentLane = nullptr;
        lock.lock();
    }
}

std::uint64_t HttpServingThreads::handlersStarted() const {
    std::uint64_t started = 0;
    for (const auto& lane : lanes_) started += lane->started.load(std::memory_order_seq_cst);
    return started;
}

void HttpServingThreads::watch() {
    // Its wake-ups never interrupt a lane: a handler that waits leaves its processor free for it.
    becomeBackgroundThread();
    std::unique_lock lock(lanesMutex_);
    std::uint64_t startedBefore = handlersStarted();
    auto lastHandler = Clock::now();
    while (!stopping_) {
        const auto now = Clock::now();
        bool passed = false, handling = false;
        for (const auto& lane : lanes_) {
            Clock::rep since = lane->handlingSince.load(std::memory_order_acquire);
            if (since == 0) continue;
            if (now - Clock::time_point(Clock::duration(since)) < waitingAfter) {
                handling = true;
            } else if (lane->handlingSince.compare_exchange_strong(since, 0, std::memory_order_acq_rel)) {
                // The handler still runs: its thread leaves the lane to the reserve when it ends.
                lane->owned = false;
                passed = true;
            }
        }
        if (passed) laneWithoutOwner_.notify_all();
        const std::uint64_t started = handlersStarted();
        if (handling || started != startedBefore) {
            startedBefore = started;
            lastHandler = now;
        }
        if (now - lastHandler < quietBeforeSleep) {
            watchWake_.wait_for(lock, waitingAfter, [this] { return stopping_; });
            continue;
        }
        // A quiet spell: the watcher sleeps until runInSlot starts a handler. It says so before it
        // looks at the count a last time, so a handler that starts meanwhile either is counted
        // here or finds it asleep and wakes it.
        watcherIdle_.store(true, std::memory_order_seq_cst);
        if (handlersStarted() == startedBefore) {
            watchWake_.wait(lock, [this] { return stopping_ || !watcherIdle_.load(std::memory_order_seq_cst); });
        }
        watcherIdle_.store(false, std::memory_order_seq_cst);
        startedBefore = handlersStarted();
        lastHandler = Clock::now();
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
