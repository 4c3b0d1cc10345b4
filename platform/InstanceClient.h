// The sending side of the single-instance socket: connects, checks that the listener is this user,
// sends one frame and waits for its one-byte reply, retrying while the owner is still starting.
// Standard library only (the launcher compiles this file).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace gw {

class InstanceClient {
public:
    enum class Result {
        delivered,  // the owner accepted the frame
        refused,    // the owner refused it as malformed or for another application
        busy,       // the owner has too many events waiting
        wrongPeer,  // the listening socket belongs to another user; nothing was sent
        noAnswer,   // nobody accepted and answered before the deadline
        abandoned,  // betweenAttempts asked to stop (the caller became the owner)
    };

    // betweenAttempts runs after each attempt that found nobody (no socket, refused, closed without
    // a reply); returning true stops with abandoned.
    static Result send(const std::string& socketPath, std::string_view frame,
                       std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& betweenAttempts = {});
};

}  // namespace gw
