// Decoding of "xn--" labels by the procedure of RFC 3492, on signed 64-bit integers with
// overflow detection.
#include "engine/Punycode.h"

#include <cstdint>
#include <vector>

namespace gw {
namespace {

constexpr int64_t base = 36;
constexpr int64_t tmin = 1;
constexpr int64_t tmax = 26;
constexpr int64_t skew = 38;
constexpr int64_t damp = 700;
constexpr int64_t initialBias = 72;
constexpr int64_t initialN = 0x80;
constexpr char delimiter = '-';

int64_t adapt(int64_t delta, int64_t numPoints, bool firstTime) {
    delta = firstTime ? delta / damp : delta / 2;
    delta += delta / numPoints;
    int64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// The value of one delta digit, or -1 for a character that is not one.
int64_t digitValue(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return c - '0' + 26;
    return -1;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool hasACEPrefix(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
}

}  // namespace

std::optional<std::string> Punycode::decodeLabel(std::string_view label) {
    if (!hasACEPrefix(label)) return std::string(label);
    const std::string_view rest = label.substr(4);

    // Basic code points lie before the last delimiter. Every character of the label must be ASCII
    // (a basic code point below U+0080 or a delta digit), so the bytes can be read one by one.
    const size_t last = rest.rfind(delimiter);
    const std::string_view basic = last == std::string_view::npos ? std::string_view{} : rest.substr(0, last);
    const std::string_view deltas = last == std::string_view::npos ? rest : rest.substr(last + 1);

    std::vector<char32_t> output;
    output.reserve(rest.size());
    for (const char c : basic) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        output.push_back(static_cast<char32_t>(c));
    }

    int64_t n = initialN;
    int64_t i = 0;
    int64_t bias = initialBias;
    size_t position = 0;
    while (position < deltas.size()) {
        const int64_t oldi = i;
        int64_t w = 1;
        for (int64_t k = base;; k += base) {
            if (position >= deltas.size()) return std::nullopt;
            const int64_t digit = digitValue(deltas[position++]);
            if (digit < 0) return std::nullopt;
            int64_t product;
            if (__builtin_mul_overflow(digit, w, &product)) return std::nullopt;
            if (__builtin_add_overflow(i, product, &i)) return std::nullopt;
            const int64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) break;
            if (__builtin_mul_overflow(w, base - t, &w)) return std::nullopt;
        }
        const int64_t points = static_cast<int64_t>(output.size()) + 1;
        bias = adapt(i - oldi, points, oldi == 0);
        if (__builtin_add_overflow(n, i / points, &n)) return std::nullopt;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }

    std::string decoded;
    decoded.reserve(output.size() * 2);
    for (const char32_t c : output) appendUTF8(decoded, c);
    return decoded;
}

}  // namespace gw
