#include "services/scanner/ReportComposer.h"

#include "services/scanner/ScannerText.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include "services/common/Digests.h"
#include "services/scanner/EvidenceForms.h"
#include "services/scanner/PageIndicators.h"

namespace gw::scanner {

namespace FC = gw::FlightCheck;

namespace {

std::string resourceTypeOf(const std::string& devtoolsType) {
    static const std::map<std::string, std::string> types = {
        {"Document", "document"}, {"Script", "script"}, {"Stylesheet", "stylesheet"}, {"Image", "image"}, {"Font", "font"},
        {"Media", "media"}, {"XHR", "xhr"}, {"Fetch", "fetch"}, {"Frame", "frame"}};
    const auto found = types.find(devtoolsType);
    return found == types.end() ? "other" : found->second;
}

bool containsWord(const std::string& haystack, const std::string& needle) {
    if (needle.empty())
        return false;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(haystack[at - 1]));
        const std::size_t end = at + needle.size();
        const bool after = end >= haystack.size() || !std::isalnum(static_cast<unsigned char>(haystack[end]));
        if (before && after)
            return true;
    }
    return false;
}

// A negative assessment rests on a whole visit: an initial hop, a final address that was
// resolved, answered 2xx, rendered and analysed in every way, contacted, screenshotted, and for
// https reached over a valid TLS connection to exactly its origin.
bool supportsNegative(const FC::Evidence& evidence) {
    const FC::PageIdentity& page = evidence.page;
    if (evidence.redirects.empty() || evidence.redirects.front().kind != "initial" || evidence.finalURL.empty() ||
        evidence.dnsResolutions.empty() || evidence.finalResponse.status < 200 || evidence.finalResponse.status > 299 ||
        page.renderStatus != "rendered" || !page.domAnalyzed || !page.visibleTextAnalyzed || !page.ocrAnalyzed ||
        !page.framesAnalyzed || !evidence.formsAnalyzed || evidence.contactedOrigins.empty() ||
        !evidence.behaviorAnalysis.analyzed || !evidence.downloadAnalysis.analyzed || !evidence.screenshotArtifactID)
        return false;
    const auto authority = authorityOf(evidence.finalURL);
    if (!authority)
        return false;
    if (authority->scheme != "https")
        return true;
    const std::string expected = "https://" + lowered(authority->host) + ":" + (authority->port.empty() ? "443" : authority->port);
    return std::any_of(evidence.tlsConnections.begin(), evidence.tlsConnections.end(), [&](const FC::TLSEvidence& tls) {
        return lowered(tls.origin) == expected && tls.status == "valid";
    });
}

// The broker's refusal of an address's host and port, when it refused them: a request there never
// reached a server.
const RefusalRecord* refusalOf(const std::string& url, const BrokerRecord& broker) {
    const auto authority = authorityOf(url);
    if (!authority)
        return nullptr;
    std::string host = lowered(authority->host);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const int port = authority->port.empty() ? (authority->scheme == "https" ? 443 : 80) : std::atoi(authority->port.c_str());
    const auto address = NetworkAddress::parse(host);
    for (const RefusalRecord& refusal : broker.refusals) {
        if (refusal.port != port)
            continue;
        const auto refused = NetworkAddress::parse(refusal.host);
        if (address && refused ? *address == *refused : lowered(refusal.host) == host)
            return &refusal;
    }
    return nullptr;
}

// The stage and limitation a refusal is recorded with: a cap the visit met, a name that did not
// resolve, or a destination no visit may reach, which blocked the page's way there.
std::pair<std::string, std::string> limitationOf(const RefusalRecord& refusal) {
    if (refusal.reason == "dns_unavailable" || refusal.reason == "dns_cap")
        return {"dns", refusal.reason};
    if (refusal.reason == "request_cap" || refusal.reason == "origin_cap" || refusal.reason == "transfer_byte_cap")
        return {"network", refusal.reason};
    return {"navigation", "essential_resource_blocked"};
}

