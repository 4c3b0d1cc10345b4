// The evidence check runs in a fixed order: counts first, so an oversized list costs nothing per
// entry; then each list in turn, orders checked against the previous entry, vocabularies and
// references held in sets. Sums are of 64-bit integers kept far from overflow by the per-entry
// bounds.
#include "protocol/FlightCheckEvidenceValidation.h"

#include "protocol/FlightCheckReportValidation.h"
#include "protocol/FlightCheckTargetDigest.h"
#include "protocol/FlightCheckWireForms.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace gw::FlightCheck {
namespace {

// The std::size_t limits cap list lengths; the std::int64_t ones cap signed counts and byte
// totals, which are also checked from below.
constexpr std::size_t maximumRedirects = 11;
constexpr std::size_t maximumResolutions = 100;
constexpr std::size_t maximumAnswers = 16;
constexpr std::size_t maximumConnections = 25;
constexpr std::size_t maximumConnectionNames = 32;
constexpr std::size_t maximumForms = 32;
constexpr std::size_t maximumFieldKinds = 16;
constexpr std::size_t maximumOrigins = 25;
constexpr std::size_t maximumResourceTypes = 10;
constexpr std::int64_t maximumRequests = 200;
// 30 MiB (30 * 1,048,576), for one origin and again for all origins together.
constexpr std::int64_t maximumTransferredBytes = 31'457'280;
constexpr std::size_t maximumBehaviorCodes = 64;
constexpr std::size_t maximumDownloads = 16;
// 25 MiB (25 * 1,048,576), for one download attempt and again for all of them together.
constexpr std::int64_t maximumDownloadBytes = 26'214'400;
constexpr std::size_t maximumBrandClaims = 16;

// N must match the number of words listed. With too few words the array would end in empty views,
// and in() would then accept an empty text.
template <std::size_t N>
using Vocabulary = std::array<std::string_view, N>;

constexpr Vocabulary<3> redirectKinds = {"initial", "server_redirect", "client_redirect"};
constexpr Vocabulary<6> renderStatuses = {"rendered", "blank", "challenge", "login_wall", "error", "non_page"};
constexpr Vocabulary<3> tlsStatuses = {"valid", "invalid", "unavailable"};
constexpr Vocabulary<3> tlsProtocols = {"tls1.2", "tls1.3", "none"};
constexpr Vocabulary<3> policyStates = {"absent", "enforced", "report_only"};
constexpr Vocabulary<4> frameProtections = {"absent", "csp", "x_frame_options", "both"};
constexpr Vocabulary<7> fieldKinds = {"username",       "email",         "password",   "payment_card",
                                      "recovery_code", "seed_phrase",   "other_sensitive"};
constexpr Vocabulary<3> formMethods = {"get", "post", "other"};
constexpr Vocabulary<10> resourceTypes = {"document", "script", "stylesheet", "image", "font",
                                          "media",    "xhr",    "fetch",      "frame", "other"};
constexpr Vocabulary<2> dispositions = {"blocked", "sanitized_metadata_only"};
constexpr Vocabulary<2> screenshotTypes = {"image/png", "image/jpeg"};

template <std::size_t N>
bool in(const Vocabulary<N>& vocabulary, std::string_view word) {
    return std::find(vocabulary.begin(), vocabulary.end(), word) != vocabulary.end();
}

// 0 passes beside the HTTP range: 0, 100 and 599 are taken, while 99, 600 and negative numbers are
// not.
bool validStatus(std::int64_t status) { return status == 0 || (status >= 100 && status <= 599); }

// The digest is thrown away; what counts is that targetDigest can make one from the text.
bool acceptedAddress(std::string_view text) { return targetDigest(text).succeeded(); }

// Strictly ascending byte order: no repeats.
bool strictlyAscending(const std::vector<std::string>& texts) {
    // Looks for the first neighbours that do not ascend. {"a", "c", "b"} stops at "c", "b" and
    // {"a", "a"} at the repeat; an empty list or a single text has no neighbours and passes.
    return std::adjacent_find(texts.begin(), texts.end(),
                              [](const std::string& a, const std::string& b) { return !(a < b); }) == texts.end();
}

// A list of 1 to `maximum` words, strictly ascending, each in the vocabulary.
template <std::size_t N>
bool validWordList(const std::vector<std::string>& words, std::size_t maximum, const Vocabulary<N>& vocabulary) {
    // Together the tests leave one accepted list for each set of words: {"email", "password"}
    // passes, while the reverse order, a repeat and an empty list are refused.
    if (words.empty() || words.size() > maximum || !strictlyAscending(words)) return false;
    return std::all_of(words.begin(), words.end(), [&](const std::string& word) { return in(vocabulary, word); });
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// uriparser marks an absent part with null pointers, read here as an empty view. Other views point
// into the parsed text and must not outlive it.
std::string_view rangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return {};
    return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// The second argument must already be lower case, because only the first is folded, and only its
// ASCII letters: "HTTPS" matches "https".
bool equalsLowercased(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Takes the four address bytes in network order, as inet_pton writes them.
bool isRefusedIPv4(const std::uint8_t* b) {
    // 224 and above takes in multicast (224 to 239) and the reserved block up to 255.
    if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return true;
    if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return true;  // shared address space
    if (b[0] == 169 && b[1] == 254) return true;                 // link local
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
    if (b[0] == 192 && b[1] == 168) return true;
    // The special-purpose and documentation blocks, exactly: whole /16s around them hold public
    // hosts (192.2.10.1, 198.51.99.1, 203.0.178.1).
    if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return true;  // 192.0.0.0/24, 192.0.2.0/24
    if (b[0] == 198 && (b[1] == 18 || b[1] == 19)) return true;             // 198.18.0.0/15
    if (b[0] == 198 && b[1] == 51 && b[2] == 100) return true;              // 198.51.100.0/24
    if (b[0] == 203 && b[1] == 0 && b[2] == 113) return true;               // 203.0.113.0/24
    return false;
}

bool isRefusedIPv6(const std::uint8_t* b) {
    static constexpr std::uint8_t zeros[16] = {};
    if (std::equal(b, b + 15, zeros) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if (b[0] == 0xff) return true;
    // Link-local fe80::/10: ten fixed bits let the second byte run from 0x80 to 0xbf.
    if (b[0] == 0xfe && b[1] >= 0x80 && b[1] <= 0xbf) return true;
    // Unique local fc00::/7: seven fixed bits leave two possible first bytes.
    if (b[0] == 0xfc || b[0] == 0xfd) return true;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return true;
    // ::ffff:0:0/96 carries an IPv4 address in its last four bytes. It is refused whatever that
    // address is, so an IPv4 address has to be given in its own form and pass isRefusedIPv4.
    if (std::equal(b, b + 10, zeros) && b[10] == 0xff && b[11] == 0xff) return true;
    return false;
}

}  // namespace

// The limit counts bytes, not characters. Checking it first also keeps the length within the
// std::int32_t used for indexing, as long as maximum fits one. An empty text passes.
bool validText(std::string_view text, std::size_t maximum) {
    if (text.size() > maximum) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) return false;  // not UTF-8
        if (scalar <= 0x1F || scalar == 0x7F) return false;
        if (scalar >= 0xFDD0 && scalar <= 0xFDEF) return false;
        // The last two code points of every plane are noncharacters. The mask drops the plane and
        // the lowest bit, so U+FFFE, U+FFFF, U+1FFFE and U+1FFFF all give 0xFFFE.
        if ((scalar & 0xFFFE) == 0xFFFE) return false;
        const auto type = u_charType(scalar);
        // Format characters include zero-width joiners and direction overrides such as U+202E,
        // which change how a text looks without being seen themselves.
        if (type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return false;
    }
    return true;
}

bool validHostname(std::string_view text) {
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view label = text.substr(start, end - start);
        // Two dots in a row give an empty label, which is refused here.
        if (label.empty() || label.size() > 63) return false;
        const auto alphanumeric = [](char c) { return isASCIILetter(c) || isASCIIDigit(c); };
        if (!alphanumeric(label.front()) || !alphanumeric(label.back())) return false;
        if (!std::all_of(label.begin(), label.end(), [&](char c) { return alphanumeric(c) || c == '-'; })) {
            return false;
        }
        // After the last label, end is text.size(), so start passes it and the loop ends. For
        // "a.bc" the labels start at 0 and 2, then start is 5 against a size of 4.
        start = end + 1;
    }
    return true;
}

// Parses the text as a URI, refuses the parts that do not belong to scheme, host and port, then
// asks targetDigest as well. Even a single slash after the host is refused, since it counts as a
// path.
bool validOrigin(std::string_view text) {
    if (!validText(text, 512)) return false;
    UriUriA uri;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), nullptr) != URI_SUCCESS) return false;
    // Made only after a successful parse, so each return below releases what uriparser allocated.
    struct Free {
        UriUriA* uri;
        ~Free() { uriFreeUriMembersA(uri); }
    } free{&uri};

    const std::string_view scheme = rangeText(uri.scheme);
    if (!equalsLowercased(scheme, "http") && !equalsLowercased(scheme, "https")) return false;
    if (rangeText(uri.hostText).empty()) return false;
    if (uri.userInfo.first) return false;
    if (uri.pathHead || uri.absolutePath) return false;
    if (uri.query.first || uri.fragment.first) return false;
    // The port is compared as text and apart from the scheme, so either number may follow either
    // scheme here, and "0443" is refused.
    if (uri.portText.first) {
        const std::string_view port = rangeText(uri.portText);
        if (port != "443" && port != "80") return false;
    }
    return acceptedAddress(text);
}

