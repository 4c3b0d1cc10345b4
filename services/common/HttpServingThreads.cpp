#include "services/common/HttpServingThreads.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <limits>
#include <utility>
#include <vector>

namespace gw::services {

namespace {

// OpenSSL writes to a TLS connection's socket with write(2), so a write to a caller that has gone
// raises SIGPIPE at the writing thread. On the threads that write it stays blocked, and the write
// fails with EPIPE, whatever the process does with the signal.
void runWithoutSigpipe(boost::asio::io_context& context, const char* name) {
    pthread_setname_np(pthread_self(), name);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    context.run();
}

}  // namespace

HttpServingThreads::HttpServingThreads(std::size_t lanes, std::size_t waiters, std::size_t share, std::size_t inFlight,
                                       std::size_t storeWaiters, Clock::duration turnDeadline)
    : waiting_(std::max<std::size_t>(1, waiters), std::max<std::size_t>(1, share), std::max<std::size_t>(1, inFlight),
               turnDeadline, "http-waiting"),
      store_(std::max<std::size_t>(1, storeWaiters), std::clamp<std::size_t>(share, 1, std::max<std::size_t>(1, storeWaiters / 2)),
             std::max<std::size_t>(1, inFlight), turnDeadline, "http-store"),
      health_(healthThreads, healthThreads, std::numeric_limits<std::size_t>::max(), Clock::duration::max(),
              "http-health") {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, lanes); ++i) lanes_.push_back(std::make_unique<Lane>());
}

HttpServingThreads::~HttpServingThreads() {
    stop();
    // A lane a stop left in its step ends with it.
    for (auto& thread : laneThreads_) {
        if (thread.joinable()) thread.join();
    }
}

void HttpServingThreads::start() {
    const auto run = [this](boost::asio::io_context& context, const char* name) {
        runWithoutSigpipe(context, name);
        std::lock_guard lock(laneEndMutex_);
        ++lanesEnded_;
        laneEnded_.notify_all();
    };
    laneThreads_.emplace_back([run, &context = listener_.context] { run(context, "http-listener"); });
    for (const auto& lane : lanes_)
        laneThreads_.emplace_back([run, &context = lane->context] { run(context, "http-lane"); });
    waiting_.start();
    store_.start();
    health_.start();
}

bool HttpServingThreads::runWaiting(std::string_view caller, Turn work, std::function<void()> then,
                                    const Executor& lane) {
    return waiting_.run(caller, std::move(work), std::move(then), lane);
}

bool HttpServingThreads::runStore(std::string_view caller, Turn work, std::function<void()> then,
                                  const Executor& lane) {
    return store_.run(caller, std::move(work), std::move(then), lane);
}

void HttpServingThreads::runHealth(std::function<void()> work, std::function<void()> then, const Executor& lane) {
    health_.run({}, [work = std::move(work)](bool) { work(); }, std::move(then), lane);
}

void HttpServingThreads::settle(std::chrono::steady_clock::time_point until) {
    // Shared with the lanes: one that comes to its part after the wait has ended touches only this.
    struct Settling {
        std::mutex mutex;
        std::condition_variable settled;
        std::size_t left = 0;
    };
    const auto settling = std::make_shared<Settling>();
    settling->left = lanes_.size();
    for (const auto& lane : lanes_) {
        boost::asio::post(lane->context, [settling] {
            std::lock_guard lock(settling->mutex);
            if (--settling->left == 0) settling->settled.notify_all();
        });
    }
    std::unique_lock lock(settling->mutex);
    settling->settled.wait_until(lock, until, [&settling] { return settling->left == 0; });
}

HttpServingThreads::Unfinished HttpServingThreads::stop(std::chrono::steady_clock::time_point until) {
    Unfinished left;
    if (stopped_) return left;
    stopped_ = true;
    left.poolThreads = waiting_.stop(until) + store_.stop(until) + health_.stop(until);
    listener_.guard.reset();
    listener_.context.stop();
    for (const auto& lane : lanes_) {
        lane->guard.reset();
        lane->context.stop();
    }
    // A lane ends as soon as the step it is in does.
    const auto lanesUntil = std::max(until, Clock::now() + std::chrono::milliseconds(250));
    std::unique_lock lock(laneEndMutex_);
    const bool ended =
        laneEnded_.wait_until(lock, lanesUntil, [this] { return lanesEnded_ == laneThreads_.size(); });
    lock.unlock();
    if (!ended) {
        left.lanes = laneThreads_.size() - lanesEnded_;
        return left;  // the destructor waits for the rest
    }
    for (auto& thread : laneThreads_) thread.join();
    laneThreads_.clear();
    return left;
}

HttpServingThreads::Pool::Pool(std::size_t threads, std::size_t share, std::size_t inFlight,
                               Clock::duration turnDeadline, const char* name)
    : threadCount_(threads), share_(share), inFlight_(inFlight), turnDeadline_(turnDeadline), name_(name) {}

