// What a visited page's own controls would put on the clipboard. A paste-and-run page often
// copies its command only when the visitor presses its "verify you are human" button, and shows
// the command nowhere. Once the page has been read and its screenshot taken, the shown controls
// of its main frame that neither submit a form nor lead to another address are pressed from a
// world of the cell's own, and the page's hooks tell what the presses try to copy.
//
// Pressed rather than read from the handlers: a handler is as often added from code, built at run
// time or obfuscated as written in the markup, and the copied text is often put together only as
// it runs; a press runs the page's own code as a visitor's would and sees the text it ends with.
// It is safe because nothing a press starts goes out: from the end of the watch no paused request
// is let through, so a form a handler submits, a navigation, or a fetch of what a form names is
// held in the browser until the visit ends; and before the presses the page's network is taken
// offline, which refuses WebSockets too. Nothing is pressed on a page without such controls.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"

namespace gw::scanner {

class PageClicks {
public:
    using Clock = std::chrono::steady_clock;

    // No answer is waited for past the deadline, nor for long whatever it is.
    PageClicks(DevToolsPipe& pipe, Clock::time_point deadline, std::string bindingName);

    // Presses the controls of the frame of `session` and fills in what the observation says of them.
    void press(const std::string& session, const std::string& frame, BrowserObservation& seen);

private:
    std::optional<nlohmann::json> call(const std::string& session, const std::string& method, const nlohmann::json& params);

    DevToolsPipe& pipe_;
    const Clock::time_point deadline_;
    const std::string bindingName_;
};

}  // namespace gw::scanner
