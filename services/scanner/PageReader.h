// The reading of a visited page once it has settled: its main frame first, then every other
// frame, each in an isolated world of its own so the page's own overrides of the DOM's functions
// cannot answer for it. Frames of the page's own process come from its frame tree, those of other
// sites each from its own target's; past the frame cap, or past the time frames are read in, they
// are counted unread, and the trees of frames past the cap are never asked for (a page of hundreds
// of frames costs no more than its cap). Forms in frames are the page's, each with its own action;
// the texts and fields of frames follow the main frame's. Shadow roots a frame's page closed are
// handed to the reader's world from the browser's own view of the frame's nodes, behind the hosts
// the reading names, and the frame is read again with them.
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

    // session: the page target's. Fills in what the observation says of the page: its title,
    // language, text, fields, forms and controls; false when the frame could not be read.
    // world: the reader's world made in the frame's document ahead of time, when there is one
    // (a page's busy processes can make the making of a world slow once its frames run).
    bool readMain(const std::string& session, const std::string& mainFrame, BrowserObservation& seen,
                  const std::optional<nlohmann::json>& world = std::nullopt);
    // frameSessions: the sessions of the frames of other sites, attached to the visit, by frame id.
    // Adds the texts, fields and forms of the frames besides the main one, and says how many of
    // them went unread.
    void readFrames(const std::string& session, const std::string& mainFrame, const std::map<std::string, std::string>& frameSessions,
                    BrowserObservation& seen);

private:
    std::optional<nlohmann::json> call(const std::string& session, const std::string& method,
                                       const nlohmann::json& params = nlohmann::json::object());
    // The main frame gives the page's title and language. False when the frame could not be read.
    bool readFrame(const std::string& session, const std::string& frame, bool main, BrowserObservation& seen,
                   const std::optional<nlohmann::json>& made = std::nullopt);

    bool openClosedRoots(const std::string& session, const nlohmann::json& context);

    DevToolsPipe& pipe_;
    const Clock::time_point deadline_;
    const int maxFrames_;
};

}  // namespace gw::scanner
