// The host normaliser and the IP-address test shared by every part of the application that
// compares or stores a domain.
//
// Hosts of plain ASCII are only lower-cased (the threat lists canonicalise well over a million
// names at load, so this path avoids ICU entirely); hosts with any other character go through
// ICU's UTS #46 conversion. IPv6 literals are rewritten into one bracketed form.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <limits>

#include "engine/DissectedURL.h"
#include "engine/TrimScalars.h"

namespace gw {
namespace {

// White space and line breaks: Unicode separators Zs, Zl and Zp, U+0009-U+000D and U+0085.
bool isSpaceOrLineBreak(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    if (c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimSpaces(std::string_view text) {
    // Most hosts begin and end with a visible ASCII character.
    if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.front()) < 0x80 &&
        static_cast<unsigned char>(text.back()) > ' ' && static_cast<unsigned char>(text.back()) < 0x80) {
        return text;
    }
    return engine::trimScalars(text, isSpaceOrLineBreak);
}

std::string_view trimDots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

char lowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isAlnumASCII(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Byte classes for the one-pass ASCII path.
enum : uint8_t {
    kByteDNS = 1,       // letter, digit or "-": allowed inside a label
    kByteDot = 2,
    kByteLiteral = 4,   // ":", "[" or "]": only in an IPv6 literal
    kByteOther = 8,     // any other ASCII byte
    kByteNonASCII = 16,
};
constexpr std::array<uint8_t, 256> kHostByte = [] {
    std::array<uint8_t, 256> table{};
    for (size_t c = 0; c < 256; ++c) {
        if (c >= 0x80) {
            table[c] = kByteNonASCII;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            table[c] = kByteDNS;
        } else if (c == '.') {
            table[c] = kByteDot;
        } else if (c == ':' || c == '[' || c == ']') {
            table[c] = kByteLiteral;
        } else {
            table[c] = kByteOther;
        }
    }
    return table;
}();
constexpr std::array<uint8_t, 256> kLowerByte = [] {
    std::array<uint8_t, 256> table{};
    for (size_t c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return table;
}();

// ICU's UTS #46 processor, made once. The object is immutable and may be shared by threads.
const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* idna = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// As for a URL host: hyphen placement and DNS lengths are not this step's concern (the DNS-name
// test afterwards decides them); every other UTS #46 error refuses the host.
constexpr uint32_t ignoredIDNAErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> unicodeToASCII(std::string_view text) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) {
        return std::nullopt;
    }
    std::string out(std::max<size_t>(text.size() * 2, 64), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t written = uidna_nameToASCII_UTF8(idna, text.data(), static_cast<int32_t>(text.size()),
                                                       out.data(), static_cast<int32_t>(out.size()), &info,
                                                       &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignoredIDNAErrors) != 0) return std::nullopt;
        out.resize(static_cast<size_t>(written));
        return out;
    }
    return std::nullopt;
}

// The ASCII form of a host with non-ASCII characters: converted, lower-cased and without outer
// dots; nothing when the conversion fails or leaves it empty or not ASCII.
std::optional<std::string> unicodeHostToASCII(std::string_view trimmed) {
    auto converted = unicodeToASCII(trimmed);
    if (!converted) return std::nullopt;
    for (char& c : *converted) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        c = lowerASCII(c);
    }
    const std::string_view result = trimDots(*converted);
    if (result.empty()) return std::nullopt;
    if (result.size() != converted->size()) return std::string(result);
    return converted;
}

// An IPv6 literal, bracketed or not, in its one bracketed form; nothing when the text is not one.
std::optional<std::string> canonicalIPv6(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The longest textual form is eight groups of four digits, or six groups and an IPv4 tail.
    constexpr size_t longest = 45;
    if (host.empty() || host.size() > longest) return std::nullopt;
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    std::array<char, longest + 1> text{};
    std::memcpy(text.data(), host.data(), host.size());
    in6_addr address{};
    if (inet_pton(AF_INET6, text.data(), &address) != 1) return std::nullopt;
    std::array<char, INET6_ADDRSTRLEN> written{};
    if (inet_ntop(AF_INET6, &address, written.data(), written.size()) == nullptr) return std::nullopt;
    std::string result = "[";
    result += written.data();
    result += ']';
    return result;
}

// The value of each ASCII letter or digit as a digit (letters of either case count from 10);
// 0xFF for every other byte.
constexpr std::array<uint8_t, 256> kDigitValue = [] {
    std::array<uint8_t, 256> table{};
    for (size_t c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9') table[c] = static_cast<uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'z') table[c] = static_cast<uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') table[c] = static_cast<uint8_t>(c - 'A' + 10);
        else table[c] = 0xFF;
    }
    return table;
}();

}  // namespace