// The stage whose picture a dropped DevTools event leaves incomplete: the page's requests, what
// the page did, its navigation, or whether it rendered.
std::string stageOfDroppedEvent(const std::string& method) {
    if (method == "Runtime.bindingCalled" || method == "Network.webSocketCreated")
        return "behavior";
    if (method.rfind("Network.", 0) == 0 || method.rfind("Fetch.", 0) == 0)
        return "network";
    if (method.rfind("Page.", 0) == 0 && method != "Page.loadEventFired")
        return "navigation";
    return "render";
}

}  // namespace

const std::vector<StageDefinition>& stageDefinitions() {
    static const std::vector<StageDefinition> stages = {
        {"dns", "enforcement_broker", "broker-dns.v1"},
        {"tls", "enforcement_broker", "broker-tls.v1"},
        {"navigation", "enforcement_broker", "broker-navigation.v1"},
        {"response_headers", "enforcement_broker", "broker-headers.v1"},
        {"render", "browser_cell", "chromium-render.v1"},
        {"dom_text", "browser_cell", "dom-text.v1"},
        {"ocr", "artifact_cell", "ocr.v1"},
        {"forms", "browser_cell", "forms.v1"},
        {"network", "enforcement_broker", "network-summary.v1"},
        {"behavior", "browser_cell", "behavior.v1"},
        {"downloads", "enforcement_broker", "download-block.v1"},
        {"screenshot", "artifact_cell", "raster-sanitizer.v1"},
    };
    return stages;
}

std::string internetTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}


