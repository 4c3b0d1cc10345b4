/*
 * Reduces a web address to a digest of its exact bytes, after refusing spellings that different
 * parsers could read differently. targetDigest first needs both WebURL and uriparser to accept the
 * address, then rawAuthority cuts the host and port out of the text as typed. The parsed host only
 * decides which host rule applies; the rule itself runs on the raw host. Nothing is normalised
 * before hashing, so two spellings of one address give different digests.
 */
#include "protocol/FlightCheckTargetDigest.h"

#include "engine/DissectedURL.h"
#include "engine/WebURL.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"

#include <arpa/inet.h>
#include <uriparser/Uri.h>

#include <optional>

namespace gw::FlightCheck {
namespace {

constexpr auto npos = std::string_view::npos;

// The host and optional port as typed, not decoded and not case-folded. A bracketed IPv6 host
// keeps its brackets.
struct RawAuthority {
    std::string_view host;
    std::optional<std::string_view> port;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// True for empty text, so callers test for emptiness themselves.
bool allDigits(std::string_view text) {
    for (const char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

std::optional<RawAuthority> rawAuthority(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == npos) return std::nullopt;
    const std::size_t start = separator + 3;
    const std::size_t end = text.find_first_of("/?#", start);
    const std::string_view authority = text.substr(start, end == npos ? npos : end - start);
    if (authority.empty() || authority.find('@') != npos) return std::nullopt;

    // Brackets are handled first because the colons inside an IPv6 host would otherwise be taken
    // for the port separator.
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == npos) return std::nullopt;
        RawAuthority raw{authority.substr(0, close + 1), std::nullopt};
        const std::string_view rest = authority.substr(close + 1);
        if (rest.empty()) return raw;
        // After the bracket only ":" and at least one digit may follow; "[::1]:" and "[::1]x" are
        // refused.
        if (rest.size() < 2 || rest.front() != ':' || !allDigits(rest.substr(1))) return std::nullopt;
        raw.port = rest.substr(1);
        return raw;
    }
    // Splits at the last colon, so "a:b:80" gives host "a:b", which the host rules later refuse
    // for its colon. A trailing colon without a port is refused here.
    const std::size_t colon = authority.rfind(':');
    if (colon == npos) return RawAuthority{authority, std::nullopt};
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || !allDigits(port)) return std::nullopt;
    return RawAuthority{authority.substr(0, colon), port};
}

// The character must already have passed isHexDigit; for others the result is meaningless.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// A percent-escape of a byte 0x00-0x1F, 0x5C (backslash) or 0x7F anywhere in the text.
bool containsEncodedControlOrBackslash(std::string_view text) {
    if (text.size() < 3) return false;
    std::size_t i = 0;
    while (i + 2 < text.size()) {
        if (text[i] == '%' && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            const int byte = hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]);
            if (byte <= 0x1F || byte == 0x5C || byte == 0x7F) return true;
            // A whole escape is stepped over, so text is decoded one level only: in "%250A" the
            // "%25" is consumed and "0A" is plain text. A stray "%" advances by one, so "%%0A" is
            // still caught.
            i += 3;
        } else {
            ++i;
        }
    }
    return false;
}

// Lower case and exactly the text inet_ntop writes for the address.
bool isCanonicalIPv6(std::string_view text) {
    // INET6_ADDRSTRLEN counts the terminating NUL, so text of that length or more cannot be a
    // written address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') return false;
    }
    const std::string terminated(text);
    in6_addr address{};
    if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return false;
    char written[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &address, written, sizeof written)) return false;
    // "0:0:0:0:0:0:0:1" parses but is written back as "::1", so only the compressed spelling
    // passes.
    return text == written;
}

// Four dotted decimal parts 0-255 without leading zeros; every other IPv4 spelling is refused.
bool isCanonicalIPv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(start, dot == npos ? npos : dot - start);
        if (++parts > 4) return false;
        // At most three digits reach std::stoi below, so it can neither throw nor overflow.
        if (part.empty() || part.size() > 3 || !allDigits(part)) return false;
        // "0" alone passes, but "010" does not, since some readers take a leading zero as octal.
        if (part.size() > 1 && part.front() == '0') return false;
        if (std::stoi(std::string(part)) > 255) return false;
        if (dot == npos) break;
        start = dot + 1;
    }
    // Shorthand such as "127.1" ends the loop with two parts and is refused.
    return parts == 4;
}

bool isValidRawDNSHost(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
    bool hasNonNumeric = false;
    for (const char c : host) {
        if (!isDigit(c) && c != '.') hasNonNumeric = true;
    }
    // A name made only of digits and dots, such as "1234" or "1.2.3", could be read as a numeric
    // IPv4 address.
    if (!hasNonNumeric) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == npos ? npos : dot - start);
        if (label.empty() || label.size() > 63) return false;
        for (const char c : label) {
            // Underscores and non-ASCII letters are refused; an internationalised name must be
            // typed in its "xn--" form.
            if (!isLetter(c) && !isDigit(c) && c != '-') return false;
        }
        if (label.front() == '-' || label.back() == '-') return false;
        if (dot == npos) return true;
        start = dot + 1;
    }
}

bool isASCII(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool uriParserAccepts(std::string_view text) {
    UriUriA uri;
    const char* errorPosition = nullptr;
    const bool ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
    // Only a successful parse leaves members here to free.
    if (ok) uriFreeUriMembersA(&uri);
    return ok;
}

}  // namespace

Outcome<std::string> targetDigest(std::string_view exactAddress) {
    const auto link = WebURL::parse(exactAddress);
    if (!link) return Failure::invalidURL;
    // Tested before rawAuthority, whose "@" check would report the same address as invalidURL.
    if (link->user || link->password) return Failure::userInfoNotAllowed;
    if (!uriParserAccepts(exactAddress)) return Failure::invalidURL;
    const auto authority = rawAuthority(exactAddress);
    if (!authority) return Failure::invalidURL;
    // The port is compared as text, so "0443" is refused although its number is 443. A missing
    // port passes.
    if (authority->port && *authority->port != "80" && *authority->port != "443") return Failure::invalidURL;
    const std::string_view host = authority->host;
    // Refusing "%" rules out both an escaped host and an IPv6 zone identifier.
    if (host.empty() || host.find('%') != npos || !isASCII(host)) return Failure::invalidURL;
    if (exactAddress.find('\\') != npos) return Failure::invalidURL;
    if (containsEncodedControlOrBackslash(exactAddress)) return Failure::invalidURL;

    // If the parser turns a shorthand host into an address, this branch is taken and the raw
    // spelling still has to be canonical.
    if (DissectedURL::isIPAddress(link->host)) {
        if (link->host.find(':') != std::string::npos) {
            // The size test comes first because front and back need a non-empty host and the
            // substr below removes two characters.
            if (host.size() < 2 || host.front() != '[' || host.back() != ']') return Failure::invalidURL;
            if (!isCanonicalIPv6(host.substr(1, host.size() - 2))) return Failure::invalidURL;
        } else if (!isCanonicalIPv4(host)) {
            return Failure::invalidURL;
        }
    } else if (!isValidRawDNSHost(host)) {
        return Failure::invalidURL;
    }
    if (exactAddress.empty() || exactAddress.size() > maximumTargetBytes) return Failure::invalidURL;

    // The label is hashed along with the address, so this digest differs from a plain SHA-256 of
    // the address.
    const auto digest = FlightCheckCrypto::sha256(binaryFieldMessage(targetLabel, {exactAddress}));
    return FlightCheckBase64URL::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace gw::FlightCheck
