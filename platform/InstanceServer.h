// The owner's side of the single-instance socket: one worker thread accepts connections from this
// user only, reads one bounded frame from each within a deadline, hands it to the frame handler
// and writes the handler's one-byte reply. A few connections are read at once; more wait in the
// kernel's queue. Nothing here touches application state: the handler decides what to do.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "platform/InstanceFrame.h"

namespace gw {

class InstanceServer {
public:
    struct Limits {
        std::size_t maxConnections = 8;
        std::chrono::milliseconds readDeadline{2000};
    };

    enum class Drop {
        foreignPeer,     // another user connected; closed without reading
        oversized,       // the header announced more than the frame bound (or was not a frame header)
        malformed,       // the frame did not decode; answered refused
        otherApp,        // a frame for another application ID; answered refused
        timedOut,        // the whole frame did not arrive before the deadline
        truncated,       // the sender closed before the whole frame arrived
    };

    // Both handlers run on the worker thread.
    using FrameHandler = std::function<InstanceFrame::Reply(InstanceFrame&&)>;
    using DropHandler = std::function<void(Drop)>;

    // Serves listenFD (a listening local stream socket, not owned) for appID until destroyed.
    InstanceServer(int listenFD, std::string appID, FrameHandler onFrame, DropHandler onDrop, Limits limits);
    InstanceServer(int listenFD, std::string appID, FrameHandler onFrame, DropHandler onDrop)
        : InstanceServer(listenFD, std::move(appID), std::move(onFrame), std::move(onDrop), Limits{}) {}
    ~InstanceServer();

    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

private:
    void run();

    int listenFD_;
    int wakeFD_;
    std::string appID_;
    FrameHandler onFrame_;
    DropHandler onDrop_;
    Limits limits_;
    std::thread worker_;
};

}  // namespace gw
