#include "services/scanner/PageReader.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/ReadingScripts.h"

namespace gw::scanner {

namespace {

using nlohmann::json;

}  // namespace

PageReader::PageReader(DevToolsPipe& pipe, Clock::time_point deadline, int maxFrames)
    : pipe_(pipe), deadline_(deadline), maxFrames_(maxFrames) {}

std::optional<json> PageReader::call(const std::string& session, const std::string& method, const json& params) {
    const auto left = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()));
    return pipe_.call(method, params, session, left);
}

bool PageReader::readMain(const std::string& session, const std::string& mainFrame, BrowserObservation& seen,
                          const std::optional<json>& world) {
    // A world made for a document the frame has since left reads nothing: one is made now.
    return (world && readFrame(session, mainFrame, true, seen, world)) || readFrame(session, mainFrame, true, seen);
}

void PageReader::readFrames(const std::string& session, const std::string& mainFrame,
                            const std::map<std::string, std::string>& frameSessions, BrowserObservation& seen) {
    std::vector<std::pair<std::string, std::string>> frames;  // session, frame id
    std::set<std::string> found;
    const std::function<void(const std::string&, const json&)> walk = [&](const std::string& owner, const json& node) {
        const std::string id = stringOf(objectOf(node, "frame"), "id");
        const auto elsewhere = frameSessions.find(id);
        const bool own = elsewhere == frameSessions.end() || elsewhere->second == owner;
        if (!id.empty() && own && found.insert(id).second)
            frames.emplace_back(owner, id);
        if (node.contains("childFrames") && node["childFrames"].is_array())
            for (const json& child : node["childFrames"])
                walk(owner, child);
    };
    // A tree that cannot be had (one past the pipe's bound, made of huge frame addresses) hides
    // the frames of the page's own process: the report says frames went unread.
    bool treesRead = true;
    if (auto tree = call(session, "Page.getFrameTree"))
        walk(session, objectOf(*tree, "frameTree"));
    else
        treesRead = false;
    found.insert(mainFrame);
    // The main frame was read first; what follows are the frames besides it.
    frames.erase(std::remove_if(frames.begin(), frames.end(), [&](const auto& frame) { return frame.second == mainFrame; }), frames.end());
    // The trees of the frames of other sites are asked for only while frames within the cap are
    // still to be found: past it each is counted, and unread, without a question to its process.
    for (const auto& [frame, owner] : frameSessions) {
        if (owner == session || found.count(frame))
            continue;
        std::optional<json> tree;
        if (frames.size() <= static_cast<std::size_t>(maxFrames_) && Clock::now() < deadline_)
            tree = call(owner, "Page.getFrameTree");
        if (tree)
            walk(owner, objectOf(*tree, "frameTree"));
        else if (found.insert(frame).second)
            frames.emplace_back(owner, frame);  // counted, and its read fails with its target, or past the cap
    }
    seen.frameCount = static_cast<int>(frames.size());
    if (!treesRead && Clock::now() < deadline_) {
        seen.frameCapMet = true;
        ++seen.framesUnread;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i >= static_cast<std::size_t>(maxFrames_)) {
            seen.frameCapMet = true;
            ++seen.framesUnread;
        } else if (Clock::now() >= deadline_ || !readFrame(frames[i].first, frames[i].second, false, seen)) {
            ++seen.framesUnread;  // gone before it was read, or past the time frames are read in
        }
    }
}

