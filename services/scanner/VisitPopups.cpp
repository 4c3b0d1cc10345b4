/*
 * Follows up the windows a page asked for, in two ways. What a Blob or data: address held is read
 * at once through VisitDownloads. A web address gets a tab of its own, which stays in tabs_ until
 * onResponse is given an answer that is no redirect; holds() and awaited() read that same map.
 * Each way has a fixed limit and sets downloadCapMet when a popup is left out because of it.
 */
#include "services/scanner/VisitPopups.h"

#include <algorithm>

#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageDownloads.h"
#include "services/scanner/PageScripts.h"

namespace gw::scanner {

using nlohmann::json;

VisitPopups::VisitPopups(DevToolsPipe& pipe, Clock::time_point deadline, json pausing, BrowserObservation& seen, VisitDownloads& downloads)
    : pipe_(pipe), deadline_(deadline), pausing_(std::move(pausing)), seen_(seen), downloads_(downloads) {}

void VisitPopups::open(const std::string& address, bool web, const std::string& session, const std::string& frameId) {
    if (web) {
        openTab(address);
        return;
    }
    if (!isPageHeldAddress(address))
        return;
    // As many are read as downloads are kept. A data: address cut short is not the page's content.
    if (downloads_.full() || reads_++ >= static_cast<int>(VisitDownloads::maxKept) || address.size() >= popupAddressBound) {
        seen_.downloadCapMet = true;
        return;
    }
    downloads_.fromPopup(session, frameId, address);
}

void VisitPopups::openTab(const std::string& address) {
    if (tabsOpened_ >= 4) {
        seen_.downloadCapMet = true;  // what it would have answered is not known
        return;
    }
    ++tabsOpened_;
    const auto call = [&](const std::string& session, const std::string& method, const json& params) {
        // At least 1 ms, so the wait is never zero or negative once the deadline has passed.
        const auto left = std::max<std::chrono::milliseconds>(
            std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()));
        return pipe_.call(method, params, session, left);
    };
    // The tab starts blank so that pausing is on before the real address is asked for; opened at
    // that address, its first request could go out unpaused.
    auto target = call(std::string(), "Target.createTarget", {{"url", "about:blank"}});
    const std::string targetId = target ? stringOf(*target, "targetId") : std::string();
    if (targetId.empty())
        return;
    auto attached = call(std::string(), "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    const std::string session = attached ? stringOf(*attached, "sessionId") : std::string();
    // Stored even under an empty session, because close() finds the target through this map: a tab
    // that could not be attached would otherwise stay open.
    tabs_[session] = targetId;
    if (session.empty() || !call(session, "Fetch.enable", pausing_) || !pipe_.send("Page.navigate", {{"url", address}}, session))
        close(session);
}

bool VisitPopups::onResponse(const json& p, const std::string& session, const std::string& requestId, const std::string& type,
                             const std::string& url) {
    const json headers = responseHeaders(p);
    const int status = numberOf(p, "responseStatusCode", 0);
    if (!p.contains("responseErrorReason") && status >= 300 && status < 400 && !headerValue(headers, "location").empty()) {
        pipe_.send("Fetch.continueResponse", {{"requestId", requestId}}, session);  // its redirect is paused as a request again
        return false;
    }
    const bool download = !p.contains("responseErrorReason") && isDownload(headers, type);
    if (download)
        downloads_.fromResponse(session, requestId, headers, url);
    // The body has to be read before this, since failing the request ends it.
    pipe_.send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}}, session);
    close(session);
    return download;
}

void VisitPopups::close(const std::string& session) {
    const auto tab = tabs_.find(session);
    if (tab == tabs_.end())
        return;
    pipe_.send("Target.closeTarget", {{"targetId", tab->second}}, std::string());
    tabs_.erase(tab);
}

}  // namespace gw::scanner
