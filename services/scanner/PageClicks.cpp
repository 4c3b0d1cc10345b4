#include "services/scanner/PageClicks.h"

#include <algorithm>
#include <future>

#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageDialogs.h"
#include "services/scanner/ReadingScripts.h"

namespace gw::scanner {

namespace {

using nlohmann::json;

// The presses take a second or so: their pauses and what the page does. One that hangs (a loop in
// a handler) costs no more than this, and never the visit's time limit: they end a moment before.
constexpr auto pressingBound = std::chrono::seconds(5);
constexpr auto pressingMargin = std::chrono::milliseconds(500);

}  // namespace

PageClicks::PageClicks(DevToolsPipe& pipe, Clock::time_point deadline, std::string bindingName)
    : pipe_(pipe), deadline_(std::min(deadline - pressingMargin, Clock::now() + pressingBound)), bindingName_(std::move(bindingName)) {}

std::optional<json> PageClicks::call(const std::string& session, const std::string& method, const json& params) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left <= std::chrono::milliseconds(0))
        return std::nullopt;
    return pipe_.call(method, params, session, left);
}

void PageClicks::press(const std::string& session, const std::string& frame, BrowserObservation& seen) {
    const auto dismiss = [&](const DevToolsEvent& event) { return dismissDialog(pipe_, event); };
    // What the page told before the presses is none of theirs; the requests among it stay held.
    while (auto event = pipe_.nextEvent(std::chrono::milliseconds(0)))
        dismiss(*event);
    // A WebSocket is no request the visit pauses: from here the page's network is off in the
    // browser itself, and nothing is pressed when that could not be had.
    if (!call(session, "Network.emulateNetworkConditions", {{"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}}))
        return;
    auto world = call(session, "Page.createIsolatedWorld", {{"frameId", frame}, {"worldName", "controls"}});
    if (!world || !world->is_object() || !world->contains("executionContextId"))
        return;
    // The presses run while their events are read: a dialog a handler opens (an alert, a
    // confirmation, a page asking not to be left) holds the page until it is answered, and is
    // dismissed at once.
    const json pressingCall = {{"expression", controlPressingScript()},
                               {"contextId", (*world)["executionContextId"]},
                               {"awaitPromise", true},
                               {"returnByValue", true}};
    auto pressing = std::async(std::launch::async, [&] { return call(session, "Runtime.evaluate", pressingCall); });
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
    const auto result = pressing.get();
    // The page's hooks told each copy as it was tried, before the presses' answer came.
    while (auto event = pipe_.nextEvent(std::chrono::milliseconds(0)))
        take(*event);
    if (!result)
        return;
    const json& outcome = result->contains("result") ? (*result)["result"] : json();
    const json value = outcome.is_object() && outcome.contains("value") ? outcome["value"] : json();
    seen.textAfterPresses = stringOf(value, "text").substr(0, 65536);
}

}  // namespace gw::scanner