bool PageReader::readFrame(const std::string& session, const std::string& frame, bool main, BrowserObservation& seen,
                           const std::optional<json>& made) {
    auto world = made ? made : call(session, "Page.createIsolatedWorld", {{"frameId", frame}, {"worldName", "reader"}});
    if (!world || !world->is_object() || !world->contains("executionContextId"))
        return false;
    const json context = (*world)["executionContextId"];
    const auto read = [&]() -> json {
        auto result = call(session, "Runtime.evaluate", {{"expression", pageReadingScript()}, {"contextId", context}, {"returnByValue", true}});
        const json& outcome = result ? objectOf(*result, "result") : json();
        return outcome.is_object() && outcome.contains("value") ? outcome["value"] : json();
    };
    json value = read();
    if (!value.is_object())
        return false;
    // Shadow roots the page closed are read as the page: behind the hosts the reading names, a few
    // rounds deep (a closed root may hold hosts of its own).
    for (int round = 0; round < 3 && value.contains("hosts") && value["hosts"].is_number_integer() && value["hosts"].get<int>() > 0 &&
                        openClosedRoots(session, context);
         ++round) {
        json again = read();
        if (!again.is_object())
            break;
        value = std::move(again);
    }
    const std::string text = stringOf(value, "text");
    if (main) {
        seen.pageExtracted = true;
        seen.title = stringOf(value, "title");
        seen.language = stringOf(value, "language");
        seen.visibleText = text;
    } else if (!text.empty() && seen.visibleText.size() < 65536) {
        seen.visibleText += "\n" + text.substr(0, 65536 - seen.visibleText.size());
    }
    // Whether any frame has a control to press: a lure's button is as often in a frame as in the page.
    if (value.contains("controls") && value["controls"].is_number_integer() && value["controls"].get<int>() > 0)
        seen.controlsToPress = 1;
    if (value.contains("fields") && value["fields"].is_array())
        for (const json& field : value["fields"])
            if (field.is_string() && seen.fieldTexts.size() < 32)
                seen.fieldTexts.push_back(field.get<std::string>().substr(0, 4096));
    if (value.contains("forms") && value["forms"].is_array())
        for (const json& form : value["forms"]) {
            if (seen.forms.size() >= 64)
                break;
            FormRecord record;
            record.actionURL = stringOf(form, "action");
            record.method = stringOf(form, "method");
            if (form.is_object() && form.contains("kinds") && form["kinds"].is_array())
                for (const json& kind : form["kinds"])
                    if (kind.is_string())
                        record.fieldKinds.push_back(kind.get<std::string>());
            seen.forms.push_back(std::move(record));
        }
    return true;
}

// Hands the reader's world the closed shadow roots of the possible hosts its reading named
// (`possibleHosts`), by host (`closedRoots`); whether it found any.
bool PageReader::openClosedRoots(const std::string& session, const json& context) {
    const auto hosts = call(session, "Runtime.evaluate", {{"expression", "globalThis.possibleHosts"}, {"contextId", context}});
    const std::string list = hosts ? stringOf(objectOf(*hosts, "result"), "objectId") : std::string();
    if (list.empty())
        return false;
    bool opened = false;
    if (const auto entries = call(session, "Runtime.getProperties", {{"objectId", list}, {"ownProperties", true}});
        entries && entries->contains("result") && (*entries)["result"].is_array())
        for (const json& entry : (*entries)["result"]) {
            const std::string host = stringOf(objectOf(entry, "value"), "objectId");
            if (host.empty() || stringOf(objectOf(entry, "value"), "subtype") != "node")
                continue;
            const auto described = call(session, "DOM.describeNode", {{"objectId", host}, {"depth", 0}, {"pierce", true}});
            const json& roots = described ? objectOf(*described, "node") : json();
            if (!roots.is_object() || !roots.contains("shadowRoots") || !roots["shadowRoots"].is_array())
                continue;
            for (const json& root : roots["shadowRoots"]) {
                if (stringOf(root, "shadowRootType") != "closed" || !root.contains("backendNodeId"))
                    continue;
                const auto resolved = call(session, "DOM.resolveNode", {{"backendNodeId", root["backendNodeId"]}, {"executionContextId", context}});
                const std::string object = resolved ? stringOf(objectOf(*resolved, "object"), "objectId") : std::string();
                if (object.empty())
                    continue;
                opened = call(session, "Runtime.callFunctionOn",
                              {{"objectId", host},
                               {"functionDeclaration", "function (root) { (globalThis.closedRoots ||= new Map()).set(this, root); }"},
                               {"arguments", json::array({{{"objectId", object}}})}}).has_value() || opened;
            }
        }
    call(session, "Runtime.releaseObject", {{"objectId", list}});
    return opened;
}

}  // namespace gw::scanner
