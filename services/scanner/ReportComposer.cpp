#include "services/scanner/ReportComposer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include "services/common/Digests.h"

namespace gw::scanner {

namespace FC = gw::FlightCheck;

namespace {

bool isLDHLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.')
        return false;
    bool letter = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!isLDHLabel(label))
            return false;
        letter = letter || std::any_of(label.begin(), label.end(), [](unsigned char c) { return !std::isdigit(c); });
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return letter;
}

bool isCanonicalIPv4(const std::string& text) {
    in_addr address;
    char back[INET_ADDRSTRLEN];
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && inet_ntop(AF_INET, &address, back, sizeof back) && text == back;
}

bool isCanonicalIPv6(const std::string& text) {
    in6_addr address;
    char back[INET6_ADDRSTRLEN];
    return inet_pton(AF_INET6, text.c_str(), &address) == 1 && inet_ntop(AF_INET6, &address, back, sizeof back) && text == back;
}

bool hasEscapedControl(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '%' || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            continue;
        const int value = std::stoi(text.substr(i + 1, 2), nullptr, 16);
        if (value < 0x20 || value == 0x5c || value == 0x7f)
            return true;
        i += 2;
    }
    return false;
}

struct Authority {
    std::string scheme, host, port;
};

std::optional<Authority> authorityOf(const std::string& address) {
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    Authority result;
    result.scheme = address.substr(0, schemeEnd);
    std::transform(result.scheme.begin(), result.scheme.end(), result.scheme.begin(), ::tolower);
    const std::size_t end = address.find_first_of("/?#", schemeEnd + 3);
    std::string authority = address.substr(schemeEnd + 3, end == std::string::npos ? std::string::npos : end - schemeEnd - 3);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        result.host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            result.port = authority.substr(close + 2);
            if (result.port.empty())
                return std::nullopt;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
        result.host = authority.substr(0, colon);
        result.port = authority.substr(colon + 1);
        if (result.port.empty())
            return std::nullopt;
    } else {
        result.host = authority;
    }
    return result;
}

bool isReportableHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return isCanonicalIPv6(host.substr(1, host.size() - 2));
    if (!host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
        return isCanonicalIPv4(host);
    return isHostName(host);
}

// "scheme://host" for an address that may be reported, the port kept only when written.
std::optional<std::string> reportableOrigin(const std::string& address) {
    if (!isReportableAddress(address))
        return std::nullopt;
    const auto authority = authorityOf(address);
    std::string host = authority->host;
    std::transform(host.begin(), host.end(), host.begin(), ::tolower);
    return authority->scheme + "://" + host + (authority->port.empty() ? "" : ":" + authority->port);
}

std::string hostOf(const std::string& origin) {
    const auto authority = authorityOf(origin);
    if (!authority)
        return {};
    std::string host = authority->host;
    std::transform(host.begin(), host.end(), host.begin(), ::tolower);
    return host;
}

// A text the report may carry: no C0 controls, DEL, format or separator characters, nor
// noncharacters; invalid UTF-8 is dropped; cut at a character boundary within maxBytes.
std::string reportableText(const std::string& text, std::size_t maxBytes) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        std::uint32_t scalar = length == 1 ? lead : lead & (0xff >> (length + 1));
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next >> 6) == 2;
            scalar = (scalar << 6) | (next & 0x3f);
        }
        const bool refused = !valid || scalar < 0x20 || scalar == 0x7f || (scalar >= 0xfdd0 && scalar <= 0xfdef) ||
                             (scalar & 0xfffe) == 0xfffe || scalar == 0xad || (scalar >= 0x600 && scalar <= 0x605) ||
                             scalar == 0x61c || scalar == 0x6dd || scalar == 0x70f || scalar == 0x180e ||
                             (scalar >= 0x200b && scalar <= 0x200f) || (scalar >= 0x2028 && scalar <= 0x202e) ||
                             (scalar >= 0x2060 && scalar <= 0x206f) || scalar == 0xfeff || (scalar >= 0xfff9 && scalar <= 0xfffb) ||
                             scalar == 0x110bd || scalar == 0x110cd || (scalar >= 0x1bca0 && scalar <= 0x1bca3) ||
                             (scalar >= 0x1d173 && scalar <= 0x1d17a) || scalar == 0xe0001 || (scalar >= 0xe0020 && scalar <= 0xe007f) ||
                             (scalar >= 0xd800 && scalar <= 0xdfff) || scalar > 0x10ffff;
        if (refused) {
            if (scalar < 0x20 && !out.empty() && out.back() != ' ')
                out.push_back(' ');  // line breaks and tabs read as spaces
        } else {
            if (out.size() + length > maxBytes)
                break;
            out.append(text, i, length);
        }
        i += length;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool isLanguageTag(const std::string& tag) {
    if (tag.size() > 32)
        return false;
    if (tag.empty())
        return true;
    std::size_t start = 0;
    for (int part = 0;; ++part) {
        const std::size_t dash = tag.find('-', start);
        const std::string piece = tag.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        if (part >= 4)
            return false;
        const bool letters = std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isalpha(c); });
        const bool alnum = std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isalnum(c); });
        if (part == 0 ? !(letters && piece.size() >= 2 && piece.size() <= 3) : !(alnum && piece.size() >= 2 && piece.size() <= 8))
            return false;
        if (dash == std::string::npos)
            return true;
        start = dash + 1;
    }
}

