// The threads that serve an HttpService's connections and run its handlers.
//
// The connections are shared out, in turn, among a few lanes: each lane is an io_context with one
// thread that owns it, so a connection's steps never meet another thread's and need no strand,
// and the lanes never contend with each other. A request's handler runs on the thread that read
// the request, with no hand-over. At most `handlers` handlers run at once: beyond them, requests
// wait in order, and each handler that ends passes its slot to the first of them, on that
// request's own lane.
//
// A handler that waits (for the store, say) holds its thread. Once it has run for longer than
// `waitingAfter`, its lane passes to a thread of the reserve, which serves the lane's other
// connections meanwhile; the waiting thread finishes its handler alone, hands the rest of that
// request (the writing of its answer) to the lane, and returns to the reserve. So every lane
// always has a thread free for its connections (handshakes, reading, writing, deadlines), however
// many handlers wait, and a lane whose handlers are quick never changes hands. The watcher that
// finds the waiting handlers (a background thread, which never interrupts a lane's) looks every
// `waitingAfter` while handlers start, and once `quietBeforeSleep` has passed without one it
// sleeps until the next starts: a quiet service wakes no thread for it, and a busy one pays
// nothing per request to wake it.
//
// A request takes no lock on its way: its lane's thread marks when its handler began and takes a
// handler slot with atomic steps of its own, so the lanes never queue behind each other's requests
// or behind the watcher. Locks are taken only while every slot is held, when a lane changes
// hands, and to wake a sleeping watcher.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gw::services {

class HttpServingThreads {
public:
    using Executor = boost::asio::io_context::executor_type;
    static constexpr std::chrono::milliseconds waitingAfter{5};
    static constexpr std::chrono::milliseconds quietBeforeSleep{100};

    HttpServingThreads(std::size_t lanes, std::size_t handlers);
    ~HttpServingThreads();
    HttpServingThreads(const HttpServingThreads&) = delete;
    HttpServingThreads& operator=(const HttpServingThreads&) = delete;

    // The first lane (the listener's), and the lane of each new connection, in turn.
    boost::asio::io_context& firstLane() { return lanes_.front()->context; }
    boost::asio::io_context& nextLane();

    void start();
    // From a lane's thread: runs `handle` (a request's handler) now, on this thread, when a
    // handler slot is free, otherwise later on `lane` when one is; then `then` (the rest of the
    // request) on the lane: at once on this thread, unless the lane passed to another meanwhile.
    void runHandler(std::function<void()> handle, std::function<void()> then, const Executor& lane);
    // Ends the lanes (whatever they still hold is dropped) and their threads.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Lane {
        Lane() : guard(context.get_executor()) {}
        // Not told it has one thread: a handler that ended on a thread the lane passed from hands
        // the rest to the lane's new thread, which must be woken for it.
        boost::asio::io_context context;
        boost::asio::executor_work_guard<Executor> guard;
        // Whether a thread serves the lane; not while it waits for one of the reserve. Under
        // lanesMutex_.
        bool owned = false;
        // When the owner's handler began (steady-clock ticks); 0 while it runs none. The owner
        // sets it, and whoever clears it from that value decides: the owner when its handler
        // ends in time, the watcher when it passes the lane on.
        std::atomic<Clock::rep> handlingSince{0};
        // Handlers begun on the lane, which tell the watcher that the service is busy.
        std::atomic<std::uint64_t> started{0};
    };
    struct Waiting {
        std::function<void()> handle;
        std::function<void()> then;
        Executor lane;
    };

    void runInSlot(std::function<void()> handle, std::function<void()> then, const Executor& lane);
    void giveBack();
    void serve();
    void watch();
    std::uint64_t handlersStarted() const;

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<std::size_t> nextLane_{0};
    const std::size_t threadCount_;

    // Slots not held, less the requests that wait for one or are about to: below zero while
    // requests wait.
    std::atomic<std::ptrdiff_t> freeSlots_;
    std::mutex slotsMutex_;
    // Under slotsMutex_: the requests that wait, in order, and the slots given back for requests
    // that counted themselves but were not yet in the queue.
    std::deque<Waiting> waiting_;
    std::size_t unclaimedSlots_ = 0;

    std::mutex lanesMutex_;
    std::condition_variable laneWithoutOwner_;
    std::condition_variable watchWake_;
    // Whether the watcher sleeps until a handler starts; set and cleared under lanesMutex_.
    std::atomic<bool> watcherIdle_{false};
    bool stopping_ = false;  // under lanesMutex_
    std::vector<std::thread> threads_;
    std::thread watcher_;
};

}  // namespace gw::services