std::optional<std::uint32_t> DissectedURL::legacyIPv4Address(std::string_view host) {
    // One pass, piece by piece. A piece is a number in hexadecimal ("0x" or "0X", then an optional
    // sign and digits), in octal when it begins with "0" followed by more digits (in decimal when
    // one of them is 8 or 9), or in decimal with an optional sign; a "-" only stands in front of
    // zero. Each piece but the last is below 256; the last fills the bytes that are left. A value
    // is held at 2^32 once it gets there, which no piece may reach, so no run of digits overflows.
    constexpr uint64_t tooLarge = uint64_t{1} << 32;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(host.data());
    const size_t size = host.size();
    uint32_t leading = 0;  // the pieces before the last, a byte each from the top
    size_t pieces = 0;
    size_t i = 0;
    while (true) {
        uint64_t value = 0;
        bool negative = false;
        const size_t start = i;
        const bool hexadecimal = i + 1 < size && bytes[i] == '0' && (bytes[i + 1] | 0x20) == 'x';
        if (hexadecimal) i += 2;
        if (i < size && (bytes[i] == '+' || bytes[i] == '-')) negative = bytes[i++] == '-';
        const size_t digits = i;
        // Leading zeros add nothing; past them, a value reaches 2^32 with its eleventh decimal or
        // ninth hexadecimal digit, long before it could overflow.
        while (i < size && bytes[i] == '0') ++i;
        const size_t significant = i;
        if (hexadecimal) {
            for (unsigned digit; i < size && (digit = kDigitValue[bytes[i]]) < 16; ++i) value = value * 16 + digit;
            if (i - significant > 8) value = tooLarge;
        } else {
            for (unsigned digit; i < size && (digit = kDigitValue[bytes[i]]) < 10; ++i) value = value * 10 + digit;
            if (i - significant > 10) value = tooLarge;
        }
        if (i == digits || (i < size && bytes[i] != '.')) return std::nullopt;
        // A piece of two or more characters beginning with "0" (so without a sign) is octal
        // unless it holds an 8 or a 9.
        if (!hexadecimal && bytes[start] == '0' && i - start >= 2) {
            uint64_t octalValue = 0;
            size_t k = start;
            for (; k < i && bytes[k] < '8'; ++k) {
                octalValue = std::min<uint64_t>(octalValue * 8 + (bytes[k] - '0'), tooLarge);
            }
            if (k == i) value = octalValue;
        }
        if (negative && value != 0) return std::nullopt;
        ++pieces;
        if (i == size) {
            // The last piece: below 256^(5 - pieces), that is 2^32 after no other piece, 2^24
            // after one, 2^16 after two, 2^8 after three.
            if (value >= uint64_t{1} << (8 * (5 - pieces))) return std::nullopt;
            return leading | static_cast<uint32_t>(value);
        }
        // A dot follows: at most three pieces come before the last, a byte each.
        if (pieces == 4 || value > 255) return std::nullopt;
        leading |= static_cast<uint32_t>(value) << (8 * (4 - pieces));
        ++i;
    }
}

bool DissectedURL::isIPv6Form(std::string_view host) {
    return (host.size() >= 2 && host.front() == '[' && host.back() == ']') || host.find(':') != std::string_view::npos;
}

bool DissectedURL::isIPAddress(std::string_view host) {
    return isIPv6Form(host) || legacyIPv4Address(host).has_value();
}

bool DissectedURL::isValidDNSHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    // One pass: each label 1-63 bytes of letters, digits and "-", beginning and ending with a
    // letter or digit.
    size_t labelLength = 0;
    char previous = '.';
    for (const char c : host) {
        if (c == '.') {
            if (labelLength == 0 || previous == '-') return false;
            labelLength = 0;
        } else if (isAlnumASCII(c)) {
            if (++labelLength > 63) return false;
        } else if (c == '-') {
            if (labelLength == 0 || ++labelLength > 63) return false;
        } else {
            return false;
        }
        previous = c;
    }
    return labelLength != 0 && previous != '-';
}

std::optional<std::string> DissectedURL::canonicalASCIIHost(std::string_view text) {
    const std::string_view trimmed = trimDots(trimSpaces(text));
    if (trimmed.empty()) return std::nullopt;

    // ASCII text keeps its form (letter case aside): numeric hosts are not rewritten and "xn--"
    // labels are not examined. One pass lower-cases it and tells which final test applies.
    std::string ascii(trimmed.size(), '\0');
    // Written through a plain pointer and read from the input, so that the loop keeps its state
    // in registers.
    char* const out = ascii.data();
    const char* const in = trimmed.data();
    const size_t size = trimmed.size();
    uint8_t seen = 0;
    bool validDNS = size <= 253;
    size_t labelStart = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        const uint8_t type = kHostByte[byte];
        seen |= type;
        out[i] = static_cast<char>(kLowerByte[byte]);
        if (type & kByteDot) {
            const size_t length = i - labelStart;
            validDNS = validDNS && length != 0 && length <= 63 && in[labelStart] != '-' && in[i - 1] != '-';
            labelStart = i + 1;
        }
    }
    if (seen & kByteNonASCII) {
        auto converted = unicodeHostToASCII(trimmed);
        if (!converted) return std::nullopt;
        if (converted->find_first_of(":[]") != std::string::npos) return canonicalIPv6(*converted);
        if (isIPAddress(*converted) || isValidDNSHost(*converted)) return converted;
        return std::nullopt;
    }
    const size_t lastLength = trimmed.size() - labelStart;
    validDNS = validDNS && !(seen & (kByteOther | kByteLiteral)) && lastLength != 0 && lastLength <= 63 &&
               ascii[labelStart] != '-' && ascii.back() != '-';
    if (seen & kByteLiteral) return canonicalIPv6(ascii);
    if (validDNS) return ascii;
    if (isIPAddress(ascii)) return ascii;
    return std::nullopt;
}

}  // namespace gw