// An empty text passes. Otherwise there are one to four parts joined by hyphens: "zh-Hant-TW"
// passes, "english" fails because its first part is longer than three letters, and "en-" fails
// because the loop also reads the empty part after the last hyphen.
bool validLanguage(std::string_view text) {
    if (text.size() > 32) return false;
    if (text.empty()) return true;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('-', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (++parts > 4) return false;
        if (parts == 1) {
            if (part.size() < 2 || part.size() > 3 || !std::all_of(part.begin(), part.end(), isASCIILetter)) {
                return false;
            }
        } else if (part.size() < 2 || part.size() > 8 ||
                   !std::all_of(part.begin(), part.end(), [](char c) { return isASCIILetter(c) || isASCIIDigit(c); })) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Accepts only the spelling inet_ntop writes: the text is parsed, printed again and compared. Each
// address thus has one text, which lets the order and repeat checks on answers work on strings.
bool isCanonicalPublicAddress(std::string_view text) {
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
    const std::string input(text);  // inet_pton reads a terminated text
    char canonical[INET6_ADDRSTRLEN] = {};

    std::uint8_t v4[4];
    // The comparison covers the whole of input, so a text with a NUL inside, which inet_pton reads
    // only up to that byte, is refused.
    if (inet_pton(AF_INET, input.c_str(), v4) == 1) {
        if (!inet_ntop(AF_INET, v4, canonical, sizeof canonical) || input != canonical) return false;
        return !isRefusedIPv4(v4);
    }
    std::uint8_t v6[16];
    // Upper-case hexadecimal is refused before parsing, without relying on the case inet_ntop
    // writes.
    if (!std::none_of(input.begin(), input.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
    if (inet_pton(AF_INET6, input.c_str(), v6) != 1) return false;
    if (!inet_ntop(AF_INET6, v6, canonical, sizeof canonical) || input != canonical) return false;
    return !isRefusedIPv6(v6);
}

// Needs exactly one slash, with 1 to 64 allowed characters on each side. "image/svg+xml" passes;
// "text/html; charset=utf-8" is refused for its semicolon, space and equals sign, and "Text/html"
// for its capital.
bool validMediaType(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return false;
    const auto validPart = [](std::string_view part) {
        if (part.empty() || part.size() > 64) return false;
        const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || isASCIIDigit(c); };
        if (!lowerOrDigit(part.front())) return false;
        return std::all_of(part.begin(), part.end(), [&](char c) {
            return lowerOrDigit(c) || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
        });
    };
    return validPart(text.substr(0, slash)) && validPart(text.substr(slash + 1));
}

// Gives the reference names this evidence supports, or nothing at the first broken rule, even if
// names were already gathered. List entries are named by zero-based position, so two redirects add
// evidence:redirects:0 and evidence:redirects:1; behaviours are named by their code.
std::optional<std::set<std::string>> validateEvidence(const Evidence& evidence,
                                                      const std::map<std::string, ArtifactDescriptor>& artifacts) {
    // Counts, before any entry is read.
    if (evidence.redirects.size() > maximumRedirects || evidence.dnsResolutions.size() > maximumResolutions ||
        evidence.tlsConnections.size() > maximumConnections || evidence.forms.size() > maximumForms ||
        evidence.contactedOrigins.size() > maximumOrigins ||
        evidence.behaviorAnalysis.codes.size() > maximumBehaviorCodes ||
        evidence.downloadAnalysis.attempts.size() > maximumDownloads) {
        return std::nullopt;
    }

    // The navigation and the page.
    for (const NavigationHop& hop : evidence.redirects) {
        if (!acceptedAddress(hop.url) || !in(redirectKinds, hop.kind) || !validStatus(hop.status)) return std::nullopt;
    }
    if (!evidence.finalURL.empty() && !acceptedAddress(evidence.finalURL)) return std::nullopt;
    const PageIdentity& page = evidence.page;
    if (!in(renderStatuses, page.renderStatus) || !validText(page.title, 512) || !validLanguage(page.language) ||
        page.brandClaims.size() > maximumBrandClaims ||
        !std::all_of(page.brandClaims.begin(), page.brandClaims.end(),
                     [](const std::string& claim) { return validText(claim, 128); })) {
        return std::nullopt;
    }

    // The references every evidence offers, then one per redirect and the final address.
    std::set<std::string> references = {"evidence:page", "evidence:final_response"};
    for (std::size_t i = 0; i < evidence.redirects.size(); ++i) references.insert("evidence:redirects:" + std::to_string(i));
    if (!evidence.finalURL.empty()) references.insert("evidence:final_url");

    // DNS, hostnames and each resolution's answers strictly ascending.
    std::string previousHost;
    for (std::size_t i = 0; i < evidence.dnsResolutions.size(); ++i) {
        const DNSResolution& resolution = evidence.dnsResolutions[i];
        // previousHost starts empty, which sorts before any valid hostname, so the first entry
        // passes. After that a repeated or out-of-order name is refused.
        if (!validHostname(resolution.hostname) || !(previousHost < resolution.hostname)) return std::nullopt;
        previousHost = resolution.hostname;
        if (resolution.answers.empty() || resolution.answers.size() > maximumAnswers) return std::nullopt;
        std::string previousAddress;
        for (const DNSAnswer& answer : resolution.answers) {
            // The order is that of the texts, not the numbers: an address starting with "104."
            // comes before one starting with "8." because '1' sorts before '8'.
            if (!(previousAddress < answer.address) || !isCanonicalPublicAddress(answer.address)) return std::nullopt;
            previousAddress = answer.address;
        }
        references.insert("evidence:dns:" + std::to_string(i));
    }

    // TLS connections.
    std::string previousOrigin;
    for (std::size_t i = 0; i < evidence.tlsConnections.size(); ++i) {
        const TLSEvidence& connection = evidence.tlsConnections[i];
        if (!validOrigin(connection.origin) || !(previousOrigin < connection.origin)) return std::nullopt;
        previousOrigin = connection.origin;
        if (!in(tlsStatuses, connection.status) || !in(tlsProtocols, connection.protocol) ||
            !validText(connection.subject, 256) || !validText(connection.issuer, 256)) {
            return std::nullopt;
        }
        if (connection.dnsNames.size() > maximumConnectionNames || !strictlyAscending(connection.dnsNames) ||
            !std::all_of(connection.dnsNames.begin(), connection.dnsNames.end(),
                         [](const std::string& name) { return validHostname(name); })) {
            return std::nullopt;
        }
        // The dates are read only for a valid connection, so the other statuses may leave them
        // empty. The end must be later than the start; equal dates are refused.
        if (connection.status == "valid") {
            const auto notBefore = parseReportDate(connection.notBefore);
            const auto notAfter = parseReportDate(connection.notAfter);
            if (!notBefore || !notAfter || !(*notAfter > *notBefore)) return std::nullopt;
        }
        references.insert("evidence:tls:" + std::to_string(i));
    }

    // The final response.
    const FinalResponse& response = evidence.finalResponse;
    // Status 0 must come with an empty content type, while 100 to 599 must come with a well-formed
    // one; either mixture is refused.
    if (response.status == 0) {
        if (!response.contentType.empty()) return std::nullopt;
    } else if (response.status < 100 || response.status > 599 || !validMediaType(response.contentType)) {
        return std::nullopt;
    }
    if (!in(policyStates, response.securityHeaders.contentSecurityPolicy) ||
        !in(frameProtections, response.securityHeaders.frameProtection)) {
        return std::nullopt;
    }

    // Forms.
    if (!evidence.forms.empty() && !evidence.formsAnalyzed) return std::nullopt;
    // Each form needs at least one field kind, since validWordList refuses an empty list. No order
    // is asked of the forms themselves.
    for (const FormEvidence& form : evidence.forms) {
        if (!validWordList(form.fieldKinds, maximumFieldKinds, fieldKinds) || !validOrigin(form.actionOrigin) ||
            !in(formMethods, form.declaredMethod)) {
            return std::nullopt;
        }
    }

    // Contacted origins.
    std::int64_t requests = 0;
    std::int64_t transferred = 0;
    // The variable last held a TLS origin. Without clearing it, the first contacted origin would
    // be refused unless it sorted after that one.
    previousOrigin.clear();
    for (std::size_t i = 0; i < evidence.contactedOrigins.size(); ++i) {
        const OriginEvidence& origin = evidence.contactedOrigins[i];
        if (!validOrigin(origin.origin) || !(previousOrigin < origin.origin)) return std::nullopt;
        previousOrigin = origin.origin;
        if (!validWordList(origin.resourceTypes, maximumResourceTypes, resourceTypes)) return std::nullopt;
        // A listed origin has at least one request. With at most 25 origins, these bounds hold the
        // sums to 5,000 requests and 786,432,000 bytes.
        if (origin.requestCount < 1 || origin.requestCount > maximumRequests || origin.transferredBytes < 0 ||
            origin.transferredBytes > maximumTransferredBytes) {
            return std::nullopt;
        }
        requests += origin.requestCount;
        transferred += origin.transferredBytes;
        references.insert("evidence:origins:" + std::to_string(i));
    }
    // The totals have the same limits as one origin: two origins with 120 requests each pass one
    // by one and fail here at 240.
    if (requests > maximumRequests || transferred > maximumTransferredBytes) return std::nullopt;

    // Behaviour and whether downloads were analysed.
    const auto& codes = evidence.behaviorAnalysis.codes;
    // Codes are accepted only with analyzed set; an empty list is fine either way, so the flag
    // tells nothing found from not analysed.
    if (!codes.empty() && !evidence.behaviorAnalysis.analyzed) return std::nullopt;
    if (!strictlyAscending(codes) ||
        !std::all_of(codes.begin(), codes.end(), [](const std::string& code) { return validCode(code); })) {
        return std::nullopt;
    }
    const auto& attempts = evidence.downloadAnalysis.attempts;
    if (!attempts.empty() && !evidence.downloadAnalysis.analyzed) return std::nullopt;
    for (const std::string& code : codes) references.insert("evidence:behaviors:" + code);

    // Download attempts.
    std::int64_t downloaded = 0;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const AttemptedDownload& attempt = attempts[i];
        if (!validText(attempt.name, 255) || !validMediaType(attempt.mediaType) || attempt.bytes < 0 ||
            attempt.bytes > maximumDownloadBytes || !FlightCheckWireForms::strictBase64URL(attempt.sha256, 32) ||
            !in(dispositions, attempt.disposition)) {
            return std::nullopt;
        }
        downloaded += attempt.bytes;
        references.insert("evidence:downloads:" + std::to_string(i));
    }
    // At most 16 attempts have been added, so the sum is no more than 419,430,400 when it is
    // tested.
    if (downloaded > maximumDownloadBytes) return std::nullopt;

    // One reference per form.
    for (std::size_t i = 0; i < evidence.forms.size(); ++i) references.insert("evidence:forms:" + std::to_string(i));

    // The screenshot names a listed image.
    if (evidence.screenshotArtifactID) {
        // The screenshot is optional, but one that is named must be a key in artifacts whose
        // descriptor says PNG or JPEG.
        const auto found = artifacts.find(*evidence.screenshotArtifactID);
        if (found == artifacts.end() || !in(screenshotTypes, found->second.mediaType)) return std::nullopt;
    }
    return references;
}

}  // namespace gw::FlightCheck
