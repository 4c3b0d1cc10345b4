// Gives back to the system the memory a flood of connections left behind. The allocator keeps
// what freed connections held (their buffers, TLS state, parsers) in its arenas, scattered among
// what is still in use, and returns little of it by itself: after a flood has passed, a service
// would keep its peak size for good. So when the number of open connections has fallen to half of
// its highest since the last return (from a high enough count to matter), or to none, and has
// stayed down for `settle`, a thread of its own asks the allocator to release every free page
// (malloc_trim), off the threads that serve.
//
// The release holds each of the allocator's arenas while it gives that arena's pages back, and a
// thread that allocates from it waits meanwhile (some tenths of a second after a flood of
// thousands of TLS connections). A count that is back up once `settle` has passed is a flood still
// going on, whose connections take up the freed memory again: nothing is released then, so
// callers are held up once, after the flood, not at each ebb of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace gw::services {

class FloodMemory {
public:
    // A fall from fewer than `floodSize` connections is no flood. `release` gives the memory back
    // (malloc_trim by default; tests count the calls).
    explicit FloodMemory(std::size_t floodSize = 128, std::chrono::milliseconds settle = std::chrono::seconds(1),
                         std::function<void()> release = {});
    ~FloodMemory();
    FloodMemory(const FloodMemory&) = delete;
    FloodMemory& operator=(const FloodMemory&) = delete;

    // Starts its thread: with the service's, once the process has set its signals aside.
    void start();

    // The number of connections open now, after one opened or closed.
    void connectionsOpen(std::size_t open);

private:
    void run();

    const std::size_t floodSize_;
    const std::chrono::milliseconds settle_;
    const std::function<void()> release_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t highest_ = 0;  // since the last return
    std::size_t open_ = 0;
    // A fall waits out the settling time; the count it fell to.
    bool due_ = false;
    std::size_t fallenTo_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace gw::services
