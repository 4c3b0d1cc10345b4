#include "services/scanner/BrowserVisit.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <system_error>

#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageClicks.h"
#include "services/scanner/PageDialogs.h"
#include "services/scanner/PageDownloads.h"
#include "services/scanner/PageScripts.h"
#include "services/scanner/ScannerText.h"

namespace gw::scanner {

namespace {

using nlohmann::json;

// "scheme://host[:port]" of an http or https address, the port written only when it is not the
// scheme's own; nothing for other schemes.
std::optional<std::string> originOf(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    const std::string scheme = lowered(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    std::size_t end = url.find_first_of("/?#", schemeEnd + 3);
    std::string authority = url.substr(schemeEnd + 3, end == std::string::npos ? std::string::npos : end - schemeEnd - 3);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    return scheme + "://" + lowered(authority);
}

// The host (IPv6 without brackets) and port of an origin from originOf.
std::pair<std::string, int> hostAndPort(const std::string& origin) {
    const bool secure = origin.rfind("https://", 0) == 0;
    std::string authority = origin.substr(origin.find("://") + 3);
    int port = secure ? 443 : 80;
    std::string host = authority;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = std::atoi(authority.c_str() + close + 2);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = std::atoi(authority.c_str() + colon + 1);
    }
    return {host, port};
}

// Every request paused, before it goes and as its answer comes.
json pausedRequests() {
    return {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}, {{"urlPattern", "*"}, {"requestStage", "Response"}}})}};
}

// The Network domain's events without the copies of response bodies the browser would otherwise
// keep for the asking (up to hundreds of MB a page): the visit never asks, and reads what it
// reads of a body through Fetch.
json networkEvents() { return {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}; }

// Frames of other sites and workers are attached as they start, and wait for the visit before
// they run: frames and dedicated workers by the frame or worker that makes them, shared and
// service workers (which no frame owns) by the browser.
json frameAttaching() {
    return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true},
            {"filter", json::array({{{"type", "iframe"}}, {{"type", "worker"}}})}};
}

json workerAttaching() {
    return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true},
            {"filter", json::array({{{"type", "shared_worker"}}, {{"type", "service_worker"}}})}};
}

// Whether a request of this kind may still change what the page shows; the browser's own (its
// icon for the tab, say) and the page's reports and pings do not.
bool buildsThePage(const std::string& resourceType) {
    static const std::set<std::string> kinds = {"Document", "Stylesheet", "Image", "Media", "Font", "Script",
                                                "TextTrack", "XHR", "Fetch", "EventSource", "WebSocket"};
    return kinds.count(resourceType) != 0;
}

// How far ahead a timer the page sets may keep the visit watching it.
std::chrono::milliseconds watchHorizon(const BrowserCellSettings& settings) { return settings.settleTime + settings.settleCap; }

}  // namespace

std::set<std::string> BrowserVisit::events() {
    return {"Fetch.requestPaused", "Network.requestWillBeSent", "Network.responseReceived", "Page.frameNavigated",
            "Page.loadEventFired", "Page.frameRequestedNavigation", "Page.frameScheduledNavigation", "Network.loadingFailed",
            "Network.webSocketCreated", "Runtime.bindingCalled", "Inspector.targetCrashed", "Target.targetCrashed",
            "Target.attachedToTarget", "Target.detachedFromTarget",
            "Browser.downloadWillBegin", "Browser.downloadProgress", dialogEvent};
}

BrowserVisit::BrowserVisit(const BrowserCellSettings& settings, DevToolsPipe& pipe, Clock::time_point deadline, std::string bindingName,
                           const std::atomic<bool>& cancel, const BrowserCell::Announce& announce, const BrowserCell::Progress& progress,
                           const BrowserCell::ShutEgress& shutEgress)
    : settings_(settings), pipe_(pipe), deadline_(deadline), readBy_(deadline - (deadline - Clock::now()) / 4), bindingName_(std::move(bindingName)), cancel_(cancel),
      announce_(announce), progress_(progress), shutEgress_(shutEgress), downloads_(settings_, pipe_, readBy_, seen_),
      popups_(pipe_, deadline_, pausedRequests(), seen_, downloads_),
      frames_(pipe_, readBy_, {pausedRequests(), frameAttaching(), networkEvents(), bindingName_, behaviourHookScript(bindingName_, watchHorizon(settings_))}) {}

