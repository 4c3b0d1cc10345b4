#include "services/scanner/BrowserCell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "protocol/Base64.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/Hex.h"
#include "services/common/Digests.h"
#include "services/scanner/CellSandbox.h"
#include "services/scanner/DevToolsPipe.h"
#include "services/scanner/PageScripts.h"

namespace gw::scanner {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* profilePrefix = "visit-";

// Browser features a visit runs without, named in one place. Chromium takes one --disable-features
// switch (a second would replace the first), so every feature to turn off belongs in this list.
// - Background services that would talk to the network on the browser's own account.
// - The browser's own upgrades of http addresses to https, with their fall-back to http when the
//   upgrade fails (HTTPS upgrades and every form of HTTPS-First mode): they send requests the page
//   never asked for and answer with redirects no server sent. A server's own policy (HSTS, also
//   from the preload list its owner joined) stays in force.
const std::vector<std::string>& featuresTurnedOff() {
    static const std::vector<std::string> features = {
        "DnsOverHttps", "MediaRouter", "OptimizationHints", "Translate", "AutofillServerCommunication",
        "OptimizationGuideModelDownloading", "CertificateTransparencyComponentUpdater", "InterestFeedContentSuggestions",
        "HttpsUpgrades", "HttpsFirstBalancedMode", "HttpsFirstBalancedModeAutoEnable", "HttpsFirstModeIncognito",
        "HttpsFirstModeV2ForEngagedSites", "HttpsFirstModeV2ForTypicallySecureUsers", "HttpsFirstModeDefaultSettingPairsWithEsb",
    };
    return features;
}

std::string disableFeaturesSwitch() {
    std::string flag = "--disable-features=";
    for (const std::string& feature : featuresTurnedOff())
        flag += (flag.back() == '=' ? "" : ",") + feature;
    return flag;
}

// Secure random bytes in hexadecimal, or nothing when the generator fails.
std::optional<std::string> randomHex(int bytes) {
    const auto raw = FlightCheck::randomBytes(bytes);
    if (!raw) return std::nullopt;
    return Hex::lower(*raw);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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

std::string headerValue(const json& headers, const std::string& name) {
    if (!headers.is_object())
        return {};
    for (const auto& [key, value] : headers.items())
        if (lowered(key) == name && value.is_string())
            return value.get<std::string>();
    return {};
}

std::string stringOf(const json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// Whether a response is a download rather than a page: an attachment, or a type no browser renders.
bool isDownload(const json& headers, const std::string& resourceType) {
    const std::string disposition = lowered(headerValue(headers, "content-disposition"));
    if (disposition.rfind("attachment", 0) == 0)
        return true;
    if (resourceType != "Document")
        return false;
    std::string type = lowered(headerValue(headers, "content-type"));
    type = type.substr(0, type.find(';'));
    static const char* downloads[] = {"application/octet-stream", "application/x-msdownload", "application/x-msdos-program",
                                      "application/vnd.microsoft.portable-executable", "application/x-executable",
                                      "application/x-dosexec", "application/zip", "application/x-zip-compressed",
                                      "application/java-archive", "application/vnd.android.package-archive",
                                      "application/x-apple-diskimage", "application/x-msi", "application/x-sh",
                                      "application/x-rar-compressed", "application/x-7z-compressed"};
    return std::any_of(std::begin(downloads), std::end(downloads), [&](const char* known) { return type == known; });
}

std::string downloadName(const json& headers, const std::string& url) {
    const std::string disposition = headerValue(headers, "content-disposition");
    const std::string lower = lowered(disposition);
    if (std::size_t at = lower.find("filename="); at != std::string::npos) {
        std::string name = disposition.substr(at + 9);
        name = name.substr(0, name.find(';'));
        if (name.size() >= 2 && name.front() == '"')
            name = name.substr(1, name.find('"', 1) - 1);
        if (!name.empty())
            return name;
    }
    std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

BrowserCell::BrowserCell(BrowserCellSettings settings) : settings_(std::move(settings)) {}

void BrowserCell::removeStaleProfiles(const std::filesystem::path& workFolder) {
    CellSandbox::endCellsNaming((workFolder / profilePrefix).string());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(workFolder, error))
        if (entry.path().filename().string().rfind(profilePrefix, 0) == 0)
            std::filesystem::remove_all(entry.path(), error);
}

std::vector<std::string> BrowserCell::sandboxCommand(const std::filesystem::path& profile, const std::filesystem::path& brokerSocket,
                                                     const std::vector<std::string>& program) const {
    return CellSandbox(settings_.bwrapPath, settings_.bridgePath).command(profile, brokerSocket, program);
}

std::optional<std::filesystem::path> BrowserCell::newBrokerSocketPath() const {
    std::error_code error;
    std::filesystem::create_directories(settings_.workFolder, error);
    const auto name = randomHex(8);
    if (!name)
        return std::nullopt;
    return settings_.workFolder / (profilePrefix + *name + ".sock");
}

std::vector<std::string> BrowserCell::launchProfile() const {
    BrowserCellSettings placeless = settings_;
    placeless.bridgePath = "glintwatch-cell-bridge";
    return BrowserCell(placeless).sandboxCommand("/profile", "/broker.sock", launchFlags(CellSandbox::proxyURL()));
}

BrowserCell::Isolation BrowserCell::probeIsolation() const {
    return CellSandbox(settings_.bwrapPath, settings_.bridgePath).check(settings_.workFolder);
}

std::vector<std::string> BrowserCell::launchFlags(const std::string& proxyURL) const {
    const std::string proxyHost = proxyURL.substr(proxyURL.find("://") + 3);
    std::vector<std::string> chromium = {
        settings_.chromiumPath, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
        "--disable-default-apps", "--no-default-browser-check", "--mute-audio", "--deny-permission-prompts",
        "--block-new-web-contents", "--disable-breakpad", "--disable-crash-reporter", "--password-store=basic",
        "--use-mock-keychain", "--user-data-dir=/profile", "--remote-debugging-pipe",
        "--window-size=" + std::to_string(settings_.width) + "," + std::to_string(settings_.height),
        "--proxy-server=" + proxyURL, "--proxy-bypass-list=<-loopback>",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE " + proxyHost.substr(0, proxyHost.rfind(':')),
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp", "--webrtc-ip-handling-policy=disable_non_proxied_udp",
        disableFeaturesSwitch(),
        "--disable-client-side-phishing-detection", "--disable-domain-reliability", "--no-pings", "--disable-field-trial-config",
    };
    if (!settings_.testTrustedKeySHA256.empty())
        chromium.push_back("--ignore-certificate-errors-spki-list=" + settings_.testTrustedKeySHA256);
    return chromium;
}

BrowserObservation BrowserCell::visit(const std::string& address, const std::filesystem::path& brokerSocket,
                                      const std::atomic<bool>& cancel, const Announce& announce, const Progress& progress) {
    BrowserObservation seen;
    const auto started = Clock::now();
    const auto deadline = started + settings_.visitTimeout;
    std::error_code error;
    std::filesystem::create_directories(settings_.workFolder, error);
    // Names nobody can guess: the profile folder, and the page binding the scripts report through.
    const auto profileName = randomHex(8);
    const auto bindingSuffix = randomHex(8);
    if (!profileName || !bindingSuffix)
        return seen;
    const std::filesystem::path profile = settings_.workFolder / (profilePrefix + *profileName);
    if (!std::filesystem::create_directory(profile, error))
        return seen;
    std::filesystem::permissions(profile, std::filesystem::perms::owner_all, error);

    const auto browser = CellSandbox::start(sandboxCommand(profile, brokerSocket, launchFlags(CellSandbox::proxyURL())));
    if (!browser) {
        std::filesystem::remove_all(profile, error);
        return seen;
    }
    // The watchdog ends the browser's namespace the moment the job is cancelled or the visit
    // overruns its limit, whatever the visit is waiting for; the pipe then closes and every wait ends.
    std::atomic<bool> visitOver{false};
    std::thread watchdog([&] {
        while (!visitOver) {
            if (cancel || Clock::now() >= deadline + std::chrono::seconds(2)) {
                kill(-browser->pid, SIGKILL);
                kill(browser->pid, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    {
        DevToolsPipe pipe(browser->toProgram, browser->fromProgram);
        const auto left = [&] {
            return std::max<std::chrono::milliseconds>(
                std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        };
        // A browser on a busy machine is slow, not broken: its start, and the page target it makes
        // (a renderer process of its own), may each take many seconds. An answer may take whatever
        // the visit has left; the visit's limit, and the watchdog past it, bound them all.
        const auto call = [&](const std::string& method, const json& params = json::object(), const std::string& session = {}) {
            return pipe.call(method, params, session, left());
        };
        std::string session;
        std::string mainFrame;
        std::string bindingName = "__gw" + *bindingSuffix;
        bool ready = false;
        if (call("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}})) {
            seen.launched = true;
            if (auto target = call("Target.createTarget", {{"url", "about:blank"}})) {
                mainFrame = stringOf(*target, "targetId");  // a page target's main frame has its id
                if (auto attached = call("Target.attachToTarget", {{"targetId", mainFrame}, {"flatten", true}}))
                    session = stringOf(*attached, "sessionId");
            }
            ready = !session.empty() && call("Page.enable", json::object(), session) && call("Network.enable", json::object(), session) &&
                    call("Runtime.enable", json::object(), session) &&
                    call("Runtime.addBinding", {{"name", bindingName}}, session) &&
                    call("Page.addScriptToEvaluateOnNewDocument", {{"source", behaviourHookScript(bindingName)}}, session) &&
                    call("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                                                   {{"urlPattern", "*"}, {"requestStage", "Response"}}})}},
                         session);
        }
        std::string mainRequest;
        bool loaded = false;
        std::optional<Clock::time_point> settleUntil;
        // The network request of each hop, in step with seen.hops; and the main frame's
        // navigations the cell stopped itself, whose outcome is the cell's and not a server's.
        std::vector<std::string> hopRequests;
        std::set<std::string> stoppedHere;
        const auto pushHop = [&](const std::string& url, const char* kind, const std::string& request) {
            seen.hops.push_back({url, kind, 0});
            hopRequests.push_back(request);
        };
        const auto lastHopIs = [&](const std::string& request) { return !hopRequests.empty() && hopRequests.back() == request; };
        // Takes back the hops a stopped navigation added; the first hop stays whatever happens.
        const auto dropHopsOf = [&](const std::string& request) {
            while (seen.hops.size() > 1 && lastHopIs(request)) {
                seen.hops.pop_back();
                hopRequests.pop_back();
            }
        };
        // The committed page has loaded: the first time is the visit's load moment, and what the
        // page does next is watched for the settle time from now.
        const auto markLoaded = [&] {
            loaded = true;
            if (!seen.loadedAt) {
                seen.loadedAt = std::chrono::system_clock::now();
                if (progress)
                    progress(seen);
            }
            settleUntil = Clock::now() + settings_.settleTime;
        };
        // Stops a navigation of the main frame where it stands: the page it would have replaced
        // stays, and no answer is made up in a server's name. A page that started to navigate
        // before its load ended its own loading: it gets no load event, and is read as it stands.
        const auto stopNavigation = [&](const std::string& id, const std::string& request) {
            stoppedHere.insert(request);
            pipe.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session);
            if (seen.navigationCommittedAt && !loaded)
                markLoaded();
        };
        int requests = 0;
        std::int64_t downloadBytes = 0;
        // The visit's own address is announced before the browser is sent there: it connects
        // there ahead of its request the moment the navigation starts.
        if (const auto origin = originOf(address); origin && announce) {
            const auto [host, port] = hostAndPort(*origin);
            announce(host, port);
        }
        // The navigation's answer comes only once its requests have been let through, so it is
        // not waited for: its requests and outcome arrive as events like any other.
        if (ready && !pipe.send("Page.navigate", {{"url", address}}, session))
            seen.navigationError = "navigation not started";
        // The event loop: every paused request is answered at once, every event noted, until the
        // page has loaded and settled, the time limit passes, the browser goes, or the job is cancelled.
        while (ready && seen.navigationError.empty()) {
            if (cancel) {
                seen.canceled = true;
                break;
            }
            if (Clock::now() >= deadline) {
                seen.timedOut = true;
                break;
            }
            if (settleUntil && Clock::now() >= *settleUntil)
                break;
            if (pipe.closed()) {
                seen.crashed = true;
                break;
            }
            auto event = pipe.nextEvent(std::chrono::milliseconds(50));
            if (!event)
                continue;
            const json& p = event->params;
            const std::string& method = event->method;
            if (method == "Fetch.requestPaused") {
                const std::string id = stringOf(p, "requestId");
                const std::string type = stringOf(p, "resourceType");
                const json& request = p.value("request", json::object());
                const std::string url = stringOf(request, "url");
                const std::string network = stringOf(p, "networkId");  // the request's id in the Network events
                const bool mainNavigation = type == "Document" && stringOf(p, "frameId") == mainFrame;
                const bool responseStage = p.contains("responseStatusCode") || p.contains("responseErrorReason");
                if (!responseStage) {
                    const std::string verb = stringOf(request, "method");
                    ++requests;
                    const bool overCap = requests > settings_.maxRequests;
                    const bool changesState = !overCap && verb != "GET" && verb != "HEAD" && verb != "OPTIONS";
                    if (overCap)
                        seen.requestCapMet = true;
                    if (changesState)
                        seen.behaviors.insert("state_changing_request");
                    if ((overCap || changesState) && mainNavigation) {
                        // No server saw it, so it is no hop of the chain.
                        dropHopsOf(network);
                        stopNavigation(id, network);
                    } else if (overCap || changesState) {
                        pipe.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
                    } else {
                        if (auto origin = originOf(url)) {
                            OriginRequests& counted = seen.requestsByOrigin[*origin];
                            ++counted.requests;
                            counted.resourceTypes.insert(type);
                            if (announce) {
                                const auto [host, port] = hostAndPort(*origin);
                                announce(host, port);
                            }
                        }
                        pipe.send("Fetch.continueRequest", {{"requestId", id}}, session);
                    }
                    continue;
                }
                if (p.contains("responseErrorReason")) {
                    // No answer came: the broker refused the request, or its server could not be
                    // reached. A navigation away from a shown page is stopped where it stands, or
                    // the browser's own error page would take the page's place.
                    if (mainNavigation && lastHopIs(network))
                        seen.hops.back().failed = true;
                    if (mainNavigation && seen.navigationCommittedAt)
                        stopNavigation(id, network);
                    else
                        pipe.send("Fetch.continueResponse", {{"requestId", id}}, session);
                    continue;
                }
                json headers = json::object();
                if (p.contains("responseHeaders") && p["responseHeaders"].is_array())
                    for (const json& header : p["responseHeaders"])
                        headers[stringOf(header, "name")] = stringOf(header, "value");
                if (p.contains("responseStatusCode") && isDownload(headers, type)) {
                    // A download is read into memory only to be measured and hashed, then refused:
                    // nothing reaches the disk and nothing runs.
                    DownloadRecord download;
                    download.url = url;
                    download.name = downloadName(headers, url);
                    std::string media = lowered(headerValue(headers, "content-type"));
                    download.mediaType = media.substr(0, media.find(';'));
                    const std::string declared = headerValue(headers, "content-length");
                    const std::int64_t declaredBytes = declared.empty() ? -1 : std::strtoll(declared.c_str(), nullptr, 10);
                    if (seen.downloads.size() < 16 && declaredBytes <= settings_.maxDownloadBytes - downloadBytes) {
                        if (auto body = call("Fetch.getResponseBody", {{"requestId", id}}, session)) {
                            std::string bytes = stringOf(*body, "body");
                            if (body->value("base64Encoded", false)) {
                                if (auto decoded = Base64::decodeStrict(bytes))
                                    bytes = std::move(*decoded);
                                else
                                    bytes.clear();
                            }
                            download.bytes = static_cast<std::int64_t>(bytes.size());
                            download.executableContent = bytes.rfind("MZ", 0) == 0 || bytes.rfind("\x7f" "ELF", 0) == 0 ||
                                                         bytes.rfind("#!", 0) == 0;
                            download.sha256 = services::sha256Base64URL(bytes);
                            if (downloadBytes + download.bytes <= settings_.maxDownloadBytes) {
                                downloadBytes += download.bytes;
                                seen.downloads.push_back(download);
                            } else {
                                seen.downloadCapMet = true;
                            }
                        }
                    } else {
                        seen.downloadCapMet = true;
                    }
                    if (mainNavigation) {
                        // Away from a shown page a download is an attempt, not a hop; as the
                        // visit's own navigation its hop keeps the status its server sent.
                        if (seen.navigationCommittedAt)
                            dropHopsOf(network);
                        else if (lastHopIs(network))
                            seen.hops.back().status = p.value("responseStatusCode", 0);
                        stopNavigation(id, network);
                    } else {
                        pipe.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session);
                    }
                    if (!seen.navigationCommittedAt && !settleUntil)
                        settleUntil = Clock::now() + settings_.settleTime;
                    continue;
                }
                pipe.send("Fetch.continueResponse", {{"requestId", id}}, session);
            } else if (method == "Network.requestWillBeSent") {
                if (stringOf(p, "type") != "Document" || stringOf(p, "frameId") != mainFrame)
                    continue;
                const std::string request = stringOf(p, "requestId");
                const std::string url = stringOf(p.value("request", json::object()), "url");
                // Only requests that go out to a server are hops; one the cell stopped is not.
                if (stoppedHere.count(request) || (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0))
                    continue;
                if (p.contains("redirectResponse") && !seen.hops.empty()) {
                    const json& redirect = p["redirectResponse"];
                    // A redirect that came over no connection is the browser's own (an HSTS
                    // upgrade): the hop goes on to the new address, and no server is said to have
                    // sent it.
                    if (stringOf(redirect, "remoteIPAddress").empty()) {
                        seen.hops.back().url = url;
                    } else {
                        seen.hops.back().status = redirect.value("status", 0);
                        pushHop(url, "server_redirect", request);
                    }
                } else if (request != mainRequest || seen.hops.empty()) {
                    pushHop(url, seen.hops.empty() ? "initial" : "client_redirect", request);
                }
                mainRequest = request;
                if (seen.hops.size() > 11) {
                    seen.tooManyHops = true;
                    seen.hops.resize(11);
                    hopRequests.resize(11);
                    break;
                }
            } else if (method == "Network.responseReceived") {
                const json& response = p.value("response", json::object());
                const std::string url = stringOf(response, "url");
                if (response.contains("securityDetails") && response["securityDetails"].is_object()) {
                    const json& details = response["securityDetails"];
                    const auto origin = originOf(url);
                    if (origin && std::none_of(seen.tls.begin(), seen.tls.end(), [&](const TLSRecord& r) { return r.origin == *origin; })) {
                        TLSRecord tls;
                        tls.origin = *origin;
                        tls.protocol = stringOf(details, "protocol");
                        tls.subject = stringOf(details, "subjectName");
                        tls.issuer = stringOf(details, "issuer");
                        if (details.contains("sanList") && details["sanList"].is_array())
                            for (const json& name : details["sanList"])
                                if (name.is_string())
                                    tls.dnsNames.push_back(name.get<std::string>());
                        tls.validFrom = static_cast<std::int64_t>(details.value("validFrom", 0.0));
                        tls.validTo = static_cast<std::int64_t>(details.value("validTo", 0.0));
                        seen.tls.push_back(std::move(tls));
                    }
                }
                if (stringOf(p, "type") == "Document" && stringOf(p, "frameId") == mainFrame && stringOf(p, "requestId") == mainRequest &&
                    !stoppedHere.count(mainRequest)) {
                    seen.finalURL = url;
                    seen.finalStatus = response.value("status", 0);
                    seen.finalMediaType = lowered(stringOf(response, "mimeType"));
                    seen.finalHeaders.clear();
                    if (response.contains("headers") && response["headers"].is_object())
                        for (const auto& [name, value] : response["headers"].items())
                            if (value.is_string())
                                seen.finalHeaders[lowered(name)] = value.get<std::string>();
                    if (!seen.hops.empty())
                        seen.hops.back().status = seen.finalStatus;
                }
            } else if (method == "Page.frameNavigated") {
                const json& frame = p.value("frame", json::object());
                if (stringOf(frame, "id") == mainFrame && !frame.contains("parentId")) {
                    const std::string url = stringOf(frame, "url");
                    if (url.rfind("http", 0) == 0 && !seen.navigationCommittedAt) {
                        seen.navigationCommittedAt = std::chrono::system_clock::now();
                        if (progress)
                            progress(seen);
                    }
                    if (loaded)
                        settleUntil = Clock::now() + settings_.settleTime;  // a client redirect: wait for its page
                    loaded = false;
                }
            } else if (method == "Page.loadEventFired") {
                if (seen.navigationCommittedAt)
                    markLoaded();
            } else if (method == "Page.frameRequestedNavigation" || method == "Page.frameScheduledNavigation") {
                const std::string url = lowered(stringOf(p, "url"));
                const std::string scheme = url.substr(0, url.find(':'));
                if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "about" && scheme != "data" &&
                    scheme != "blob" && scheme != "javascript")
                    seen.behaviors.insert("custom_protocol");
            } else if (method == "Network.loadingFailed") {
                const std::string request = stringOf(p, "requestId");
                if (request != mainRequest || stoppedHere.count(request))
                    continue;
                // A navigation the browser itself called off for a newer one did not fail.
                if (lastHopIs(request) && !p.value("canceled", false))
                    seen.hops.back().failed = true;
                if (!seen.navigationCommittedAt && seen.downloads.empty() && !seen.downloadCapMet) {
                    seen.navigationError = stringOf(p, "errorText");
                    if (seen.navigationError.empty())
                        seen.navigationError = "navigation failed";
                }
            } else if (method == "Network.webSocketCreated") {
                seen.behaviors.insert("websocket");
            } else if (method == "Runtime.bindingCalled" && stringOf(p, "name") == bindingName) {
                const json told = json::parse(stringOf(p, "payload"), nullptr, false);
                const std::string code = stringOf(told, "code");
                const std::string detail = stringOf(told, "detail");
                if (code == "fingerprinting_api") {
                    if (seen.fingerprintingAPIs.size() < 16)
                        seen.fingerprintingAPIs.insert(detail);
                } else if (code == "clipboard_write") {
                    seen.behaviors.insert(code);
                    if (seen.clipboardTexts.size() < 8)
                        seen.clipboardTexts.push_back(detail);
                } else if (code == "popup" || code == "fullscreen" || code == "permission_request" || code == "service_worker" ||
                           code == "custom_protocol" || code == "obfuscated_script") {
                    seen.behaviors.insert(code);
                }
            } else if (method == "Inspector.targetCrashed" || method == "Target.targetCrashed") {
                seen.crashed = true;
                break;
            }
        }
        const bool reading = ready && !seen.crashed && !seen.canceled && !pipe.closed() && seen.navigationCommittedAt;
        if (reading && Clock::now() < deadline) {
            if (auto world = call("Page.createIsolatedWorld", {{"frameId", mainFrame}, {"worldName", "reader"}}, session)) {
                const json context = world->value("executionContextId", json());
                if (auto result = call("Runtime.evaluate",
                                       {{"expression", pageReadingScript()}, {"contextId", context}, {"returnByValue", true}},
                                       session)) {
                    const json value = result->value("result", json::object()).value("value", json());
                    if (value.is_object()) {
                        seen.pageExtracted = true;
                        seen.title = stringOf(value, "title");
                        seen.language = stringOf(value, "language");
                        seen.visibleText = stringOf(value, "text");
                        seen.frameCount = value.value("frames", 0);
                        if (value.contains("fields") && value["fields"].is_array())
                            for (const json& field : value["fields"])
                                if (field.is_string() && seen.fieldTexts.size() < 32)
                                    seen.fieldTexts.push_back(field.get<std::string>().substr(0, 4096));
                        if (value.contains("forms") && value["forms"].is_array())
                            for (const json& form : value["forms"]) {
                                FormRecord record;
                                record.actionURL = stringOf(form, "action");
                                record.method = stringOf(form, "method");
                                if (form.contains("kinds") && form["kinds"].is_array())
                                    for (const json& kind : form["kinds"])
                                        if (kind.is_string())
                                            record.fieldKinds.push_back(kind.get<std::string>());
                                seen.forms.push_back(std::move(record));
                            }
                    }
                }
            }
        }
        if (reading && Clock::now() < deadline) {
            if (auto shot = call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", false}}, session))
                if (auto png = Base64::decodeStrict(stringOf(*shot, "data")))
                    seen.screenshotPNG = std::move(*png);
        }
        // A wait cut at the time limit may end a moment before it.
        if (!seen.timedOut && !seen.canceled && Clock::now() + std::chrono::milliseconds(100) >= deadline)
            seen.timedOut = true;
        if (seen.launched && !ready && !seen.timedOut && !seen.canceled)
            seen.crashed = true;  // the browser started but would not take the visit
        // Nothing of the browser outlives the visit, its profile included, so it is not asked to
        // leave: its namespace ends at once (waiting for an orderly close cost a visit 0.3 s).
        visitOver = true;
        watchdog.join();
        CellSandbox::end(browser->pid);
    }
    if (cancel)
        seen.canceled = true;
    std::filesystem::remove_all(profile, error);
    return seen;
}

}  // namespace gw::scanner
