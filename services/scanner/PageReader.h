// The reading of a visited page once it has settled: every frame, the main frame first, each in an
// isolated world of its own so the page's own overrides of the DOM's functions cannot answer for
// it. Frames of the page's own process come from its frame tree, those of other sites each from
// its own target's; past the frame cap they are counted unread. Forms in frames are the page's,
// each with its own action; the texts and fields of frames follow the main frame's.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"

namespace gw::scanner {

class PageReader {
public:
    using Clock = std::chrono::steady_clock;

    // maxFrames: frames read besides the main frame. No answer is waited for past the deadline.
    PageReader(DevToolsPipe& pipe, Clock::time_point deadline, int maxFrames);

    // session: the page target's; frameSessions: the sessions of the frames of other sites,
    // attached to the visit, by frame id. Fills in what the observation says of the page.
    void read(const std::string& session, const std::string& mainFrame, const std::map<std::string, std::string>& frameSessions,
              BrowserObservation& seen);

private:
    std::optional<nlohmann::json> call(const std::string& session, const std::string& method,
                                       const nlohmann::json& params = nlohmann::json::object());
    // The main frame gives the page's title and language. False when the frame could not be read.
    bool readFrame(const std::string& session, const std::string& frame, bool main, BrowserObservation& seen);

    DevToolsPipe& pipe_;
    const Clock::time_point deadline_;
    const int maxFrames_;
};

}  // namespace gw::scanner
