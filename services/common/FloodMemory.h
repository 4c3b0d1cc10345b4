// Gives back to the system the memory a flood of connections left behind. The allocator keeps
// what freed connections held (their buffers, TLS state, parsers) in its arenas, scattered among
// what is still in use, and returns little of it by itself: after a flood has passed, a service
// would keep its peak size for good. So when the number of open connections has fallen to half of
// its highest since the last return (from a high enough count to matter), or to none, a thread of
// its own asks the allocator to release every free page (malloc_trim), off the threads that serve.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace gw::services {

class FloodMemory {
public:
    // A fall from fewer than `floodSize` connections is no flood.
    explicit FloodMemory(std::size_t floodSize = 128);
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
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t highest_ = 0;  // since the last return
    bool due_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace gw::services
