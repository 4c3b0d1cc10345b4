#include "services/scanner/PageClicks.h"

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageDialogs.h"
#include "services/scanner/ReadingScripts.h"

namespace gw::scanner {

namespace {

using nlohmann::json;

// The numbers of an array of at least `count` numbers (a quad's eight).
std::optional<std::vector<double>> numbersIn(const json& array, std::size_t count) {
    if (!array.is_array() || array.size() < count)
        return std::nullopt;
    std::vector<double> numbers;
    for (const json& number : array) {
        if (!number.is_number())
            return std::nullopt;
        numbers.push_back(number.get<double>());
    }
    return numbers;
}

// The presses take a second or so: their pauses and what the page does. One that hangs (a loop in
// a handler) costs no more than this, and never the visit's time limit: they end a moment before.
constexpr auto pressingBound = std::chrono::seconds(5);
constexpr auto pressingMargin = std::chrono::milliseconds(500);
// At most this many controls in all, in up to this many rounds (for controls a press reveals), and
// a moment after each round for what its presses start (a copy after a short show of checking, a
// dialog of steps).
constexpr int maxPresses = 16;
constexpr int maxRounds = 3;
constexpr auto roundPause = std::chrono::milliseconds(300);
// Frames within frames of other sites, each in a process of its own, nest no deeper than this.
constexpr int maxNesting = 8;

constexpr const char* visibleText = R"JS(String(document.body ? document.body.innerText || "" : ""))JS";

}  // namespace

PageClicks::PageClicks(DevToolsPipe& pipe, Clock::time_point deadline, std::string bindingName, int maxFrames)
    : pipe_(pipe), deadline_(std::min(deadline - pressingMargin, Clock::now() + pressingBound)), bindingName_(std::move(bindingName)),
      maxFrames_(std::max(maxFrames, 0)) {}

std::optional<json> PageClicks::call(const std::string& session, const std::string& method, const json& params) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left <= std::chrono::milliseconds(0))
        return std::nullopt;
    return pipe_.call(method, params, session, left);
}

