#include "online/FlightCheckBase64URL.h"

#include "threatdata/Base64.h"

#include <array>
#include <cstdint>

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
    // One table lookup per character; the values are or-ed so that the loop has no branch.
    std::uint8_t seen = 0;
    for (const char c : text) seen |= valueOf(c);
    if (seen & 0xC0) return std::nullopt;  // a byte outside the alphabet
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