// A browser on a busy machine is slow, not broken: its start, and the page target it makes (a
// renderer process of its own), may each take many seconds. An answer may take whatever the visit
// has left; the visit's limit, and the cell's watchdog past it, bound them all.
std::optional<json> BrowserVisit::call(const std::string& method, const json& params, bool inSession) {
    return callIn(inSession ? session_ : std::string(), method, params);
}

std::optional<json> BrowserVisit::callIn(const std::string& session, const std::string& method, const json& params) {
    const auto left = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()));
    return pipe_.call(method, params, session, left);
}

bool BrowserVisit::send(const std::string& method, const json& params) { return pipe_.send(method, params, session_); }

bool BrowserVisit::answer(const std::string& method, const json& params) {
    return pipe_.send(method, params, replyTo_.empty() ? session_ : replyTo_);
}

BrowserObservation BrowserVisit::run(const std::string& address) {
    ready_ = prepare();
    // The visit's own address is announced before the browser is sent there: it connects there
    // ahead of its request the moment the navigation starts.
    if (const auto origin = originOf(address))
        announceOrigin(*origin);
    // The navigation's answer comes only once its requests have been let through, so it is not
    // waited for: its requests and outcome arrive as events like any other.
    if (ready_ && !send("Page.navigate", {{"url", address}}))
        seen_.navigationError = "navigation not started";
    if (ready_)
        watch();
    // Nothing of the cell goes out from here, whatever in it asks: the page is read and shot as it
    // stands, and what its presses set off reaches no server.
    if (shutEgress_)
        shutEgress_();
    const bool reading = ready_ && !seen_.crashed && !seen_.canceled && !pipe_.closed() && seen_.navigationCommittedAt;
    if (reading && Clock::now() < deadline_)
        readAndShootPage();
    // What its controls would copy, once the page has been read and shown as it settled.
    if (reading && seen_.controlsToPress > 0 && Clock::now() < deadline_)
        PageClicks(pipe_, deadline_, bindingName_, settings_.maxFrames).press(session_, frameSessions_, seen_);
    // A wait cut at the time limit may end a moment before it.
    if (!seen_.timedOut && !seen_.canceled && Clock::now() + std::chrono::milliseconds(100) >= deadline_)
        seen_.timedOut = true;
    if (seen_.launched && !ready_ && !seen_.timedOut && !seen_.canceled)
        seen_.crashed = true;  // the browser started but would not take the visit
    seen_.droppedEvents = pipe_.droppedKinds();
    return std::move(seen_);
}

