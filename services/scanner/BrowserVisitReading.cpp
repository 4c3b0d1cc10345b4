// The reading of a visited page once its watch has ended (see BrowserVisit): its main frame and its
// screenshot, its other frames, and the early reading that stands in for them when the page's
// process is too busy to answer in time.
#include "services/scanner/BrowserVisit.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "protocol/Base64.h"
#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageReader.h"

namespace gw::scanner {

using nlohmann::json;

// The page itself is read and shot first, the two at once (a busy page's process is slow to
// answer either, and neither waits for the other), then its other frames while the screenshot
// may still be coming: however many they are, and however slow their processes, they cost the
// page neither. What the final reading could not have in time, the early one gives.
void BrowserVisit::readAndShootPage() {
    std::future<std::string> shot;
    try {
        shot = std::async(std::launch::async, [this] { return screenshot(deadline_); });
    } catch (const std::system_error&) {
        seen_.screenshotPNG = screenshot(deadline_);  // no thread to be had: one after the other
    }
    readPage();
    if (!seen_.pageExtracted)
        if (const EarlyRead* early = earlyRead(); early && early->page.pageExtracted)
            takePageOf(early->page);
    if (Clock::now() < deadline_)
        readFrames();
    else
        seen_.framesUnread = std::max(1, framesAttached_);  // none was looked at
    if (shot.valid())
        seen_.screenshotPNG = shot.get();
    if (seen_.screenshotPNG.empty())
        if (const EarlyRead* early = earlyRead())
            seen_.screenshotPNG = early->screenshot;
}

void BrowserVisit::readPage() {
    std::optional<json> world;
    if (readerWorld_.valid() && readerWorld_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        world = readerWorld_.get();
    PageReader(pipe_, deadline_, settings_.maxFrames).readMain(session_, mainFrame_, seen_, world);
}

// Read and shot as the final reading is, on threads of their own while the watch goes on, for
// no longer than half of the time kept for the final one. The screenshot and the reading each
// wait on the page's process; neither waits for the other.
void BrowserVisit::readEarly() {
    earlyAsked_ = true;
    const Clock::time_point by = readBy_ + (deadline_ - readBy_) / 2;
    const auto read = [this, by] {
        EarlyRead early;
        std::future<std::string> shot;
        try {
            shot = std::async(std::launch::async, [this, by] { return screenshot(by); });
        } catch (const std::system_error&) {
            early.screenshot = screenshot(by);
        }
        PageReader(pipe_, by, settings_.maxFrames).readMain(session_, mainFrame_, early.page);
        if (shot.valid())
            early.screenshot = shot.get();
        return early;
    };
    try {
        early_ = std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        // no thread to be had: the final reading is all there is
    }
}

const BrowserVisit::EarlyRead* BrowserVisit::earlyRead() {
    if (!earlyTaken_ && early_.valid())
        earlyTaken_ = early_.get();
    return earlyTaken_ ? &*earlyTaken_ : nullptr;
}

void BrowserVisit::takePageOf(const BrowserObservation& read) {
    seen_.pageExtracted = true;
    seen_.title = read.title;
    seen_.language = read.language;
    seen_.visibleText = read.visibleText;
    seen_.fieldTexts = read.fieldTexts;
    seen_.forms = read.forms;
    seen_.controlsToPress = read.controlsToPress;
}

// The reader's world is made in the page's document as it commits, on a thread of its own, before
// the frames the page goes on to make can keep its process busy; one still being made for an
// earlier document is left to end.
void BrowserVisit::makeReaderWorld() {
    if (readerWorld_.valid() && readerWorld_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    try {
        readerWorld_ = std::async(std::launch::async, [this] {
            return callIn(session_, "Page.createIsolatedWorld", {{"frameId", mainFrame_}, {"worldName", "reader"}});
        });
    } catch (const std::system_error&) {
        // no thread to be had: the world is made when the page is read
    }
}

// Frames are read for half of what is left: a frame whose process does not answer costs the
// visit no more, and the page's controls are still pressed.
void BrowserVisit::readFrames() {
    const auto now = Clock::now();
    const auto until = now + (deadline_ - now) / 2;
    PageReader(pipe_, until, settings_.maxFrames).readFrames(session_, mainFrame_, frameSessions_, seen_);
}

std::string BrowserVisit::screenshot(Clock::time_point by) const {
    const auto left = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()));
    if (auto shot = pipe_.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", false}}, session_, left))
        if (auto png = Base64::decodeStrict(stringOf(*shot, "data")))
            return std::move(*png);
    return {};
}

}  // namespace gw::scanner
