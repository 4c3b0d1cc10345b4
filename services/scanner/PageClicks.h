// What a visited page's own controls would put on the clipboard. A paste-and-run page often
// copies its command only when the visitor presses its "verify you are human" button, and shows
// the command nowhere; the button is as often in a frame (of the page's site or another) as in the
// page itself. Once the page has been read and its screenshot taken, the shown controls of every
// frame that neither submit a form nor lead to another address are pressed, and the page's hooks
// tell what the presses copy.
//
// Pressed rather than read from the handlers: a handler is as often added from code, built at run
// time or obfuscated as written in the markup, and the copied text is often put together only as
// it runs; a press runs the page's own code as a visitor's would and sees the text it ends with.
// A press is real input: the mouse is moved to the control's place on the page and pressed there
// (the browser's Input domain), so the page gets trusted events with the user's activation, its
// copy command fires its copy listeners, and a control in a frame of another site is reached
// through the page as a visitor's pointer would reach it. Each frame's controls are found and
// brought into view from a world of the cell's own; their boxes are mapped to the page through
// the frames that hold them.
//
// It is safe because nothing a press starts goes out: the visit's broker is shut as the watch
// ends, so no connection or request of the cell, whatever in it makes one, reaches a server; and
// no paused request is let through after the watch either. Nothing is pressed on a page without
// such controls.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"

namespace gw::scanner {

class PageClicks {
public:
    using Clock = std::chrono::steady_clock;

    // No answer is waited for past the deadline, nor for long whatever it is. Besides the main
    // frame, at most maxFrames frames are pressed in.
    PageClicks(DevToolsPipe& pipe, Clock::time_point deadline, std::string bindingName, int maxFrames);

    // Presses the controls of the page whose main frame is in `session` (frames of other sites in
    // theirs, frameSessions: frame → session) and fills in what the observation says of them.
    void press(const std::string& session, const std::map<std::string, std::string>& frameSessions, BrowserObservation& seen);

private:
    struct Frame {
        std::string session;
        std::string id;
        std::string parent;  // of a frame whose session holds the frame of its parent, empty
    };
    using Point = std::pair<double, double>;

    std::optional<nlohmann::json> call(const std::string& session, const std::string& method, const nlohmann::json& params);
    // Every frame of the page, its main frame first, in up to maxFrames_ + 1 frames.
    std::vector<Frame> frames(const std::string& session, const std::map<std::string, std::string>& frameSessions);
    // Presses up to 16 controls in rounds; answers the page's visible text after.
    std::string pressAll(const std::string& session, const std::map<std::string, std::string>& frameSessions);
    // Presses the index-th control the frame's world found last, at its place on the page.
    bool pressOne(const Frame& frame, const nlohmann::json& world, int index);
    // Where the top left corner of the session's own frames (its root's view) is on the page.
    std::optional<Point> placeOf(const std::string& session, int depth = 0);
    bool click(Point at);

    DevToolsPipe& pipe_;
    const Clock::time_point deadline_;
    const std::string bindingName_;
    const int maxFrames_;
    std::string pageSession_;
    std::map<std::string, std::string> sessionOfFrame_;
    std::map<std::string, Frame> rootOfSession_;
    std::map<std::string, nlohmann::json> worlds_;  // by frame
    Point viewport_{0, 0};
};

}  // namespace gw::scanner
