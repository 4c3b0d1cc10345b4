// The threads that serve an HttpService: a few lanes for its connections, and pools of their own
// for the work that waits.
//
// The listener accepts on a thread of its own and shares the connections out, in turn, among the
// lanes: each lane is an io_context with one thread that runs it, so a connection's steps never
// meet another thread's and need no strand, and the lanes never contend with each other. A lane's
// thread never waits on anything outside the process, nor on a lock that work which waits may
// hold: it admits, shakes hands, reads, writes, keeps the deadlines and runs the handlers that
// answer from memory, so a lane is never behind a store or a server elsewhere.
//
// Work that waits on something outside (the store) runs on the waiting pool, a fixed number of
// threads, and what follows it (the writing of the answer) is posted back to the lane of the
// connection that asked. Each caller has a share of the pool: at most `share` of its threads at
// once, its further work queued behind its own, and at most `inFlight` pieces of work
// running or queued, a piece beyond that refused at once. The threads take queued work in turn by
// caller rather than by arrival, so a caller's first piece goes before another caller's next one,
// and with the share below the pool's size, a caller whose work waits long never holds every
// thread. A piece whose turn has not come within the pool's turn deadline is taken out of the
// queue when the deadline passes (by a keeper thread of the pool's own) and handed its turn as
// late, which it answers without running. The store pool runs only work that waits for the store
// alone, so that such work (a cached answer's bookkeeping) is never behind longer work; a
// caller's share of it is the same, but never more than half its threads, so that one caller
// whose store work waits long leaves the other half to the rest. Work that waits on a server
// elsewhere (an RDAP lookup) holds none of these threads: it waits on an event loop of its own,
// and its answer is given later (HttpReply::later).
// The health pool (two threads) runs the health checks alone, so that /healthz is never behind
// the requests' work.
//
// Every thread is named for what it does ("http-listener", "http-lane", "http-waiting",
// "http-store", "http-health", "http-keeper"), as `top -H` and a stack dump show it.
//
// A stop is bounded even when a thread is stuck (a handler that never returns): the lanes and the
// pools are waited for until a deadline, and what has not ended by then is reported and left
// running; the destructor waits for it. A process that stops for good ends it at its exit
// (ShutdownSignal).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace gw::services {

class HttpServingThreads {
public:
    using Executor = boost::asio::io_context::executor_type;
    using Clock = std::chrono::steady_clock;
    // A piece of work on a pool, given its turn: in time, or late (its turn deadline passed first).
    using Turn = std::function<void(bool inTime)>;
    static constexpr std::size_t healthThreads = 2;

    HttpServingThreads(std::size_t lanes, std::size_t waiters, std::size_t share, std::size_t inFlight,
                       std::size_t storeWaiters, Clock::duration turnDeadline);
    ~HttpServingThreads();
    HttpServingThreads(const HttpServingThreads&) = delete;
    HttpServingThreads& operator=(const HttpServingThreads&) = delete;

    // The listener's own thread, which accepts and does nothing else: what asio allocates for
    // each socket it accepts (its registration, kept for reuse) then lies packed together, not
    // scattered among the freed remains of connections, whose pages it would keep from going back
    // after a flood.
    boost::asio::io_context& listener() { return listener_.context; }
    // The lanes, by number (each connection lives on one; the listener takes them in turn).
    std::size_t laneCount() const { return lanes_.size(); }
    boost::asio::io_context& lane(std::size_t index) { return lanes_[index]->context; }

    void start();
    // From any thread: runs `work` on the waiting pool as the caller's share allows (or late, once
    // its turn deadline has passed), then `then` on `lane`. False, and nothing runs, when the
    // caller already has `inFlight` pieces in flight.
    bool runWaiting(std::string_view caller, Turn work, std::function<void()> then, const Executor& lane);
    // The same on the store pool.
    bool runStore(std::string_view caller, Turn work, std::function<void()> then, const Executor& lane);
    // From any thread: runs `work` on the health pool, then `then` on `lane`.
    void runHealth(std::function<void()> work, std::function<void()> then, const Executor& lane);
    // From outside the lanes: waits, at most until `until`, for each lane to have run what was
    // posted to it before.
    void settle(std::chrono::steady_clock::time_point until);
    // What a stop left running: threads still in a step or a piece of work past its deadline.
    struct Unfinished {
        std::size_t lanes = 0;
        std::size_t poolThreads = 0;
        explicit operator bool() const { return lanes > 0 || poolThreads > 0; }
    };
    // Ends the lanes and the pools (whatever they still hold is dropped) and their threads. Work
    // still running on a pool is waited for until `until`, and a lane still in a step (or a pool
    // thread with no work) until `until` or a quarter of a second, whichever is later; past that,
    // such a thread ends when its step or work does, and the destructor waits for it. Answers what
    // was left running.
    Unfinished stop(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

private:
    struct Lane {
        Lane() : context(1), guard(context.get_executor()) {}
        boost::asio::io_context context;
        boost::asio::executor_work_guard<Executor> guard;
    };

    // Threads that take work in turn by caller, each caller on at most `share` of them at once and
    // with at most `inFlight` pieces running or queued.
    class Pool {
    public:
        // No turn deadline: Clock::duration::max().
        Pool(std::size_t threads, std::size_t share, std::size_t inFlight, Clock::duration turnDeadline,
             const char* name);
        ~Pool();
        void start();
        bool run(std::string_view caller, Turn work, std::function<void()> then, const Executor& lane);
        // Answers how many of its threads had not ended by `until` (the destructor waits for them);
        // a thread with no work running ends at once, and is waited for a quarter of a second at
        // least however early `until` is.
        std::size_t stop(std::chrono::steady_clock::time_point until);

    private:
        struct Work {
            Turn work;
            std::function<void()> then;
            Executor lane;
            Clock::time_point queuedAt;
        };
        // A caller with work in flight; forgotten once it has none.
        struct Caller {
            std::size_t running = 0;
            std::deque<Work> queued;
            bool inTurn = false;  // in turns_
        };
        using Callers = std::unordered_map<std::string, Caller>;

        void serve();
        // The keeper: hands each piece whose turn deadline passed in the queue its turn, as late.
        void keep();
        bool late(const Work& work, Clock::time_point now) const {
            return turnDeadline_ != Clock::duration::max() && now - work.queuedAt >= turnDeadline_;
        }

        // With the mutex held: the caller takes its turn when it has queued work and a thread of
        // its share free.
        void queueTurn(Callers::value_type& caller);

        const std::size_t threadCount_;
        const std::size_t share_;
        const std::size_t inFlight_;
        const Clock::duration turnDeadline_;
        const char* const name_;
        std::vector<std::thread> threads_;
        std::thread keeper_;
        std::condition_variable keeperWake_;
        bool keeperIdle_ = false;  // it waits for work to be queued
        std::mutex mutex_;
        std::condition_variable workQueued_;
        std::condition_variable threadEnded_;
        std::size_t serving_ = 0;  // threads not yet ended
        std::size_t working_ = 0;  // of them, those running a piece of work
        Callers callers_;
        // The callers waiting for a thread, in turn: each takes its next piece at the front and
        // goes to the back while it has more queued and a thread of its share free.
        std::deque<Callers::value_type*> turns_;
        bool stopping_ = false;
    };

    Lane listener_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<std::thread> laneThreads_;  // the listener's, then the lanes'
    std::mutex laneEndMutex_;
    std::condition_variable laneEnded_;
    std::size_t lanesEnded_ = 0;  // of laneThreads_
    Pool waiting_;
    Pool store_;
    Pool health_;
    bool stopped_ = false;
};

}  // namespace gw::services