HttpServingThreads::Pool::~Pool() {
    stop(std::chrono::steady_clock::time_point::max());
}

void HttpServingThreads::Pool::start() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < threadCount_; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), name_);
            serve();
            std::lock_guard ending(mutex_);
            --serving_;
            threadEnded_.notify_all();
        });
        ++serving_;
    }
    if (turnDeadline_ != Clock::duration::max()) {
        keeper_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "http-keeper");
            keep();
        });
    }
}

bool HttpServingThreads::Pool::run(std::string_view caller, Turn work, std::function<void()> then,
                                   const Executor& lane) {
    bool wakeKeeper = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        auto& entry = *callers_.try_emplace(std::string(caller)).first;
        if (entry.second.running + entry.second.queued.size() >= inFlight_) return false;
        entry.second.queued.push_back({std::move(work), std::move(then), lane, Clock::now()});
        queueTurn(entry);
        wakeKeeper = std::exchange(keeperIdle_, false);
    }
    workQueued_.notify_one();
    if (wakeKeeper) keeperWake_.notify_one();
    return true;
}

void HttpServingThreads::Pool::keep() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Each caller's queue is in the order its pieces came: its front is its oldest.
        auto due = Clock::time_point::max();
        for (const auto& [name, caller] : callers_) {
            if (!caller.queued.empty()) due = std::min(due, caller.queued.front().queuedAt + turnDeadline_);
        }
        if (due == Clock::time_point::max()) {
            keeperIdle_ = true;
            keeperWake_.wait(lock, [this] { return stopping_ || !keeperIdle_; });
            continue;
        }
        const auto now = Clock::now();
        if (now < due) {
            keeperWake_.wait_until(lock, due);
            continue;
        }
        std::vector<Work> late;
        for (auto entry = callers_.begin(); entry != callers_.end();) {
            Caller& caller = entry->second;
            while (!caller.queued.empty() && this->late(caller.queued.front(), now)) {
                late.push_back(std::move(caller.queued.front()));
                caller.queued.pop_front();
            }
            if (caller.queued.empty() && caller.inTurn) {
                std::erase(turns_, &*entry);
                caller.inTurn = false;
            }
            if (caller.queued.empty() && caller.running == 0) entry = callers_.erase(entry);
            else ++entry;
        }
        lock.unlock();
        // Late pieces only answer that they are; none runs its work.
        for (Work& piece : late) {
            piece.work(false);
            boost::asio::post(piece.lane, std::move(piece.then));
        }
        late.clear();
        lock.lock();
    }
}

void HttpServingThreads::Pool::queueTurn(Callers::value_type& caller) {
    if (caller.second.inTurn || caller.second.queued.empty() || caller.second.running >= share_)
        return;
    caller.second.inTurn = true;
    turns_.push_back(&caller);
}

void HttpServingThreads::Pool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workQueued_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
        if (stopping_) return;
        Callers::value_type* caller = turns_.front();
        turns_.pop_front();
        caller->second.inTurn = false;
        Work next = std::move(caller->second.queued.front());
        caller->second.queued.pop_front();
        ++caller->second.running;
        ++working_;
        queueTurn(*caller);
        lock.unlock();
        next.work(!late(next, Clock::now()));
        // The work is no longer in flight once its answer can reach the caller, whose next
        // request may then follow at once.
        lock.lock();
        --working_;
        --caller->second.running;
        queueTurn(*caller);  // this thread takes the next turn itself
        if (caller->second.running == 0 && caller->second.queued.empty()) callers_.erase(callers_.find(caller->first));
        lock.unlock();
        boost::asio::post(next.lane, std::move(next.then));
        next.then = nullptr;
        next.work = nullptr;
        lock.lock();
    }
}

std::size_t HttpServingThreads::Pool::stop(std::chrono::steady_clock::time_point until) {
    std::deque<Work> dropped;
    bool ended = false;
    std::size_t left = 0;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        workQueued_.notify_all();
        keeperWake_.notify_all();
        // Queued work is dropped (outside the lock: what it holds may call back into its service);
        // a thread still running work keeps its caller's entry until it ends.
        turns_.clear();
        for (auto& [name, caller] : callers_) {
            for (auto& work : caller.queued) dropped.push_back(std::move(work));
            caller.queued.clear();
        }
        // A thread with no work ends at once: it is waited for until `until` or a quarter of a
        // second, whichever is later (a deadline already past would count it as busy). One still
        // running work is waited for until `until`.
        const auto idleUntil = std::max(until, Clock::now() + std::chrono::milliseconds(250));
        threadEnded_.wait_until(lock, idleUntil, [this] { return serving_ == working_; });
        ended = threadEnded_.wait_until(lock, until, [this] { return serving_ == 0; });
        left = serving_;
    }
    dropped.clear();
    if (!ended) return left;  // the destructor waits for the rest
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (keeper_.joinable()) keeper_.join();
    std::lock_guard lock(mutex_);
    callers_.clear();
    return 0;
}

}  // namespace gw::services
