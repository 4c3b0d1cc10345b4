/*
 * Decides which addresses, origins, texts, language tags and media types may enter a report, and
 * rewrites the few that can be brought into form. Address checks rest on authorityOf, which only
 * splits the string; isReportableAddress then judges the parts and asks the client's digest rule
 * last. reportableAddress first puts a bracketed IPv6 host in canonical form and passes the result
 * through that same check, and reportableOrigin builds on its answer. hostOf uses the split alone,
 * so a host it returns has not been judged reportable. The functions keep no state of their own
 * between calls, so they need no particular order.
 */
#include "services/scanner/EvidenceForms.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "protocol/FlightCheckEvidenceValidation.h"
#include "protocol/FlightCheckTargetDigest.h"

namespace gw::scanner {

namespace {

bool isLDHLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Parses the text and writes it back, accepting it only when both spellings agree. Comparing the
// whole string also refuses a text with an embedded NUL, which inet_pton would read only up to
// that byte.
bool isCanonicalIPv4(const std::string& text) {
    in_addr address;
    char back[INET_ADDRSTRLEN];
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && inet_ntop(AF_INET, &address, back, sizeof back) && text == back;
}

// The same round trip as for IPv4: "2001:DB8:0::1" parses but comes back as "2001:db8::1", so it
// is refused here.
bool isCanonicalIPv6(const std::string& text) {
    in6_addr address;
    char back[INET6_ADDRSTRLEN];
    return inet_pton(AF_INET6, text.c_str(), &address) == 1 && inet_ntop(AF_INET6, &address, back, sizeof back) && text == back;
}

// Decodes one level only: "%0a" counts as a control, while "%250a" reads as "%25" followed by
// plain "0a" and passes. A percent sign without two hex digits after it is skipped, not refused.
bool hasEscapedControl(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '%' || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            continue;
        // Both characters were just checked to be hex digits, so stoi cannot throw here.
        const int value = std::stoi(text.substr(i + 1, 2), nullptr, 16);
        // 0x5c is the backslash, refused in escaped form just as isReportableAddress refuses it
        // written plainly.
        if (value < 0x20 || value == 0x5c || value == 0x7f)
            return true;
        i += 2;
    }
    return false;
}

bool isReportableHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return isCanonicalIPv6(host.substr(1, host.size() - 2));
    // A host of digits and dots alone must be a full IPv4 address, so "10.1" is never considered
    // as a name.
    if (!host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
        return isCanonicalIPv4(host);
    return isHostName(host);
}

}  // namespace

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
        // Anything but a digit sets the flag, a hyphen included, so "1-2" counts as a name while
        // "1.2" does not.
        letter = letter || std::any_of(label.begin(), label.end(), [](unsigned char c) { return !std::isdigit(c); });
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return letter;
}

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
        // Only a colon and a port may follow the closing bracket; "[::1]x" is refused, not cut
        // short.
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

bool isReportableAddress(const std::string& address) {
    if (address.empty() || address.size() > 16384 || address.find('\\') != std::string::npos || hasEscapedControl(address))
        return false;
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
        return false;
    const auto authority = authorityOf(address);
    if (!authority || (authority->scheme != "http" && authority->scheme != "https"))
        return false;
    // Ports are compared as text, so "080" is refused. The port is not tied to the scheme: http
    // with 443 passes.
    if (!authority->port.empty() && authority->port != "80" && authority->port != "443")
        return false;
    if (authority->host.find('%') != std::string::npos || !isReportableHost(authority->host))
        return false;
    // Last, the client's own rule for an exact address, which it applies to every address of the
    // evidence.
    return FlightCheck::targetDigest(address).succeeded();
}

std::optional<std::string> reportableAddress(const std::string& address) {
    const auto authority = authorityOf(address);
    if (authority && authority->host.size() > 2 && authority->host.front() == '[' && authority->host.back() == ']') {
        in6_addr parsed;
        char canonical[INET6_ADDRSTRLEN];
        const std::string inner = authority->host.substr(1, authority->host.size() - 2);
        if (inet_pton(AF_INET6, inner.c_str(), &parsed) == 1 && inet_ntop(AF_INET6, &parsed, canonical, sizeof canonical)) {
            // The search finds the host because authorityOf returns it exactly as written.
            // Lower-casing it there would break this splice.
            const std::size_t at = address.find(authority->host);
            const std::string rewritten = address.substr(0, at) + "[" + canonical + "]" + address.substr(at + authority->host.size());
            // When the rewritten form is still refused, control falls through to judging the
            // address as it was given.
            if (isReportableAddress(rewritten))
                return rewritten;
        }
    }
    if (isReportableAddress(address))
        return address;
    return std::nullopt;
}

// "scheme://host" for an address that may be reported, the port kept only when written.
std::optional<std::string> reportableOrigin(const std::string& address) {
    const auto written = reportableAddress(address);
    if (!written)
        return std::nullopt;
    // Used without a check because reportableAddress returns only addresses whose authority has
    // already been parsed.
    const auto authority = authorityOf(*written);
    std::string host = authority->host;
    std::transform(host.begin(), host.end(), host.begin(), ::tolower);
    return authority->scheme + "://" + host + (authority->port.empty() ? "" : ":" + authority->port);
}

// Needs "://" in its input; a bare host name gives an empty string.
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
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
        // character, such as a stray continuation byte.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: for length 2 it is 0x1f, so the bytes C3 A9 give
        // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        std::uint32_t scalar = length == 1 ? lead : lead & (0xff >> (length + 1));
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next >> 6) == 2;
            scalar = (scalar << 6) | (next & 0x3f);
        }
        // Each character is held to the client's own rule for a text.
        const bool refused = !valid || !FlightCheck::validText(std::string_view(text).substr(i, length), length);
        if (refused) {
            // A run of breaks becomes one space and a leading run none: "a\r\n\tb" reads "a b".
            if (scalar < 0x20 && !out.empty() && out.back() != ' ')
                out.push_back(' ');  // line breaks and tabs read as spaces
        } else {
            // Stops at the first character that does not fit instead of trying shorter ones later,
            // so the result never skips over text in the middle.
            if (out.size() + length > maxBytes)
                break;
            out.append(text, i, length);
        }
        i += length;
    }
    // This also keeps the limit, since the space above is added without a size check. With
    // maxBytes 2, "ab\nc" grows to "ab ", stops at "c" and is trimmed back to "ab".
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Accepts an empty tag, or one to four parts joined by hyphens: two or three letters first, then
// parts of two to eight letters or digits. "zh-Hant-TW" passes; "en-x-foo" fails on its
// one-character part.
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
        // The size bounds also catch a doubled or trailing hyphen: all_of is true for an empty
        // piece, so only its length refuses "en-".
        if (part == 0 ? !(letters && piece.size() >= 2 && piece.size() <= 3) : !(alnum && piece.size() >= 2 && piece.size() <= 8))
            return false;
        if (dash == std::string::npos)
            return true;
        start = dash + 1;
    }
}

// Both halves follow one rule: 1 to 64 characters, starting with a lower-case letter or digit.
// "image/svg+xml" passes, while "text/html;charset=utf-8" fails at the semicolon. Upper case is
// refused, not folded, so a caller must lower-case first.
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

}  // namespace gw::scanner
