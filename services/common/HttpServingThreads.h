// The threads that serve an HttpService's connections and run its handlers, from one io_context.
//
// A few threads (`base`) run it always; a request's handler runs on the thread that read the
// request, with no hand-over. At most `handlers` handlers run at once: beyond them, requests wait
// in order, and each handler that ends passes its slot to the first of them, on that request's own
// connection. A handler that waits (for the store, say) holds its thread, so once a handler has run
// for longer than `waitingAfter`, a thread of the reserve joins in for it, and leaves once it ends:
// `base` threads are always free for the connections themselves (handshakes, reading, writing,
// deadlines) however many handlers wait, while a service whose handlers are quick keeps only a few
// threads busy (each more thread on the io_context costs every request a wake-up). The watcher that
// counts the waiting handlers looks every `waitingAfter` while a handler runs, and sleeps while
// none does: an idle service wakes no thread for it.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gw::services {

class HttpServingThreads {
public:
    static constexpr std::chrono::milliseconds waitingAfter{5};

    HttpServingThreads(boost::asio::io_context& context, std::size_t base, std::size_t handlers);
    ~HttpServingThreads();
    HttpServingThreads(const HttpServingThreads&) = delete;
    HttpServingThreads& operator=(const HttpServingThreads&) = delete;

    void start();
    // Runs `work` now, on this thread, when a handler slot is free; otherwise later, on
    // `connection`'s executor, when one is.
    void runHandler(std::function<void()> work, const boost::asio::any_io_executor& connection);
    // Once the io_context has stopped: ends the threads.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        std::function<void()> work;
        boost::asio::any_io_executor connection;
    };

    struct Handlers {
        std::size_t running = 0;
        std::size_t waiting = 0;  // running for `waitingAfter` or longer
    };
    void giveBack(std::size_t slot);
    void taken();
    Handlers handlers();
    void serve();
    void watch();

    boost::asio::io_context& context_;
    const std::size_t base_;

    std::mutex slotsMutex_;
    std::vector<Clock::time_point> started_;  // by slot; the epoch for a slot not in use
    std::vector<std::size_t> free_;
    std::deque<Waiting> waiting_;

    std::mutex threadsMutex_;
    std::condition_variable parked_;
    std::condition_variable watchWake_;
    std::atomic<std::size_t> running_{0};  // threads on the io_context
    std::atomic<std::size_t> wanted_;
    std::atomic<bool> watcherIdle_{false};  // the watcher sleeps until a handler starts
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread watcher_;
};

}  // namespace gw::services