bool BrowserVisit::prepare() {
    if (!call("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}}, false))
        return false;
    seen_.launched = true;
    // The visit is made in the blank tab the browser starts with, whose renderer the page then
    // takes; one is made when the browser has none.
    if (auto targets = call("Target.getTargets", json::object(), false); targets && targets->contains("targetInfos") &&
                                                                         (*targets)["targetInfos"].is_array())
        for (const json& target : (*targets)["targetInfos"])
            if (stringOf(target, "type") == "page" && stringOf(target, "url") == "about:blank") {
                mainFrame_ = stringOf(target, "targetId");  // a page target's main frame has its id
                break;
            }
    if (mainFrame_.empty())
        if (auto target = call("Target.createTarget", {{"url", "about:blank"}}, false))
            mainFrame_ = stringOf(*target, "targetId");
    if (!mainFrame_.empty()) {
        if (auto attached = call("Target.attachToTarget", {{"targetId", mainFrame_}, {"flatten", true}}, false))
            session_ = stringOf(*attached, "sessionId");
    }
    return !session_.empty() && call("Page.enable") && call("Network.enable", networkEvents()) && call("Runtime.enable") &&
           call("Runtime.addBinding", {{"name", bindingName_}}) &&
           call("Page.addScriptToEvaluateOnNewDocument", {{"source", behaviourHookScript(bindingName_, watchHorizon(settings_))}}) &&
           call("Fetch.enable", pausedRequests()) && call("Target.setAutoAttach", frameAttaching()) &&
           call("Target.setAutoAttach", workerAttaching(), false);
}

void BrowserVisit::watch() {
    const auto now = Clock::now();
    earlyReadAt_ = now + (readBy_ - now) / 2;
    watchFor();
    frames_.end();
}

void BrowserVisit::watchFor() {
    while (seen_.navigationError.empty()) {
        frames_.step();
        if (!earlyAsked_ && seen_.navigationCommittedAt && Clock::now() >= earlyReadAt_)
            readEarly();
        if (cancel_) {
            seen_.canceled = true;
            return;
        }
        if (Clock::now() >= readBy_) {
            seen_.timedOut = true;  // the page is read as it stands, still loading or changing
            return;
        }
        if (settleUntil_ && Clock::now() >= *settleUntil_ && settled())
            return;
        if (pipe_.closed()) {
            seen_.crashed = true;
            return;
        }
        auto event = pipe_.nextEvent(std::chrono::milliseconds(50));
        if (!event)
            continue;
        if (dismissDialog(pipe_, *event))
            continue;  // a dialog holds the page until it is answered
        const json& p = event->params;
        const std::string& method = event->method;
        replyTo_ = event->sessionId;
        const bool fromPage = event->sessionId.empty() || event->sessionId == session_;
        bool goOn = true;
        if (method == "Fetch.requestPaused")
            goOn = onRequestPaused(p);
        else if (method == "Network.requestWillBeSent")
            goOn = onRequestWillBeSent(p);
        else if (method == "Network.responseReceived")
            onResponseReceived(p);
        else if (method == "Page.frameNavigated")
            onFrameNavigated(p);
        else if (method == "Page.loadEventFired" && fromPage)
            onLoadEventFired();
        else if (method == "Page.frameRequestedNavigation" || method == "Page.frameScheduledNavigation")
            onNavigationRequested(p);
        else if (method == "Network.loadingFailed")
            onLoadingFailed(p);
        else if (method == "Network.webSocketCreated")
            seen_.behaviors.insert("websocket");
        else if (method == "Runtime.bindingCalled")
            onBindingCalled(p);
        else if (method == "Target.attachedToTarget")
            onFrameAttached(p);
        else if (method == "Target.detachedFromTarget")
            onFrameDetached(p);
        else if (method == "Browser.downloadWillBegin")
            downloads_.onWillBegin(p, session_, frameSessions_);
        else if (method == "Browser.downloadProgress")
            downloads_.onProgress(p);
        else if ((method == "Inspector.targetCrashed" && fromPage) ||
                 (method == "Target.targetCrashed" && stringOf(p, "targetId") == mainFrame_)) {
            seen_.crashed = true;
            goOn = false;
        }
        if (!goOn)
            return;
    }
}

void BrowserVisit::pushHop(const std::string& url, const char* kind, const std::string& request) {
    seen_.hops.push_back({url, kind, 0});
    hopRequests_.push_back(request);
}

bool BrowserVisit::lastHopIs(const std::string& request) const { return !hopRequests_.empty() && hopRequests_.back() == request; }

void BrowserVisit::dropHopsOf(const std::string& request) {
    while (seen_.hops.size() > 1 && lastHopIs(request)) {
        seen_.hops.pop_back();
        hopRequests_.pop_back();
    }
}

void BrowserVisit::markLoaded() {
    loaded_ = true;
    if (!seen_.loadedAt) {
        seen_.loadedAt = std::chrono::system_clock::now();
        if (progress_)
            progress_(seen_);
    }
    settleUntil_ = Clock::now() + settings_.settleTime;
    settleCap_ = *settleUntil_ + settings_.settleCap;
}

bool BrowserVisit::settled() {
    if (popups_.awaited() && Clock::now() < settleCap_)
        return false;  // a popup's answer is awaited
    if (!loaded_)
        return true;  // a page that never loaded is read as it stands
    std::optional<Clock::time_point> busy = lastChange_;
    if (auto due = timersDue_.upper_bound(settleCap_); due != timersDue_.begin()) {
        --due;
        if (!busy || *due > *busy)
            busy = *due;
    }
    const auto now = Clock::now();
    if (!busy || now >= *busy + settings_.settleTime)
        return true;
    if (now < settleCap_)
        return false;
    seen_.settleCapMet = true;
    return true;
}

void BrowserVisit::noteChange() { lastChange_ = Clock::now(); }

void BrowserVisit::stopNavigation(const std::string& id, const std::string& request) {
    stoppedHere_.insert(request);
    answer("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}});
    if (seen_.navigationCommittedAt && !loaded_)
        markLoaded();
}

void BrowserVisit::announceOrigin(const std::string& origin) {
    if (!announce_)
        return;
    const auto [host, port] = hostAndPort(origin);
    announce_(host, port);
}

bool BrowserVisit::onRequestPaused(const json& p) {
    const std::string id = stringOf(p, "requestId");
    const std::string type = stringOf(p, "resourceType");
    const json& request = objectOf(p, "request");
    const std::string url = stringOf(request, "url");
    const std::string network = stringOf(p, "networkId");  // the request's id in the Network events
    const bool mainNavigation = type == "Document" && stringOf(p, "frameId") == mainFrame_;
    if (buildsThePage(type))
        noteChange();
    if (p.contains("responseStatusCode") || p.contains("responseErrorReason"))
        return onResponsePaused(p, id, type, url, network, mainNavigation);
    const std::string verb = stringOf(request, "method");
    ++requests_;
    const bool overCap = requests_ > settings_.maxRequests;
    const bool changesState = !overCap && verb != "GET" && verb != "HEAD" && verb != "OPTIONS";
    if (overCap)
        seen_.requestCapMet = true;
    if (changesState)
        seen_.behaviors.insert("state_changing_request");
    if ((overCap || changesState) && mainNavigation) {
        // No server saw it, so it is no hop of the chain.
        dropHopsOf(network);
        stopNavigation(id, network);
    } else if (overCap || changesState) {
        answer("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}});
    } else {
        if (auto origin = originOf(url)) {
            OriginRequests& counted = seen_.requestsByOrigin[*origin];
            ++counted.requests;
            counted.resourceTypes.insert(type);
            announceOrigin(*origin);
            const auto [host, port] = hostAndPort(*origin);
            downloads_.noteSent(id, host, port);
        }
        answer("Fetch.continueRequest", {{"requestId", id}});
    }
    return true;
}

bool BrowserVisit::onResponsePaused(const json& p, const std::string& id, const std::string& type, const std::string& url,
                                    const std::string& network, bool mainNavigation) {
    if (popups_.holds(replyTo_) && type == "Document") {
        if (popups_.onResponse(p, replyTo_, id, type, url))
            waitForTheFirstPage();
        return true;
    }
    if (p.contains("responseErrorReason")) {
        // No answer came: the broker refused the request, or its server could not be reached. A
        // navigation away from a shown page is stopped where it stands, or the browser's own error
        // page would take the page's place.
        if (mainNavigation && lastHopIs(network))
            seen_.hops.back().failed = true;
        if (mainNavigation && seen_.navigationCommittedAt)
            stopNavigation(id, network);
        else
            answer("Fetch.continueResponse", {{"requestId", id}});
        return true;
    }
    const json headers = responseHeaders(p);
    if (isDownload(headers, type)) {
        onDownload(p, headers, id, url, network, mainNavigation);
        return true;
    }
    answer("Fetch.continueResponse", {{"requestId", id}});
    return true;
}

// The download's reading is the downloads'; what it does to the chain and the page is the visit's.
void BrowserVisit::onDownload(const json& p, const json& headers, const std::string& id, const std::string& url,
                              const std::string& network, bool mainNavigation) {
    downloads_.fromResponse(replyTo_.empty() ? session_ : replyTo_, id, headers, url);
    if (mainNavigation) {
        // Away from a shown page a download is an attempt, not a hop; as the visit's own
        // navigation its hop keeps the status its server sent.
        if (seen_.navigationCommittedAt)
            dropHopsOf(network);
        else if (lastHopIs(network))
            seen_.hops.back().status = numberOf(p, "responseStatusCode", 0);
        stopNavigation(id, network);
    } else {
        answer("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}});
    }
    waitForTheFirstPage();
}

// A visit whose navigation gave a download and no page yet waits the settle time for one.
void BrowserVisit::waitForTheFirstPage() {
    if (!seen_.navigationCommittedAt && !settleUntil_)
        settleUntil_ = Clock::now() + settings_.settleTime;
}

bool BrowserVisit::onRequestWillBeSent(const json& p) {
    if (stringOf(p, "type") != "Document" || stringOf(p, "frameId") != mainFrame_)
        return true;
    const std::string request = stringOf(p, "requestId");
    const std::string url = stringOf(objectOf(p, "request"), "url");
    // Only requests that go out to a server are hops; one the cell stopped is not.
    if (stoppedHere_.count(request) || (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0))
        return true;
    if (p.contains("redirectResponse") && !seen_.hops.empty()) {
        const json& redirect = objectOf(p, "redirectResponse");
        // A redirect that came over no connection is the browser's own (an HSTS upgrade): the hop
        // goes on to the new address, and no server is said to have sent it.
        if (stringOf(redirect, "remoteIPAddress").empty()) {
            seen_.hops.back().url = url;
        } else {
            seen_.hops.back().status = numberOf(redirect, "status", 0);
            pushHop(url, "server_redirect", request);
        }
    } else if (request != mainRequest_ || seen_.hops.empty()) {
        pushHop(url, seen_.hops.empty() ? "initial" : "client_redirect", request);
    }
    mainRequest_ = request;
    if (seen_.hops.size() > 11) {
        seen_.tooManyHops = true;
        seen_.hops.resize(11);
        hopRequests_.resize(11);
        return false;
    }
    return true;
}

void BrowserVisit::onResponseReceived(const json& p) {
    const json& response = objectOf(p, "response");
    const std::string url = stringOf(response, "url");
    if (response.contains("securityDetails") && response["securityDetails"].is_object()) {
        const json& details = response["securityDetails"];
        const auto origin = originOf(url);
        if (origin && std::none_of(seen_.tls.begin(), seen_.tls.end(), [&](const TLSRecord& r) { return r.origin == *origin; })) {
            TLSRecord tls;
            tls.origin = *origin;
            tls.protocol = stringOf(details, "protocol");
            tls.subject = stringOf(details, "subjectName");
            tls.issuer = stringOf(details, "issuer");
            if (details.contains("sanList") && details["sanList"].is_array())
                for (const json& name : details["sanList"])
                    if (name.is_string())
                        tls.dnsNames.push_back(name.get<std::string>());
            tls.validFrom = static_cast<std::int64_t>(numberOf(details, "validFrom", 0.0));
            tls.validTo = static_cast<std::int64_t>(numberOf(details, "validTo", 0.0));
            seen_.tls.push_back(std::move(tls));
        }
    }
    if (stringOf(p, "type") == "Document" && stringOf(p, "frameId") == mainFrame_ && stringOf(p, "requestId") == mainRequest_ &&
        !stoppedHere_.count(mainRequest_)) {
        seen_.finalURL = url;
        seen_.finalStatus = numberOf(response, "status", 0);
        seen_.finalMediaType = lowered(stringOf(response, "mimeType"));
        seen_.finalHeaders.clear();
        if (response.contains("headers") && response["headers"].is_object())
            for (const auto& [name, value] : response["headers"].items())
                if (value.is_string())
                    seen_.finalHeaders[lowered(name)] = value.get<std::string>();
        if (!seen_.hops.empty())
            seen_.hops.back().status = seen_.finalStatus;
    }
}

void BrowserVisit::onFrameNavigated(const json& p) {
    const json& frame = objectOf(p, "frame");
    if (stringOf(frame, "id") != mainFrame_ || frame.contains("parentId"))
        return;
    const std::string url = stringOf(frame, "url");
    if (url.rfind("http", 0) == 0)
        makeReaderWorld();
    if (url.rfind("http", 0) == 0 && !seen_.navigationCommittedAt) {
        seen_.navigationCommittedAt = std::chrono::system_clock::now();
        if (progress_)
            progress_(seen_);
    }
    if (loaded_)
        settleUntil_ = Clock::now() + settings_.settleTime;  // a client redirect: wait for its page
    loaded_ = false;
}

void BrowserVisit::onLoadEventFired() {
    if (seen_.navigationCommittedAt)
        markLoaded();
}

void BrowserVisit::onNavigationRequested(const json& p) {
    const std::string url = lowered(stringOf(p, "url"));
    const std::string scheme = url.substr(0, url.find(':'));
    if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "about" && scheme != "data" && scheme != "blob" &&
        scheme != "javascript")
        seen_.behaviors.insert("custom_protocol");
}

void BrowserVisit::onLoadingFailed(const json& p) {
    const std::string request = stringOf(p, "requestId");
    if (request != mainRequest_ || stoppedHere_.count(request))
        return;
    // A navigation the browser itself called off for a newer one did not fail.
    if (lastHopIs(request) && !(p.contains("canceled") && p["canceled"] == true))
        seen_.hops.back().failed = true;
    if (!seen_.navigationCommittedAt && seen_.downloads.empty() && !seen_.downloadCapMet) {
        seen_.navigationError = stringOf(p, "errorText");
        if (seen_.navigationError.empty())
            seen_.navigationError = "navigation failed";
    }
}

void BrowserVisit::onBindingCalled(const json& p) {
    if (stringOf(p, "name") != bindingName_)
        return;
    const json told = json::parse(stringOf(p, "payload"), nullptr, false);
    const std::string code = stringOf(told, "code");
    const std::string detail = stringOf(told, "detail");
    if (code == "fingerprinting_api") {
        if (seen_.fingerprintingAPIs.size() < 16)
            seen_.fingerprintingAPIs.insert(detail);
    } else if (code == "clipboard_write") {
        seen_.behaviors.insert(code);
        if (seen_.clipboardTexts.size() < 8)
            seen_.clipboardTexts.push_back(detail);
    } else if (code == "page_changed") {
        const auto ago = std::chrono::milliseconds(std::clamp<long long>(std::atoll(detail.c_str()), 0, 1000));
        const auto at = Clock::now() - ago;
        if (!lastChange_ || at > *lastChange_)
            lastChange_ = at;
    } else if (code == "timer_set") {
        const auto wait = std::chrono::milliseconds(std::clamp<long long>(std::atoll(detail.c_str()), 0, watchHorizon(settings_).count()));
        timersDue_.insert(Clock::now() + wait);
        if (timersDue_.size() > 256)
            timersDue_.erase(timersDue_.begin());
    } else if (code == "popup") {
        seen_.behaviors.insert(code);
        onPopup(detail);
    } else if (code == "fullscreen" || code == "permission_request" || code == "service_worker" ||
               code == "custom_protocol" || code == "obfuscated_script") {
        seen_.behaviors.insert(code);
    }
}

// The popup's frame is the one whose hooks told of it (a frame of another site has a session of its own).
void BrowserVisit::onPopup(const std::string& address) {
    std::string session = session_, frameId = mainFrame_;
    for (const auto& [target, frameSession] : frameSessions_)
        if (!replyTo_.empty() && frameSession == replyTo_) {
            session = frameSession;
            frameId = target;
        }
    popups_.open(address, originOf(address).has_value(), session, frameId);
}

// A frame of another site, or a worker of any kind, is made ready by the visit's frames
// (VisitFrames) while the watch goes on. Workers are no frames of the page: none is read or pressed.
void BrowserVisit::onFrameAttached(const json& p) {
    const std::string session = stringOf(p, "sessionId");
    const json& target = objectOf(p, "targetInfo");
    const std::string type = stringOf(target, "type");
    if (session.empty() || session == session_ || popups_.holds(session))
        return;
    if (type == "worker" || type == "shared_worker" || type == "service_worker") {
        frames_.add(session, type == "worker" ? VisitFrames::Kind::dedicatedWorker : VisitFrames::Kind::worker);
        return;
    }
    const bool hooked = type == "iframe" && framesAttached_++ < settings_.maxFrames;
    if (type == "iframe" && !hooked)
        seen_.frameCapMet = true;  // whether or not there is time to read the frames within it
    frameSessions_[stringOf(target, "targetId")] = session;
    frames_.add(session, hooked ? VisitFrames::Kind::hookedFrame : VisitFrames::Kind::frame);
}

void BrowserVisit::onFrameDetached(const json& p) {
    const std::string session = stringOf(p, "sessionId");
    for (auto it = frameSessions_.begin(); it != frameSessions_.end(); ++it)
        if (it->second == session) {
            frameSessions_.erase(it);
            return;
        }
}

}  // namespace gw::scanner