void PageClicks::press(const std::string& session, const std::map<std::string, std::string>& frameSessions, BrowserObservation& seen) {
    // A dialog holds its frame until it is answered, and a navigation (a form a handler submits, an
    // address it goes to) holds every question the visit asks of its frame until it ends: the one
    // is dismissed and the other refused at once. Any other request stays held.
    const auto dismiss = [&](const DevToolsEvent& event) {
        if (dismissDialog(pipe_, event))
            return true;
        if (event.method == "Fetch.requestPaused" && stringOf(event.params, "resourceType") == "Document" &&
            !event.params.contains("responseStatusCode") && !event.params.contains("responseErrorReason")) {
            pipe_.send("Fetch.failRequest", {{"requestId", stringOf(event.params, "requestId")}, {"errorReason", "Aborted"}}, event.sessionId);
            return true;
        }
        return false;
    };
    // What the page told before the presses is none of theirs.
    while (auto event = pipe_.nextEvent(std::chrono::milliseconds(0)))
        dismiss(*event);
    // The presses go on while their events are read: a dialog a handler opens (an alert, a
    // confirmation, a page asking not to be left), in any frame, holds the press until it is
    // answered, and a navigation it starts holds the next.
    auto pressing = std::async(std::launch::async, [&] { return pressAll(session, frameSessions); });
    const auto take = [&](const DevToolsEvent& event) {
        if (!dismiss(event) && event.method == "Runtime.bindingCalled" && stringOf(event.params, "name") == bindingName_) {
            const json told = json::parse(stringOf(event.params, "payload"), nullptr, false);
            if (stringOf(told, "code") == "clipboard_write" && seen.copiedOnPress.size() < 8)
                seen.copiedOnPress.push_back(stringOf(told, "detail"));
        }
    };
    while (pressing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (auto event = pipe_.nextEvent(std::chrono::milliseconds(20)))
            take(*event);
    seen.textAfterPresses = pressing.get();
    // The page's hooks told each copy as it was made, before the last press's answer came.
    while (auto event = pipe_.nextEvent(std::chrono::milliseconds(0)))
        take(*event);
}

std::vector<PageClicks::Frame> PageClicks::frames(const std::string& session, const std::map<std::string, std::string>& frameSessions) {
    std::vector<Frame> all;
    sessionOfFrame_.clear();
    rootOfSession_.clear();
    std::vector<std::string> sessions = {session};
    for (const auto& [frame, owner] : frameSessions)
        if (std::find(sessions.begin(), sessions.end(), owner) == sessions.end())
            sessions.push_back(owner);
    const auto walk = [&](const auto& self, const std::string& owner, const json& node, int depth) -> void {
        if (!node.is_object() || !node.contains("frame") || all.size() > static_cast<std::size_t>(maxFrames_) || depth > 64)
            return;
        const json& frame = node["frame"];
        Frame found{owner, stringOf(frame, "id"), stringOf(frame, "parentId")};
        if (found.id.empty() || sessionOfFrame_.count(found.id))
            return;
        sessionOfFrame_[found.id] = owner;
        if (!rootOfSession_.count(owner))
            rootOfSession_[owner] = found;
        all.push_back(std::move(found));
        if (node.contains("childFrames") && node["childFrames"].is_array())
            for (const json& child : node["childFrames"])
                self(self, owner, child, depth + 1);
    };
    for (const std::string& owner : sessions) {
        if (all.size() > static_cast<std::size_t>(maxFrames_))
            break;
        if (const auto tree = call(owner, "Page.getFrameTree", json::object()); tree && tree->is_object() && tree->contains("frameTree"))
            walk(walk, owner, (*tree)["frameTree"], 0);
    }
    return all;
}

std::string PageClicks::pressAll(const std::string& session, const std::map<std::string, std::string>& frameSessions) {
    pageSession_ = session;
    if (const auto metrics = call(session, "Page.getLayoutMetrics", json::object()); metrics && metrics->is_object()) {
        const json& view = metrics->contains("cssLayoutViewport") ? (*metrics)["cssLayoutViewport"] : json();
        if (view.is_object() && view.contains("clientWidth") && view["clientWidth"].is_number() && view.contains("clientHeight") &&
            view["clientHeight"].is_number())
            viewport_ = {view["clientWidth"].get<double>(), view["clientHeight"].get<double>()};
    }
    const auto worldOf = [&](const Frame& frame) -> std::optional<json> {
        if (const auto known = worlds_.find(frame.id); known != worlds_.end())
            return known->second;
        auto world = call(frame.session, "Page.createIsolatedWorld", {{"frameId", frame.id}, {"worldName", "controls"}});
        if (!world || !world->is_object() || !world->contains("executionContextId"))
            return std::nullopt;
        return worlds_[frame.id] = (*world)["executionContextId"];
    };
    int pressed = 0;
    for (int round = 0; round < maxRounds && pressed < maxPresses && Clock::now() < deadline_; ++round) {
        bool foundAny = false;
        for (const Frame& frame : frames(session, frameSessions)) {
            if (pressed >= maxPresses)
                break;
            const auto world = worldOf(frame);
            if (!world)
                continue;
            const auto found = call(frame.session, "Runtime.callFunctionOn",
                                    {{"functionDeclaration", controlFindingScript()},
                                     {"executionContextId", *world},
                                     {"arguments", json::array({{{"value", maxPresses - pressed}}})},
                                     {"returnByValue", true}});
            const json& value = found && found->contains("result") ? (*found)["result"] : json();
            const int count = value.is_object() && value.contains("value") && value["value"].is_number_integer()
                                  ? std::clamp(value["value"].get<int>(), 0, maxPresses - pressed)
                                  : 0;
            if (!value.is_object())
                worlds_.erase(frame.id);  // the frame's world went with its document
            foundAny = foundAny || count > 0;
            for (int i = 0; i < count; ++i)
                if (pressOne(frame, *world, i))
                    ++pressed;
        }
        if (!foundAny)
            break;
        std::this_thread::sleep_until(std::min(Clock::now() + roundPause, deadline_));
    }
    // The page's text after the presses, its main frame's first: the steps a press shows, in a
    // frame or in the page.
    std::string text;
    for (const Frame& frame : frames(session, frameSessions)) {
        const auto world = worldOf(frame);
        const auto result = world ? call(frame.session, "Runtime.evaluate", {{"expression", visibleText}, {"contextId", *world}, {"returnByValue", true}})
                                  : std::nullopt;
        const json& outcome = result && result->contains("result") ? (*result)["result"] : json();
        const std::string shown = stringOf(outcome, "value");
        if (!shown.empty() && text.size() < 65536)
            text += (text.empty() ? "" : "\n") + shown.substr(0, 65536 - text.size());
    }
    for (const auto& [owner, root] : rootOfSession_)
        call(owner, "Runtime.releaseObjectGroup", {{"objectGroup", "presses"}});
    return text.substr(0, 65536);
}

bool PageClicks::pressOne(const Frame& frame, const json& world, int index) {
    const auto aimed = call(frame.session, "Runtime.callFunctionOn",
                            {{"functionDeclaration", controlAimingScript()},
                             {"executionContextId", world},
                             {"arguments", json::array({{{"value", index}}})},
                             {"objectGroup", "presses"}});
    const json& control = aimed && aimed->contains("result") ? (*aimed)["result"] : json();
    const std::string object = stringOf(control, "objectId");
    if (object.empty())
        return false;  // taken away, or leading away now
    // Its place in its frame's process (the view of that process's first frame), then that view's
    // place on the page; the middle of its first box is pressed.
    const auto quads = call(frame.session, "DOM.getContentQuads", {{"objectId", object}});
    const auto quad = quads && quads->contains("quads") && (*quads)["quads"].is_array() && !(*quads)["quads"].empty()
                          ? numbersIn((*quads)["quads"][0], 8)
                          : std::nullopt;
    const auto place = quad ? placeOf(frame.session) : std::nullopt;
    if (!place)
        return false;
    const Point at{place->first + ((*quad)[0] + (*quad)[2] + (*quad)[4] + (*quad)[6]) / 4,
                   place->second + ((*quad)[1] + (*quad)[3] + (*quad)[5] + (*quad)[7]) / 4};
    // Out of the page's view (within a frame scrolled away, say) no pointer reaches it.
    if (at.first < 0 || at.second < 0 || at.first >= viewport_.first || at.second >= viewport_.second)
        return false;
    return click(at);
}

std::optional<PageClicks::Point> PageClicks::placeOf(const std::string& session, int depth) {
    if (session == pageSession_)
        return Point{0, 0};
    const auto root = rootOfSession_.find(session);
    if (depth > maxNesting || root == rootOfSession_.end())
        return std::nullopt;
    // The frame of another site sits in its element in the frame of its parent, which the
    // parent's process places: its content box there is where its view begins.
    const auto parent = sessionOfFrame_.find(root->second.parent);
    if (parent == sessionOfFrame_.end() || parent->second == session)
        return std::nullopt;
    const auto owner = call(parent->second, "DOM.getFrameOwner", {{"frameId", root->second.id}});
    if (!owner || !owner->contains("backendNodeId"))
        return std::nullopt;
    const auto box = call(parent->second, "DOM.getBoxModel", {{"backendNodeId", (*owner)["backendNodeId"]}});
    const json& model = box && box->contains("model") ? (*box)["model"] : json();
    const auto content = model.is_object() && model.contains("content") ? numbersIn(model["content"], 8) : std::nullopt;
    const auto above = content ? placeOf(parent->second, depth + 1) : std::nullopt;
    if (!above)
        return std::nullopt;
    return Point{above->first + (*content)[0], above->second + (*content)[1]};
}

bool PageClicks::click(Point at) {
    const json place = {{"x", at.first}, {"y", at.second}};
    json moved = place, down = place, up = place;
    moved["type"] = "mouseMoved";
    down.update({{"type", "mousePressed"}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    up.update({{"type", "mouseReleased"}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
    return call(pageSession_, "Input.dispatchMouseEvent", moved) && call(pageSession_, "Input.dispatchMouseEvent", down) &&
           call(pageSession_, "Input.dispatchMouseEvent", up);
}

}  // namespace gw::scanner