ComposedReport composeReport(const VisitRecord& visit) {
    const BrowserObservation& seen = visit.browser;
    const BrokerRecord& broker = visit.broker;
    const std::string at = internetTime(visit.reportedAt);
    ComposedReport composed;
    FC::Report& report = composed.report;
    report.version = "deep_inspection.v1";
    FC::Evidence& evidence = report.evidence;

    // Limitations: one per code, on the first stage that met it.
    std::map<std::string, FC::StageStatus> status;
    for (const StageDefinition& stage : stageDefinitions())
        status[stage.code] = FC::StageStatus::complete;
    std::set<std::string> limitationCodes;
    const auto limit = [&](const std::string& stage, const std::string& code, FC::StageStatus outcome = FC::StageStatus::limited) {
        if (status[stage] == FC::StageStatus::complete || outcome == FC::StageStatus::unavailable)
            status[stage] = outcome;
        if (limitationCodes.insert(code).second)
            report.limitations.push_back({code, stage, at});
    };

    const bool committed = seen.navigationCommittedAt.has_value();
    const bool ranToEnd = visit.browserStarted && seen.launched && !seen.crashed && !seen.timedOut && !seen.canceled;

    // Evidence the report cannot write in its strict form is left out, and the stage says so.
    const auto leftOut = [&](const std::string& stage) { limit(stage, "artifact_unavailable"); };

    // Navigation chain and final address. A hop no server answered stays in the chain without a
    // status; the broker's refusal of it, or its failure, is its stage's limitation.
    for (const NavigationHopRecord& hop : seen.hops) {
        if (evidence.redirects.size() >= 11)
            break;
        const auto url = reportableAddress(hop.url);
        if (!url) {
            leftOut("navigation");
            break;  // a chain with a gap would say a redirect went where it did not
        }
        evidence.redirects.push_back({*url, hop.kind, hop.status >= 100 && hop.status <= 599 ? hop.status : 0});
    }
    std::optional<std::pair<std::string, std::string>> lastHopRefused;
    bool hopFailed = false;
    for (const NavigationHopRecord& hop : seen.hops) {
        if (!hop.failed || hop.status != 0)
            continue;
        const RefusalRecord* refusal = refusalOf(hop.url, broker);
        if (refusal) {
            const auto [stage, code] = limitationOf(*refusal);
            limit(stage, code);
            limit("navigation", code);
        } else {
            hopFailed = true;
        }
        if (&hop == &seen.hops.back() && refusal)
            lastHopRefused = limitationOf(*refusal);
    }
    if (committed) {
        if (const auto url = reportableAddress(seen.finalURL))
            evidence.finalURL = *url;
        else if (!seen.finalURL.empty())
            leftOut("navigation");
    }

    // DNS: public answers of names that resolved, names in ascending order.
    std::map<std::string, std::set<std::string>> answersByName;
    std::map<std::string, std::map<std::string, std::uint32_t>> ttl;
    for (const ResolutionRecord& resolution : broker.resolutions) {
        if (!isHostName(resolution.hostname))
            continue;
        for (const ResolvedAddress& answer : resolution.answers)
            if (classifyRange(answer.address) == AddressClass::publicAddress)
                ttl[resolution.hostname][answer.address.text()] = answer.ttlSeconds;
    }
    for (const auto& [name, answers] : ttl) {
        if (evidence.dnsResolutions.size() >= 100)
            break;
        FC::DNSResolution resolution{name, {}};
        for (const auto& [address, seconds] : answers)
            if (resolution.answers.size() < 16)
                resolution.answers.push_back({address, seconds});
        evidence.dnsResolutions.push_back(std::move(resolution));
    }

    // TLS, one entry per https origin, written with its port as the final address is matched.
    std::map<std::string, FC::TLSEvidence> tlsByOrigin;
    for (const TLSRecord& tls : seen.tls) {
        const auto origin = reportableOrigin(tls.origin + "/");
        if (!origin)
            leftOut("tls");
        if (!origin || origin->rfind("https://", 0) != 0)
            continue;
        const std::string host = hostOf(*origin);
        const std::string port = authorityOf(*origin)->port.empty() ? "443" : authorityOf(*origin)->port;
        FC::TLSEvidence entry;
        entry.origin = "https://" + host + ":" + port;
        entry.status = "valid";  // the browser completed the handshake and accepted the chain
        entry.protocol = tls.protocol == "TLS 1.3" ? "tls1.3" : tls.protocol == "TLS 1.2" ? "tls1.2" : "none";
        entry.subject = reportableText(tls.subject, 256);
        entry.issuer = reportableText(tls.issuer, 256);
        std::set<std::string> names;
        for (const std::string& name : tls.dnsNames)
            if (isHostName(lowered(name)) && names.size() < 32)
                names.insert(lowered(name));
        entry.dnsNames.assign(names.begin(), names.end());
        entry.notBefore = internetTime(std::chrono::system_clock::time_point(std::chrono::seconds(tls.validFrom)));
        entry.notAfter = internetTime(std::chrono::system_clock::time_point(std::chrono::seconds(tls.validTo)));
        if (tls.validTo <= tls.validFrom)
            entry.status = "unavailable";
        tlsByOrigin.emplace(entry.origin, entry);
    }
    for (auto& [origin, entry] : tlsByOrigin)
        if (evidence.tlsConnections.size() < 25)
            evidence.tlsConnections.push_back(entry);

    // The final response and its security headers.
    const auto header = [&](const char* name) { return seen.finalHeaders.count(name) != 0; };
    if (committed && seen.finalStatus >= 100 && seen.finalStatus <= 599) {
        evidence.finalResponse.status = seen.finalStatus;
        evidence.finalResponse.contentType = isMediaType(seen.finalMediaType) ? seen.finalMediaType : "application/octet-stream";
    }
    FC::SecurityHeaders& headers = evidence.finalResponse.securityHeaders;
    const std::string csp = seen.finalHeaders.count("content-security-policy") ? lowered(seen.finalHeaders.at("content-security-policy")) : "";
    headers.contentSecurityPolicy = header("content-security-policy") ? "enforced"
                                    : header("content-security-policy-report-only") ? "report_only" : "absent";
    const bool frameAncestors = csp.find("frame-ancestors") != std::string::npos;
    headers.frameProtection = header("x-frame-options") ? (frameAncestors ? "both" : "x_frame_options") : (frameAncestors ? "csp" : "absent");
    headers.strictTransportSecurity = header("strict-transport-security");
    headers.referrerPolicy = header("referrer-policy");
    headers.permissionsPolicy = header("permissions-policy");
    headers.xContentTypeOptions = header("x-content-type-options");
    headers.crossOriginOpenerPolicy = header("cross-origin-opener-policy");
    headers.crossOriginEmbedderPolicy = header("cross-origin-embedder-policy");

    // The page.
    FC::PageIdentity& page = evidence.page;
    const std::string text = reportableText(seen.visibleText, 65536);
    page.title = reportableText(seen.title, 512);
    page.language = isLanguageTag(seen.language) ? seen.language : "";
    const bool htmlPage = seen.finalMediaType == "text/html" || seen.finalMediaType == "application/xhtml+xml";
    if (!committed)
        page.renderStatus = "error";
    else if (seen.finalStatus >= 400)
        page.renderStatus = "error";
    else if (!htmlPage && !seen.finalMediaType.empty())
        page.renderStatus = "non_page";
    else if (seen.pageExtracted && text.empty() && page.title.empty())
        page.renderStatus = "blank";
    else
        page.renderStatus = "rendered";
    page.domAnalyzed = seen.pageExtracted;
    page.visibleTextAnalyzed = seen.pageExtracted;
    page.framesAnalyzed = seen.pageExtracted && seen.framesUnread == 0;
    page.ocrAnalyzed = visit.ocr.ran;
    const std::string claimsIn = lowered(page.title + " " + text + " " + visit.ocr.text);
    std::set<std::string> claims;
    for (const std::string& brand : visit.brands) {
        const std::string name = reportableText(brand, 128);
        if (claims.size() < 16 && !name.empty() && containsWord(claimsIn, lowered(name)))
            claims.insert(name);
    }
    page.brandClaims.assign(claims.begin(), claims.end());

    // Forms.
    static const std::set<std::string> fieldKinds = {"username", "email", "password", "payment_card", "recovery_code",
                                                     "seed_phrase", "other_sensitive"};
    evidence.formsAnalyzed = seen.pageExtracted;
    // A form whose action the report cannot write (a port other than 80 and 443, say) is not
    // listed, but what it asks for and where it sends it are still judged.
    std::vector<FormRecord> formsLeftOut;
    for (const FormRecord& form : seen.forms) {
        std::set<std::string> kinds;
        for (const std::string& kind : form.fieldKinds)
            if (fieldKinds.count(kind))
                kinds.insert(kind);
        if (kinds.empty())
            continue;
        const auto action = reportableOrigin(form.actionURL);
        if (!action || evidence.forms.size() >= 32) {
            formsLeftOut.push_back({{kinds.begin(), kinds.end()}, form.actionURL, form.method});
            continue;
        }
        evidence.forms.push_back({{kinds.begin(), kinds.end()}, *action, form.method == "get" || form.method == "post" ? form.method : "other"});
    }
    if (!formsLeftOut.empty())
        leftOut("forms");

    // Contacted origins: what the broker connected to, with the browser's request kinds.
    std::map<std::string, FC::OriginEvidence> origins;
    std::int64_t requestsLeft = 200, bytesLeft = 31'457'280;
    for (const OriginRecord& contacted : broker.origins) {
        const bool defaultPort = (contacted.scheme == "https" && contacted.port == 443) || (contacted.scheme == "http" && contacted.port == 80);
        const std::string host = contacted.host.find(':') != std::string::npos ? "[" + contacted.host + "]" : contacted.host;
        const std::string browsersOrigin = contacted.scheme + "://" + host + (defaultPort ? "" : ":" + std::to_string(contacted.port));
        const auto written = reportableOrigin(browsersOrigin + "/");
        if (!written || origins.size() >= 25) {
            leftOut("network");
            continue;
        }
        const std::string origin = *written;
        if (origins.count(origin))
            continue;
        FC::OriginEvidence entry;
        entry.origin = origin;
        std::set<std::string> types;
        std::int64_t requests = contacted.requests;
        if (auto found = seen.requestsByOrigin.find(browsersOrigin); found != seen.requestsByOrigin.end()) {
            for (const std::string& type : found->second.resourceTypes)
                types.insert(resourceTypeOf(type));
            requests = std::max<std::int64_t>(requests, found->second.requests);
        }
        if (types.empty())
            types.insert("other");
        entry.resourceTypes.assign(types.begin(), types.end());
        entry.requestCount = std::clamp<std::int64_t>(std::min(requests, requestsLeft), 1, 200);
        entry.transferredBytes = std::clamp<std::int64_t>(contacted.bytes, 0, bytesLeft);
        if (requestsLeft <= 0)
            break;
        requestsLeft -= entry.requestCount;
        bytesLeft -= entry.transferredBytes;
        origins.emplace(origin, entry);
    }
    for (auto& [origin, entry] : origins)
        evidence.contactedOrigins.push_back(entry);

    // Behaviour.
    std::set<std::string> behaviours = seen.behaviors;
    behaviours.erase("clipboard_write_command");
    if (seen.fingerprintingAPIs.size() >= 2)
        behaviours.insert("fingerprinting");
    // A lure to paste a command into a prompt: the command put on the clipboard as the page loaded,
    // or (where the page could not reach the clipboard, or waits for a click to use it) the steps
    // shown with a command at hand, or copied as the page's controls were pressed. A press's copy
    // alone is a copy button's, as on a program's own install page; the steps make it a lure.
    const bool copiedCommand = std::any_of(seen.clipboardTexts.begin(), seen.clipboardTexts.end(), isClickFixCommand);
    const bool commandAtHand = std::any_of(seen.fieldTexts.begin(), seen.fieldTexts.end(), containsCommandLine) ||
                               containsCommandLine(seen.visibleText) || containsCommandLine(visit.ocr.text) ||
                               containsCommandLine(seen.textAfterPresses) ||
                               std::any_of(seen.copiedOnPress.begin(), seen.copiedOnPress.end(), isClickFixCommand);
    // The steps are read in each text on its own: the page as it loaded, its screenshot's words, the
    // page after its presses; the end of one and the start of another are no list of steps.
    const auto stepsShown = [&] {
        return showsPasteAndRunSteps(seen.visibleText) || showsPasteAndRunSteps(visit.ocr.text) || showsPasteAndRunSteps(seen.textAfterPresses);
    };
    if (copiedCommand || (commandAtHand && stepsShown()))
        behaviours.insert("clickfix_instruction");
    evidence.behaviorAnalysis.analyzed = ranToEnd && committed;
    if (evidence.behaviorAnalysis.analyzed)
        evidence.behaviorAnalysis.codes.assign(behaviours.begin(), behaviours.end());

    // Downloads.
    evidence.downloadAnalysis.analyzed = visit.browserStarted && seen.launched && !seen.crashed;
    std::int64_t downloadBytes = 0;
    std::vector<const DownloadRecord*> reported;
    // An attempt whose content the browser did not give has no digest to write: it is left out,
    // and judged by its name and type on the downloads stage.
    std::vector<const DownloadRecord*> downloadsLeftOut;
    for (const DownloadRecord& download : seen.downloads) {
        if (evidence.downloadAnalysis.analyzed && download.sha256.empty()) {
            downloadsLeftOut.push_back(&download);
            continue;
        }
        if (!evidence.downloadAnalysis.analyzed || evidence.downloadAnalysis.attempts.size() >= 16 ||
            downloadBytes + download.bytes > 26'214'400)
            break;
        FC::AttemptedDownload attempt;
        attempt.name = reportableText(download.name, 255);
        attempt.mediaType = isMediaType(download.mediaType) ? download.mediaType : "application/octet-stream";
        attempt.bytes = download.bytes;
        attempt.sha256 = download.sha256;
        attempt.disposition = "blocked";
        downloadBytes += download.bytes;
        evidence.downloadAnalysis.attempts.push_back(attempt);
        reported.push_back(&download);
    }
    if (!downloadsLeftOut.empty())
        leftOut("downloads");

    // The screenshot artifact.
    if (visit.screenshot && !visit.screenshotArtifactID.empty()) {
        evidence.screenshotArtifactID = visit.screenshotArtifactID;
        report.artifacts.push_back({visit.screenshotArtifactID, "image/png", services::sha256Base64URL(visit.screenshot->png),
                                    static_cast<std::int64_t>(visit.screenshot->png.size())});
    }

    // Stages that did not run, or ran short, with their limitations.
    if (!visit.browserStarted || !seen.launched)
        limit("render", "analyzer_failure", FC::StageStatus::unavailable);
    if (seen.crashed)
        limit("render", "analyzer_failure");
    if (seen.timedOut)
        limit(committed ? "render" : "navigation", "timeout");
    for (const std::string& unresolved : broker.unresolved) {
        (void)unresolved;
        limit("dns", "dns_unavailable");
    }
    for (const std::string& cap : broker.capsMet)
        limit(cap == "dns_cap" ? "dns" : "network", cap);
    if (seen.requestCapMet)
        limit("network", "request_cap");
    if (seen.downloadCapMet)
        limit("downloads", "download_cap");
    if (!committed) {
        // A navigation the broker refused did not fail: it was kept from its destination. That
        // holds for the target itself as for a redirect, whether or not the browser's events
        // marked its hop failed, or listed it at all.
        if (!lastHopRefused) {
            const std::string& destination = seen.hops.empty() ? visit.targetURL : seen.hops.back().url;
            if (const RefusalRecord* refusal = refusalOf(destination, broker)) {
                lastHopRefused = limitationOf(*refusal);
                limit(lastHopRefused->first, lastHopRefused->second);
            }
        }
        const std::string why = lastHopRefused ? lastHopRefused->second : "navigation_error";
        if (!seen.timedOut && !seen.canceled)
            limit("navigation", why);
        for (const char* stage : {"tls", "response_headers", "render", "dom_text", "forms", "behavior"})
            limit(stage, seen.timedOut ? "timeout" : why, FC::StageStatus::unavailable);
    } else if (seen.tooManyHops || hopFailed) {
        limit("navigation", "navigation_error");
    }
    if (committed && !seen.pageExtracted) {
        for (const char* stage : {"dom_text", "forms"})
            limit(stage, "analyzer_failure", FC::StageStatus::unavailable);
    }
    if (committed && !evidence.behaviorAnalysis.analyzed)
        limit("behavior", seen.timedOut ? "timeout" : "analyzer_failure");
    // What the page showed was read while it still changed, or without some of its frames.
    for (const char* stage : {"dom_text", "forms"}) {
        if (committed && seen.settleCapMet)
            limit(stage, "timeout");
        if (committed && seen.frameCapMet)
            limit(stage, "frame_cap");
        else if (committed && seen.pageExtracted && seen.framesUnread > 0)
            limit(stage, "analyzer_failure");
    }
    if (committed && page.renderStatus == "blank")
        limit("render", "blank_page");
    const bool httpsFinal = evidence.finalURL.rfind("https://", 0) == 0;
    if (committed && httpsFinal && evidence.tlsConnections.empty())
        limit("tls", "analyzer_failure", FC::StageStatus::unavailable);
    if (!visit.screenshot)
        limit("screenshot", "screenshot_unavailable", FC::StageStatus::unavailable);
    if (!visit.ocr.ran)
        limit("ocr", visit.screenshot ? "analyzer_failure" : "screenshot_unavailable", FC::StageStatus::unavailable);
    if (seen.canceled && committed)
        limit("render", "analyzer_failure");
    // Events the browser sent faster than the visit could read them were dropped unseen.
    for (const std::string& method : seen.droppedEvents)
        limit(stageOfDroppedEvent(method), "analyzer_failure");

    for (const StageDefinition& stage : stageDefinitions())
        report.stages.push_back({stage.code, status[stage.code], at, stage.provenance, stage.analyzerVersion});

    // Findings and observations, each citing the evidence it rests on.
    std::set<std::string> findingCodes, observationCodes;
    using References = std::vector<std::string>;
    const auto find = [&](const std::string& code, FC::Severity severity, const References& evidenceRefs, std::string stage) {
        if (findingCodes.insert(code).second)
            report.findings.push_back({code, severity, evidenceRefs, {std::move(stage)}});
    };
    const auto observe = [&](const std::string& code, const References& evidenceRefs, std::string stage) {
        if (observationCodes.insert(code).second)
            report.observations.push_back({code, evidenceRefs, {std::move(stage)}});
    };
    const std::string pageHost = hostOf(evidence.finalURL);
    const auto judgeForm = [&](const std::vector<std::string>& kinds, const std::string& action, const References& refs) {
        const auto has = [&](const char* kind) { return std::count(kinds.begin(), kinds.end(), kind) != 0; };
        const bool elsewhere = !pageHost.empty() && hostOf(action) != pageHost;
        const bool credentials = has("password");
        if (credentials && elsewhere)
            find("credential_exfiltration_target", FC::Severity::high, refs, "forms");
        if (has("payment_card") && elsewhere)
            find("payment_exfiltration_target", FC::Severity::high, refs, "forms");
        if (credentials && (lowered(action).rfind("http://", 0) == 0 || evidence.finalURL.rfind("http://", 0) == 0))
            find("credential_form_insecure_transport", FC::Severity::high, refs, "forms");
        if (has("seed_phrase"))
            find("seed_phrase_request", FC::Severity::high, refs, "forms");
        if (credentials)
            observe("credential_form_present", refs, "forms");
        if (has("payment_card"))
            observe("payment_form_present", refs, "forms");
        if (has("recovery_code"))
            observe("recovery_code_field_present", refs, "forms");
    };
    for (std::size_t i = 0; i < evidence.forms.size(); ++i)
        judgeForm(evidence.forms[i].fieldKinds, evidence.forms[i].actionOrigin, {"evidence:forms:" + std::to_string(i)});
    // A form left out of the evidence rests on the page that showed it and on the forms stage.
    for (const FormRecord& form : formsLeftOut)
        judgeForm(form.fieldKinds, form.actionURL, {"evidence:page", "stage:forms"});
    const auto& codes = evidence.behaviorAnalysis.codes;
    const auto behaved = [&](const char* code) { return std::count(codes.begin(), codes.end(), code) != 0; };
    const auto behaviourRef = [](const char* code) { return std::string("evidence:behaviors:") + code; };
    if (behaved("clickfix_instruction"))
        find("clickfix_command_instruction", FC::Severity::high, {behaviourRef("clickfix_instruction")}, "behavior");
    for (std::size_t i = 0; i < evidence.downloadAnalysis.attempts.size(); ++i) {
        const std::string ref = "evidence:downloads:" + std::to_string(i);
        if (looksExecutable(*reported[i]))
            find("executable_download_attempt", FC::Severity::medium, {ref}, "downloads");
        observe("download_blocked", {ref}, "downloads");
    }
    for (const DownloadRecord* download : downloadsLeftOut) {
        if (looksExecutable(*download))
            find("executable_download_attempt", FC::Severity::medium, {"evidence:page", "stage:downloads"}, "downloads");
        observe("download_blocked", {"evidence:page", "stage:downloads"}, "downloads");
    }
    if (behaved("custom_protocol"))
        find("custom_protocol_launch_attempt", FC::Severity::low, {behaviourRef("custom_protocol")}, "behavior");
    if (behaved("obfuscated_script"))
        find("obfuscated_script_behavior", FC::Severity::low, {behaviourRef("obfuscated_script")}, "behavior");
    if (behaved("popup"))
        find("popup_or_fullscreen_coercion", FC::Severity::low, {behaviourRef("popup")}, "behavior");
    else if (behaved("fullscreen"))
        find("popup_or_fullscreen_coercion", FC::Severity::low, {behaviourRef("fullscreen")}, "behavior");
    if (httpsFinal) {
        for (std::size_t i = 0; i < evidence.contactedOrigins.size(); ++i) {
            const FC::OriginEvidence& origin = evidence.contactedOrigins[i];
            const auto& types = origin.resourceTypes;
            if (origin.origin.rfind("http://", 0) == 0 &&
                (std::count(types.begin(), types.end(), "script") || std::count(types.begin(), types.end(), "frame")))
                find("mixed_content_active_resource", FC::Severity::low, {"evidence:origins:" + std::to_string(i)}, "network");
        }
    }
    if (evidence.redirects.size() > 1)
        observe("redirect_chain_present", {"evidence:redirects:1"}, "navigation");
    if (behaved("state_changing_request"))
        observe("state_changing_request_blocked", {behaviourRef("state_changing_request")}, "behavior");
    if (behaved("permission_request"))
        observe("permission_request_blocked", {behaviourRef("permission_request")}, "behavior");
    if (behaved("fingerprinting"))
        observe("fingerprinting_observed", {behaviourRef("fingerprinting")}, "behavior");
    if (behaved("service_worker"))
        observe("service_worker_registration_blocked", {behaviourRef("service_worker")}, "behavior");
    if (behaved("clipboard_write"))
        observe("clipboard_write_blocked", {behaviourRef("clipboard_write")}, "behavior");
    if (evidence.finalResponse.status != 0 &&
        (headers.contentSecurityPolicy != "absent" || headers.frameProtection != "absent" || headers.strictTransportSecurity ||
         headers.referrerPolicy || headers.permissionsPolicy || headers.xContentTypeOptions || headers.crossOriginOpenerPolicy ||
         headers.crossOriginEmbedderPolicy))
        observe("security_headers_observed", {"evidence:final_response"}, "response_headers");

    // The assessment the findings, limitations and stages call for; a negative one only where the
    // evidence shows a whole visit.
    const bool high = std::any_of(report.findings.begin(), report.findings.end(), [](const FC::Finding& f) { return f.severity == FC::Severity::high; });
    const bool allComplete = std::all_of(report.stages.begin(), report.stages.end(),
                                         [](const FC::Stage& s) { return s.status == FC::StageStatus::complete; });
    if (high)
        report.assessment = FC::Assessment::highConcern;
    else if (!report.findings.empty())
        report.assessment = FC::Assessment::caution;
    else if (report.limitations.empty() && allComplete && supportsNegative(evidence))
        report.assessment = FC::Assessment::noNamedIndicators;
    else {
        // A visit that met no limit but whose evidence cannot carry a negative assessment (an
        // address that names no host to resolve, say) is inconclusive, and says where it fell short.
        if (report.limitations.empty() && allComplete) {
            const std::string stage = evidence.dnsResolutions.empty() ? "dns" : "navigation";
            report.limitations.push_back({"inconclusive_after_contact", stage, at});
            for (FC::Stage& reported : report.stages)
                if (reported.code == stage)
                    reported.status = FC::StageStatus::limited;
        }
        report.assessment = FC::Assessment::inconclusive;
    }

    // How the job ended, and how far the visit reached the destination.
    report.runStatus = seen.canceled ? FC::RunStatus::canceled : (visit.browserStarted && seen.launched) ? FC::RunStatus::complete : FC::RunStatus::failed;
    const Reach reach = reachOf(seen);
    report.contactState = reach.state;
    composed.navigationCommittedAt = reach.navigationCommittedAt;
    composed.contactObservedAt = reach.contactObservedAt;
    return composed;
}

Reach reachOf(const BrowserObservation& seen) {
    Reach reach;
    if (seen.navigationCommittedAt) {
        reach.navigationCommittedAt = seen.navigationCommittedAt;
        reach.state = FC::ContactState::navigationCommitted;
        if (seen.loadedAt) {
            reach.contactObservedAt = std::max(*seen.loadedAt, *seen.navigationCommittedAt);
            reach.state = FC::ContactState::contactObserved;
        }
    }
    return reach;
}

}  // namespace gw::scanner
