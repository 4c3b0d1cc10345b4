#include "engine/EncodedURLText.h"

#include <unicode/uchar.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace gw {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One decoding pass; false when nothing was replaced (out is then left unspecified).
bool decodeOnce(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                replaced = true;
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return replaced;
}

// The text with every ill-formed UTF-8 sequence (each maximal subpart) replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

bool isTerminator(char32_t scalar) {
    return scalar == '"' || scalar == '\'' || scalar == '<' || scalar == '>' ||
           EncodedURLText::isWhitespaceOrLineBreak(scalar);
}

// The bytes that continue an address without a closer look: 1, else 0 (numbers, so that eight of
// them are combined with '&' without a branch).
constexpr std::array<std::uint8_t, 256> visibleASCIIInAddress = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = '!'; c <= 0x7F; ++c) table[c] = c != '"' && c != '\'' && c != '<' && c != '>' ? 1 : 0;
    return table;
}();

bool isTrailingMark(char c) { return c == ')' || c == ',' || c == ']' || c == '}' || c == '.' || c == ';'; }

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether text at position starts with the lower-case ASCII word, ignoring ASCII letter case.
bool startsWithCaseless(std::string_view text, std::size_t position, std::string_view word) {
    if (text.size() - position < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lowerASCII(text[position + k]) != word[k]) return false;
    return true;
}

// Where the next "http://" or "https://" begins at or after from, or npos.
std::size_t findAddress(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i + 7 <= text.size(); ++i) {
        if (text[i] != 'h' && text[i] != 'H') continue;
        if (startsWithCaseless(text, i, "http://") || startsWithCaseless(text, i, "https://")) return i;
    }
    return std::string_view::npos;
}

// Unicode lower case (root locale); the text unchanged when ICU refuses it.
std::string lowerCased(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out) c = lowerASCII(c);
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

bool EncodedURLText::isWhitespaceOrLineBreak(char32_t scalar) {
    if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    if (scalar == 0x85) return true;
    if (scalar > 0x10FFFF) return false;
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view EncodedURLText::trimmed(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        if (c < 0 || !isWhitespaceOrLineBreak(static_cast<char32_t>(c))) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(data, start, previous, c);
        if (c < 0 || !isWhitespaceOrLineBreak(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string EncodedURLText::percentDecoded(std::string_view text) {
    std::string current(text);
    std::string decoded;
    for (int pass = 0; pass < maxPasses && !current.empty(); ++pass) {
        if (current.find('%') == std::string::npos) break;
        if (!decodeOnce(current, decoded)) break;
        current = repairedUTF8(decoded);
    }
    return current;
}

std::vector<std::string> EncodedURLText::absoluteWebURLs(std::string_view text) {
    return absoluteWebURLsInDecoded(percentDecoded(text));
}

std::vector<std::string> EncodedURLText::absoluteWebURLsInDecoded(std::string_view decoded) {
    std::vector<std::string> found;
    WebURLScanner scanner(decoded);
    while (const auto candidate = scanner.next()) found.emplace_back(*candidate);
    return found;
}

std::optional<std::string_view> EncodedURLText::WebURLScanner::next() {
    const auto* data = reinterpret_cast<const uint8_t*>(text_.data());
    const auto length = static_cast<int32_t>(text_.size());
    while (rest_ < text_.size()) {
        const std::size_t start = findAddress(text_, rest_);
        if (start == std::string_view::npos) break;
        // The candidate ends before the first terminating scalar.
        auto i = static_cast<int32_t>(start);
        std::size_t end = text_.size();
        std::size_t after = text_.size();
        while (i < length) {
            // A visible ASCII character other than '"', "'", "<" and ">" never ends an address:
            // runs of them, the bulk of every address, are passed over eight at a time.
            while (i + 8 <= length &&
                   (visibleASCIIInAddress[data[i]] & visibleASCIIInAddress[data[i + 1]] &
                    visibleASCIIInAddress[data[i + 2]] & visibleASCIIInAddress[data[i + 3]] &
                    visibleASCIIInAddress[data[i + 4]] & visibleASCIIInAddress[data[i + 5]] &
                    visibleASCIIInAddress[data[i + 6]] & visibleASCIIInAddress[data[i + 7]])) {
                i += 8;
            }
            while (i < length && visibleASCIIInAddress[data[i]]) ++i;
            if (i == length) break;
            const int32_t scalarStart = i;
            UChar32 c;
            U8_NEXT_OR_FFFD(data, i, length, c);
            if (isTerminator(static_cast<char32_t>(c))) {
                end = static_cast<std::size_t>(scalarStart);
                after = static_cast<std::size_t>(i);
                break;
            }
        }
        std::string_view candidate = text_.substr(start, end - start);
        while (!candidate.empty() && isTrailingMark(candidate.back())) candidate.remove_suffix(1);
        rest_ = after;
        if (!candidate.empty()) return candidate;
    }
    rest_ = text_.size();
    return std::nullopt;
}

std::string EncodedURLText::normalizedParameterName(std::string_view name) {
    std::string text = percentDecoded(name);
    for (char& c : text)
        if (c == '+') c = ' ';
    text = lowerCased(trimmed(text));

    const std::size_t lastOpen = text.rfind('[');
    if (lastOpen != std::string::npos && !text.empty() && text.back() == ']' && lastOpen < text.size() - 1) {
        text = text.substr(lastOpen + 1, text.size() - lastOpen - 2);
    }

    // The last non-empty piece between "/" and "\".
    const std::size_t end = text.find_last_not_of("/\\");
    if (end != std::string::npos) {
        const std::size_t separator = text.find_last_of("/\\", end);
        const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
        text = text.substr(start, end + 1 - start);
    }

    const std::size_t first = text.find_first_not_of("[]");
    if (first == std::string::npos) {
        text.clear();
    } else {
        text = text.substr(first, text.find_last_not_of("[]") + 1 - first);
    }
    for (char& c : text)
        if (c == '-' || c == '.') c = '_';
    return text;
}

}  // namespace gw
