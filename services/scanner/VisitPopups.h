// The popups of one visit. The page's hooks refuse every window it opens and tell the address it
// asked for, resolved against the document's base address:
//   - a Blob or data: address is read as a download the page made would be, and is one when the
//     browser would have saved it rather than shown it;
//   - an http(s) address is asked for in a tab of the visit's own, its requests paused as the
//     page's are before it goes: a file it answers with is a download like any other, and a page
//     is refused before it shows. The tab is closed once its answer has come.
// A page that opens popup after popup does not spend the visit's time on them: 16 are read and
// 4 tabs opened at most, and past either the downloads' cap is said to be met.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"
#include "services/scanner/VisitDownloads.h"

namespace gw::scanner {

class VisitPopups {
public:
    using Clock = std::chrono::steady_clock;

    // pausing: the request patterns the page's own requests are paused by. No answer is waited for
    // past the deadline.
    VisitPopups(DevToolsPipe& pipe, Clock::time_point deadline, nlohmann::json pausing, BrowserObservation& seen,
                VisitDownloads& downloads);

    // A popup of the frame `frameId` in `session` (the frame whose hooks told of it) asked for `address`;
    // web: whether the address is an http(s) one.
    void open(const std::string& address, bool web, const std::string& session, const std::string& frameId);
    // Whether `session` is a popup tab's still open.
    bool holds(const std::string& session) const { return tabs_.count(session) != 0; }
    // Whether a popup tab's answer is still awaited.
    bool awaited() const { return !tabs_.empty(); }
    // A response of the popup tab of `session`, paused as `requestId`: a redirect goes on, a file
    // is a download, anything else is refused; then the tab is closed. True when it was a download.
    bool onResponse(const nlohmann::json& p, const std::string& session, const std::string& requestId, const std::string& type,
                    const std::string& url);

private:
    void openTab(const std::string& address);
    void close(const std::string& session);

    DevToolsPipe& pipe_;
    const Clock::time_point deadline_;
    const nlohmann::json pausing_;
    BrowserObservation& seen_;
    VisitDownloads& downloads_;
    int reads_ = 0;                           // blob: and data: popups read, pages or files
    std::map<std::string, std::string> tabs_;  // session → target of an http(s) popup still open
    int tabsOpened_ = 0;
};

}  // namespace gw::scanner
