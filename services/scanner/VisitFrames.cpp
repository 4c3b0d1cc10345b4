#include "services/scanner/VisitFrames.h"

#include <algorithm>
#include <system_error>

namespace gw::scanner {

using nlohmann::json;

VisitFrames::VisitFrames(DevToolsPipe& pipe, Clock::time_point watchEnd, Preparation preparation)
    : pipe_(pipe), watchEnd_(watchEnd), preparation_(std::move(preparation)) {}

VisitFrames::~VisitFrames() {
    end();
    readying_.clear();
}

void VisitFrames::add(const std::string& session, Kind kind) {
    waiting_.push_back({session, kind});
    step();
}

void VisitFrames::step() {
    readying_.erase(std::remove_if(readying_.begin(), readying_.end(),
                                   [](const std::future<void>& frame) {
                                       return frame.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                   }),
                    readying_.end());
    while (!over_ && !waiting_.empty() && readying_.size() < readiedAtOnce) {
        const Waiting frame = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            readying_.push_back(std::async(std::launch::async, [this, frame] { ready(frame.session, frame.kind); }));
        } catch (const std::system_error&) {
            ready(frame.session, frame.kind);  // no thread to be had: made ready here
        }
    }
}

void VisitFrames::end() {
    over_ = true;
    waiting_.clear();
}

// A frame past the frame cap is not made ready to be read, but its requests are paused as the
// page's are all the same, and the frames (and workers) it holds wait for the visit as its own did.
void VisitFrames::ready(const std::string& session, Kind kind) const {
    const auto call = [&](const std::string& method, const json& params = json::object()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(watchEnd_ - Clock::now());
        return !over_ && left.count() > 0 && pipe_.call(method, params, session, left).has_value();
    };
    const bool held = kind == Kind::dedicatedWorker || call("Fetch.enable", preparation_.pausing);
    if (!held || !call("Target.setAutoAttach", preparation_.attaching))
        return;  // it went before it was held: it never runs
    if (kind == Kind::hookedFrame) {
        // Its page domain runs the hooks on its documents: without it they are never run there.
        call("Page.enable") && call("Network.enable", preparation_.network) && call("Runtime.enable") &&
            call("Runtime.addBinding", {{"name", preparation_.bindingName}}) &&
            call("Page.addScriptToEvaluateOnNewDocument", {{"source", preparation_.hooks}});
    }
    if (!over_)
        pipe_.send("Runtime.runIfWaitingForDebugger", json::object(), session);
}

}  // namespace gw::scanner
