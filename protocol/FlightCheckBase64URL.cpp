#include "protocol/FlightCheckBase64URL.h"

#include "protocol/Base64.h"

#include <array>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gw::FlightCheckBase64URL {
namespace {

// The six-bit value of each URL-alphabet character; 0xFF for every other byte, "=" included.
constexpr std::array<std::uint8_t, 256> alphabetValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}();

std::uint8_t valueOf(char c) { return alphabetValues[static_cast<unsigned char>(c)]; }

// The length of the leading run of alphabet characters, found sixteen bytes at a time where the
// processor has SSE2 (every x86-64 does); a stretch that holds any other byte is left whole for
// the caller's byte-by-byte check.
std::size_t alphabetRun(std::string_view text) {
    std::size_t at = 0;
#if defined(__SSE2__)
    const auto inRange = [](__m128i v, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        // Bytes above 0x7F are negative here and fall in none of the ranges.
        const __m128i valid = _mm_or_si128(
            _mm_or_si128(inRange(v, '0', '9'), inRange(v, 'A', 'Z')),
            _mm_or_si128(inRange(v, 'a', 'z'), _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('_')))));
        if (_mm_movemask_epi8(valid) != 0xFFFF) break;
    }
#endif
    return at;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string text = Base64::encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::size_t> canonicalDecodedSize(std::string_view text) {
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    for (std::size_t at = alphabetRun(text); at < text.size(); ++at) {
        if (valueOf(text[at]) > 63) return std::nullopt;
    }
    // The bits of the last character that encode no byte must be zero, or two texts would
    // decode to the same bytes.
    const std::uint8_t last = valueOf(text.back());
    if (text.size() % 4 == 2 && (last & 0x0F) != 0) return std::nullopt;
    if (text.size() % 4 == 3 && (last & 0x03) != 0) return std::nullopt;
    return text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
}

std::optional<std::string> decode(std::string_view text) {
    const auto size = canonicalDecodedSize(text);
    if (!size) return std::nullopt;
    std::string bytes(*size, '\0');
    std::size_t out = 0;
    std::size_t at = 0;
    for (; at + 4 <= text.size(); at += 4) {
        const std::uint32_t quad = std::uint32_t(valueOf(text[at])) << 18 | std::uint32_t(valueOf(text[at + 1])) << 12 |
                                   std::uint32_t(valueOf(text[at + 2])) << 6 | valueOf(text[at + 3]);
        bytes[out++] = static_cast<char>(quad >> 16);
        bytes[out++] = static_cast<char>(quad >> 8);
        bytes[out++] = static_cast<char>(quad);
    }
    const std::size_t rest = text.size() - at;
    if (rest >= 2) {
        std::uint32_t tail = std::uint32_t(valueOf(text[at])) << 18 | std::uint32_t(valueOf(text[at + 1])) << 12;
        if (rest == 3) tail |= std::uint32_t(valueOf(text[at + 2])) << 6;
        bytes[out++] = static_cast<char>(tail >> 16);
        if (rest == 3) bytes[out++] = static_cast<char>(tail >> 8);
    }
    return bytes;
}

}  // namespace gw::FlightCheckBase64URL
