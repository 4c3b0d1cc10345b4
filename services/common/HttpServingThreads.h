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
// finds the waiting handlers looks every `waitingAfter` while handlers start, and once
// `quietBeforeSleep` has passed without one it sleeps until the next starts: a quiet service wakes
// no thread for it, and a busy one pays nothing per request to wake it.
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
        // The thread that serves the lane; none while it waits for one of the reserve.
        std::atomic<const void*> owner{nullptr};
        // When the owner's handler began; the epoch while it runs none. Under lanesMutex_.
        Clock::time_point handling{};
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

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<std::size_t> nextLane_{0};
    const std::size_t threadCount_;

    std::mutex slotsMutex_;
    std::size_t freeSlots_;
    std::deque<Waiting> waiting_;

    std::mutex lanesMutex_;
    std::condition_variable laneWithoutOwner_;
    std::condition_variable watchWake_;
    // Under lanesMutex_: handlers started so far, and whether the watcher sleeps until the next.
    std::uint64_t handlersStarted_ = 0;
    bool watcherIdle_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread watcher_;
};

}  // namespace gw::services
