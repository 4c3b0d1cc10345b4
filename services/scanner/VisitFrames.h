// The frames of other sites and the workers a visit attaches, made ready while the watch goes on. Each starts in a
// target of its own, waiting for the visit: its requests are paused as the page's are and the
// frames it holds are attached as its own was, its hooks are set when it is within the frame cap,
// and then it runs. A frame of another site waits for its process to start (seconds on a busy
// machine), and a page can keep that process busy for good: so each frame is made ready on a
// thread of its own, a few at a time, and the page's own requests, and every other frame's, are
// answered meanwhile. No question to a frame's process is waited for past the watch's end, and a
// frame not ready by then never runs.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "services/scanner/DevToolsPipe.h"

namespace gw::scanner {

class VisitFrames {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t readiedAtOnce = 4;

    struct Preparation {
        nlohmann::json pausing;    // Fetch.enable's patterns, the page's own
        nlohmann::json attaching;  // Target.setAutoAttach's, the page's own
        nlohmann::json network;    // Network.enable's, for a frame within the cap
        std::string bindingName;   // the binding the hooks report through
        std::string hooks;         // the hook script, run in every document of a frame within the cap
    };

    // watchEnd: the latest the watch ends.
    VisitFrames(DevToolsPipe& pipe, Clock::time_point watchEnd, Preparation preparation);
    // Waits for the frames being made ready: each ends by the watch's end.
    ~VisitFrames();
    VisitFrames(const VisitFrames&) = delete;
    VisitFrames& operator=(const VisitFrames&) = delete;

    // What waits in a session: a frame (hooked: within the frame cap), or a worker. A dedicated
    // worker's requests are paused in the session of the frame or worker that made it (its own has
    // no interception); any other worker's in its own.
    enum class Kind { frame, hookedFrame, dedicatedWorker, worker };

    // A frame or worker attached in `session`, waiting to run.
    void add(const std::string& session, Kind kind);
    // Starts making ready the frames waiting, while fewer than readiedAtOnce are under way.
    void step();
    // The watch is over: the frames not ready by now never run.
    void end();

private:
    void ready(const std::string& session, Kind kind) const;

    DevToolsPipe& pipe_;
    const Clock::time_point watchEnd_;
    const Preparation preparation_;
    struct Waiting {
        std::string session;
        Kind kind = Kind::frame;
    };
    std::deque<Waiting> waiting_;
    std::atomic<bool> over_{false};
    std::vector<std::future<void>> readying_;  // last: they end before anything they read goes
};

}  // namespace gw::scanner
