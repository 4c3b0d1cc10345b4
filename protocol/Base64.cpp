/*
 * Converts bytes to padded Base64 text and back, trading three bytes for four characters through a
 * 24-bit group. Both directions rest on one alphabet: encoding indexes it, decoding uses a reverse
 * table built from it at compile time. Nothing mutable is shared, so calls need no order.
 */
#include "protocol/Base64.h"

#include <array>
#include <cstdint>

namespace gw::Base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet, "=" included, map to -1, so padding is refused wherever the
// decoder does not look for it.
constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    for (auto& value : values) value = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr std::array<std::int8_t, 256> values = makeValues();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
int valueOf(char c) { return values[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::string> decodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = valueOf(text[i]);
        const int b = valueOf(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        const bool pad3 = last && text[i + 3] == '=';
        // A lone "=" in third place, as in "AB=C", is no padding and fails the lookup below.
        const bool pad2 = pad3 && text[i + 2] == '=';
        const int c = pad2 ? 0 : valueOf(text[i + 2]);
        const int d = pad3 ? 0 : valueOf(text[i + 3]);
        if (c < 0 || d < 0) return std::nullopt;
        // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        const std::uint32_t group = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                                    static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        out.push_back(static_cast<char>(group >> 16));
        if (pad2) {
            // "QQ==" decodes to "A"; "QR==" would give the same byte but leaves a low bit set, so
            // it is refused.
            if ((b & 0x0F) != 0) return std::nullopt;  // bits that no byte uses must be zero
        } else if (pad3) {
            if ((c & 0x03) != 0) return std::nullopt;
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        } else {
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
        }
    }
    return out;
}

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(alphabet[group >> 18]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(alphabet[(group >> 6) & 0x3F]);
        out.push_back(alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero, which leaves the unused bits zero as decodeStrict demands:
        // "M" becomes "TQ==".
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(alphabet[group >> 18]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace gw::Base64