bool isMediaType(const std::string& type) {
    const std::size_t slash = type.find('/');
    if (slash == std::string::npos || type.find('/', slash + 1) != std::string::npos)
        return false;
    for (const std::string& part : {type.substr(0, slash), type.substr(slash + 1)}) {
        if (part.empty() || part.size() > 64 || !(std::islower(static_cast<unsigned char>(part[0])) || std::isdigit(static_cast<unsigned char>(part[0]))))
            return false;
        for (unsigned char c : part)
            if (!(std::islower(c) || std::isdigit(c) || std::string_view("!#$&^_.+-").find(static_cast<char>(c)) != std::string_view::npos))
                return false;
    }
    return true;
}

std::string resourceTypeOf(const std::string& devtoolsType) {
    static const std::map<std::string, std::string> types = {
        {"Document", "document"}, {"Script", "script"}, {"Stylesheet", "stylesheet"}, {"Image", "image"}, {"Font", "font"},
        {"Media", "media"}, {"XHR", "xhr"}, {"Fetch", "fetch"}, {"Frame", "frame"}};
    const auto found = types.find(devtoolsType);
    return found == types.end() ? "other" : found->second;
}

bool looksExecutable(const DownloadRecord& download) {
    std::string name = download.name;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    static const char* extensions[] = {".exe", ".msi", ".scr", ".bat", ".cmd", ".com", ".pif", ".ps1", ".vbs", ".js",
                                       ".jar", ".apk", ".dmg", ".pkg", ".app", ".deb", ".rpm", ".sh", ".appimage",
                                       ".dll", ".hta", ".lnk", ".msix", ".appx"};
    for (const char* extension : extensions) {
        const std::string e = extension;
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    static const char* types[] = {"application/x-msdownload", "application/x-msdos-program", "application/x-dosexec",
                                  "application/vnd.microsoft.portable-executable", "application/x-executable",
                                  "application/java-archive", "application/vnd.android.package-archive", "application/x-msi",
                                  "application/x-sh", "application/x-apple-diskimage"};
    return download.executableContent ||
           std::any_of(std::begin(types), std::end(types), [&](const char* type) { return download.mediaType == type; });
}

// A command a "paste this into Run" page puts on the clipboard: a shell or script host asked to
// fetch or run something.
bool isClickFixText(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* command : {"powershell", "pwsh", "mshta", "rundll32", "regsvr32", "certutil", "bitsadmin",
                                "invoke-expression", "cmd /c", "cmd.exe /c", "| iex", "|iex"})
        if (lower.find(command) != std::string::npos)
            return true;
    for (const char* fetch : {"curl ", "wget "}) {
        const std::size_t at = lower.find(fetch);
        if (at == std::string::npos)
            continue;
        for (const char* shell : {"| sh", "|sh", "| bash", "|bash"})
            if (lower.find(shell, at) != std::string::npos)
                return true;
    }
    return false;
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

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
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

bool isReportableAddress(const std::string& address) {
    if (address.empty() || address.size() > 16384 || address.find('\\') != std::string::npos || hasEscapedControl(address))
        return false;
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
        return false;
    const auto authority = authorityOf(address);
    if (!authority || (authority->scheme != "http" && authority->scheme != "https"))
        return false;
    if (!authority->port.empty() && authority->port != "80" && authority->port != "443")
        return false;
    if (authority->host.find('%') != std::string::npos)
        return false;
    return isReportableHost(authority->host);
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

    // Navigation chain and final address.
    for (const NavigationHopRecord& hop : seen.hops) {
        if (evidence.redirects.size() >= 11 || !isReportableAddress(hop.url))
            break;
        evidence.redirects.push_back({hop.url, hop.kind, hop.status >= 100 && hop.status <= 599 ? hop.status : 0});
    }
    if (committed && isReportableAddress(seen.finalURL))
        evidence.finalURL = seen.finalURL;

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
    page.framesAnalyzed = seen.pageExtracted;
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
    for (const FormRecord& form : seen.forms) {
        std::set<std::string> kinds;
        for (const std::string& kind : form.fieldKinds)
            if (fieldKinds.count(kind))
                kinds.insert(kind);
        const auto action = reportableOrigin(form.actionURL);
        if (kinds.empty() || !action || evidence.forms.size() >= 32)
            continue;
        evidence.forms.push_back({{kinds.begin(), kinds.end()}, *action, form.method == "get" || form.method == "post" ? form.method : "other"});
    }

    // Contacted origins: what the broker connected to, with the browser's request kinds.
    std::map<std::string, FC::OriginEvidence> origins;
    std::int64_t requestsLeft = 200, bytesLeft = 31'457'280;
    for (const OriginRecord& contacted : broker.origins) {
        const bool defaultPort = (contacted.scheme == "https" && contacted.port == 443) || (contacted.scheme == "http" && contacted.port == 80);
        if (!defaultPort && contacted.port != 80 && contacted.port != 443)
            continue;
        const std::string host = contacted.host.find(':') != std::string::npos ? "[" + contacted.host + "]" : contacted.host;
        const std::string origin = contacted.scheme + "://" + host + (defaultPort ? "" : ":" + std::to_string(contacted.port));
        if (!isReportableAddress(origin + "/") || origins.count(origin) || origins.size() >= 25)
            continue;
        FC::OriginEvidence entry;
        entry.origin = origin;
        std::set<std::string> types;
        std::int64_t requests = contacted.requests;
        if (auto found = seen.requestsByOrigin.find(origin); found != seen.requestsByOrigin.end()) {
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
    if (std::any_of(seen.clipboardTexts.begin(), seen.clipboardTexts.end(), isClickFixText))
        behaviours.insert("clickfix_instruction");
    evidence.behaviorAnalysis.analyzed = ranToEnd && committed;
    if (evidence.behaviorAnalysis.analyzed)
        evidence.behaviorAnalysis.codes.assign(behaviours.begin(), behaviours.end());

    // Downloads.
    evidence.downloadAnalysis.analyzed = visit.browserStarted && seen.launched && !seen.crashed;
    std::int64_t downloadBytes = 0;
    std::vector<const DownloadRecord*> reported;
    for (const DownloadRecord& download : seen.downloads) {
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
        if (!seen.timedOut && !seen.canceled)
            limit("navigation", "navigation_error");
        for (const char* stage : {"tls", "response_headers", "render", "dom_text", "forms", "behavior"})
            limit(stage, seen.timedOut ? "timeout" : "navigation_error", FC::StageStatus::unavailable);
    } else if (seen.tooManyHops) {
        limit("navigation", "navigation_error");
    }
    if (committed && !seen.pageExtracted) {
        for (const char* stage : {"dom_text", "forms"})
            limit(stage, "analyzer_failure", FC::StageStatus::unavailable);
    }
    if (committed && !evidence.behaviorAnalysis.analyzed)
        limit("behavior", seen.timedOut ? "timeout" : "analyzer_failure");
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

    for (const StageDefinition& stage : stageDefinitions())
        report.stages.push_back({stage.code, status[stage.code], at, stage.provenance, stage.analyzerVersion});

    // Findings and observations, each citing the evidence it rests on.
    std::set<std::string> findingCodes, observationCodes;
    const auto find = [&](const std::string& code, FC::Severity severity, std::string evidenceRef, std::string stage) {
        if (findingCodes.insert(code).second)
            report.findings.push_back({code, severity, {std::move(evidenceRef)}, {std::move(stage)}});
    };
    const auto observe = [&](const std::string& code, std::string evidenceRef, std::string stage) {
        if (observationCodes.insert(code).second)
            report.observations.push_back({code, {std::move(evidenceRef)}, {std::move(stage)}});
    };
    const std::string pageHost = hostOf(evidence.finalURL);
    for (std::size_t i = 0; i < evidence.forms.size(); ++i) {
        const FC::FormEvidence& form = evidence.forms[i];
        const auto has = [&](const char* kind) { return std::count(form.fieldKinds.begin(), form.fieldKinds.end(), kind) != 0; };
        const std::string ref = "evidence:forms:" + std::to_string(i);
        const bool elsewhere = !pageHost.empty() && hostOf(form.actionOrigin) != pageHost;
        const bool credentials = has("password");
        if (credentials && elsewhere)
            find("credential_exfiltration_target", FC::Severity::high, ref, "forms");
        if (has("payment_card") && elsewhere)
            find("payment_exfiltration_target", FC::Severity::high, ref, "forms");
        if (credentials && (form.actionOrigin.rfind("http://", 0) == 0 || evidence.finalURL.rfind("http://", 0) == 0))
            find("credential_form_insecure_transport", FC::Severity::high, ref, "forms");
        if (has("seed_phrase"))
            find("seed_phrase_request", FC::Severity::high, ref, "forms");
        if (credentials)
            observe("credential_form_present", ref, "forms");
        if (has("payment_card"))
            observe("payment_form_present", ref, "forms");
        if (has("recovery_code"))
            observe("recovery_code_field_present", ref, "forms");
    }
    const auto& codes = evidence.behaviorAnalysis.codes;
    const auto behaved = [&](const char* code) { return std::count(codes.begin(), codes.end(), code) != 0; };
    const auto behaviourRef = [](const char* code) { return std::string("evidence:behaviors:") + code; };
    if (behaved("clickfix_instruction"))
        find("clickfix_command_instruction", FC::Severity::high, behaviourRef("clickfix_instruction"), "behavior");
    for (std::size_t i = 0; i < evidence.downloadAnalysis.attempts.size(); ++i) {
        const std::string ref = "evidence:downloads:" + std::to_string(i);
        if (looksExecutable(*reported[i]))
            find("executable_download_attempt", FC::Severity::medium, ref, "downloads");
        observe("download_blocked", ref, "downloads");
    }
    if (behaved("custom_protocol"))
        find("custom_protocol_launch_attempt", FC::Severity::low, behaviourRef("custom_protocol"), "behavior");
    if (behaved("obfuscated_script"))
        find("obfuscated_script_behavior", FC::Severity::low, behaviourRef("obfuscated_script"), "behavior");
    if (behaved("popup"))
        find("popup_or_fullscreen_coercion", FC::Severity::low, behaviourRef("popup"), "behavior");
    else if (behaved("fullscreen"))
        find("popup_or_fullscreen_coercion", FC::Severity::low, behaviourRef("fullscreen"), "behavior");
    if (httpsFinal) {
        for (std::size_t i = 0; i < evidence.contactedOrigins.size(); ++i) {
            const FC::OriginEvidence& origin = evidence.contactedOrigins[i];
            const auto& types = origin.resourceTypes;
            if (origin.origin.rfind("http://", 0) == 0 &&
                (std::count(types.begin(), types.end(), "script") || std::count(types.begin(), types.end(), "frame")))
                find("mixed_content_active_resource", FC::Severity::low, "evidence:origins:" + std::to_string(i), "network");
        }
    }
    if (evidence.redirects.size() > 1)
        observe("redirect_chain_present", "evidence:redirects:1", "navigation");
    if (behaved("state_changing_request"))
        observe("state_changing_request_blocked", behaviourRef("state_changing_request"), "behavior");
    if (behaved("permission_request"))
        observe("permission_request_blocked", behaviourRef("permission_request"), "behavior");
    if (behaved("fingerprinting"))
        observe("fingerprinting_observed", behaviourRef("fingerprinting"), "behavior");
    if (behaved("service_worker"))
        observe("service_worker_registration_blocked", behaviourRef("service_worker"), "behavior");
    if (behaved("clipboard_write"))
        observe("clipboard_write_blocked", behaviourRef("clipboard_write"), "behavior");
    if (evidence.finalResponse.status != 0 &&
        (headers.contentSecurityPolicy != "absent" || headers.frameProtection != "absent" || headers.strictTransportSecurity ||
         headers.referrerPolicy || headers.permissionsPolicy || headers.xContentTypeOptions || headers.crossOriginOpenerPolicy ||
         headers.crossOriginEmbedderPolicy))
        observe("security_headers_observed", "evidence:final_response", "response_headers");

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
