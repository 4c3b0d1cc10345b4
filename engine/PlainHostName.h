// Host names that are already in canonical form as written: lower-case ASCII labels of letters,
// digits and inner hyphens. Nearly every line of the threat lists is one, and for such a name
// DissectedURL::canonicalASCIIHost returns the name itself, so the list readers take it as it
// stands, without a copy and without the general rules. Everything else goes the general way.
// (Also the byte counting those readers size their tables with.)
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gw::engine {

namespace plainhost {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// For eight bytes below 0x80 at once: the high bit of each byte whose value lies in [lo, hi].
// Adding (0x80 - lo) sets a byte's high bit exactly when it is at least lo, and adding
// (0x7F - hi) exactly when it is above hi; no byte carries into the next.
constexpr std::uint64_t within(std::uint64_t word, unsigned lo, unsigned hi) {
    const std::uint64_t atLeastLo = (word + (0x80 - lo) * ones) & highs;
    const std::uint64_t aboveHi = (word + (0x7F - hi) * ones) & highs;
    return atLeastLo & ~aboveHi;
}

inline bool labelIsPlain(std::string_view text, std::size_t begin, std::size_t end) {
    return end > begin && end - begin <= 63 && text[begin] != '-' && text[end - 1] != '-';
}

inline std::uint64_t load(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The count (below 8) bytes at the end of text, the first of them in the lowest byte, the rest
// of the word 0; read with whole loads, so the word never waits on single bytes through memory.
inline std::uint64_t loadTail(std::string_view text, std::size_t count) {
    const char* end = text.data() + text.size();
    if (text.size() >= 8) return load(end - 8, 8) >> (8 * (8 - count));
    const char* bytes = end - count;
    if (count >= 4) return load(bytes, 4) | load(end - 4, 4) << (8 * (count - 4));
    if (count == 0) return 0;
    return load(bytes, 1) | load(bytes + count / 2, 1) << (8 * (count / 2)) | load(end - 1, 1) << (8 * (count - 1));
}

}  // namespace plainhost

// Whether text is 1-253 bytes of labels of 1-63 bytes, each of lower-case ASCII letters, digits
// and "-" and neither beginning nor ending with "-": canonicalASCIIHost(text) is then text itself.
// One scan, eight bytes at a time.
inline bool isPlainHostName(std::string_view text) {
    using namespace plainhost;
    const std::size_t size = text.size();
    if (size == 0 || size > 253) return false;
    std::size_t labelStart = 0;
    // Eight bytes from offset i, of which the ones marked in present belong to text.
    const auto scan = [&](std::uint64_t word, std::uint64_t present, std::size_t i) {
        if (word & highs) return false;  // a byte outside ASCII
        const std::uint64_t allowed = within(word, 'a', 'z') | within(word, '0', '9') | within(word, '-', '.');
        if ((allowed & present) != present) return false;
        for (std::uint64_t dots = within(word, '.', '.') & present; dots != 0; dots &= dots - 1) {
            const std::size_t dot = i + static_cast<std::size_t>(std::countr_zero(dots)) / 8;
            if (!labelIsPlain(text, labelStart, dot)) return false;
            labelStart = dot + 1;
        }
        return true;
    };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        if (!scan(load(text.data() + i, 8), highs, i)) return false;
    }
    if (const std::size_t count = size - i; count > 0) {
        if (!scan(loadTail(text, count), highs & ((std::uint64_t{1} << (8 * count)) - 1), i)) return false;
    }
    return labelIsPlain(text, labelStart, size);
}

#if defined(__SSE2__)
namespace plainhost {

// Masks of one bit per byte (the first byte in the lowest bit) over up to 64 bytes, gathered
// sixteen bytes at a time by the vector unit.
struct ByteMasks {
    std::uint64_t allowed = 0;  // letter, digit, "-" or "."
    std::uint64_t dots = 0;
    std::uint64_t hyphens = 0;
    std::uint64_t feeds = 0;    // line feeds

    // Adds the sixteen bytes at bytes as the chunk-th sixteen.
    void add(const char* bytes, std::size_t chunk) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        // Unsigned: a byte lies in [lo, hi] exactly when (byte - lo) mod 256 is at most hi - lo.
        const auto within = [&](char lo, char hi) {
            const __m128i limit = _mm_set1_epi8(static_cast<char>(hi - lo));
            return _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(block, _mm_set1_epi8(lo)), limit), limit);
        };
        const auto bits = [&](__m128i mask) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(mask))) << (16 * chunk);
        };
        allowed |= bits(_mm_or_si128(_mm_or_si128(within('a', 'z'), within('0', '9')), within('-', '.')));
        dots |= bits(_mm_cmpeq_epi8(block, _mm_set1_epi8('.')));
        hyphens |= bits(_mm_cmpeq_epi8(block, _mm_set1_epi8('-')));
        feeds |= bits(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')));
    }

    // Whether the first size (1-64) bytes are a plain host name: every byte a name byte; no
    // empty label (a dot first, last or after a dot); no label that begins or ends with "-"; no
    // label of 64 bytes (the only one that fits is a dotless name).
    bool plain(std::size_t size) const {
        if (size == 0 || size > 64) return false;
        const std::uint64_t present = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
        const std::uint64_t last = std::uint64_t{1} << (size - 1);
        const std::uint64_t d = dots & present;
        const std::uint64_t h = hyphens & present;
        const std::uint64_t emptyLabel = (d & 1) | (d & last) | (d & (d >> 1));
        const std::uint64_t hyphenAtEdge = h & (1 | (d << 1) | (d >> 1) | last);
        return (allowed & present) == present && emptyLabel == 0 && hyphenAtEdge == 0 && !(size == 64 && d == 0);
    }
};

}  // namespace plainhost
#endif

// The same, for text inside a larger buffer of which `readable` bytes from text.data() on may be
// read (at least text.size()): a name of up to 64 bytes is then judged sixteen bytes at a time,
// without a loop over its labels.
inline bool isPlainHostName(std::string_view text, std::size_t readable) {
#if defined(__SSE2__)
    const std::size_t chunks = (text.size() + 15) / 16;
    if (text.empty() || text.size() > 64 || readable < chunks * 16) return isPlainHostName(text);
    plainhost::ByteMasks masks;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) masks.add(text.data() + 16 * chunk, chunk);
    return masks.plain(text.size());
#else
    (void)readable;
    return isPlainHostName(text);
#endif
}

// The line at the start of bytes, when a line feed ends it within its first 64 bytes and those
// can be read in whole sixteens: its length and whether it is a plain host name, found in one
// pass. Nothing otherwise (the caller then finds the line's end itself).
struct ShortLine {
    std::size_t length = 0;
    bool plain = false;
};
inline std::optional<ShortLine> scanShortLine(std::string_view bytes) {
#if defined(__SSE2__)
    plainhost::ByteMasks masks;
    for (std::size_t chunk = 0; chunk < 4 && 16 * (chunk + 1) <= bytes.size(); ++chunk) {
        masks.add(bytes.data() + 16 * chunk, chunk);
        if (masks.feeds != 0) {
            const auto length = static_cast<std::size_t>(std::countr_zero(masks.feeds));
            return ShortLine{length, masks.plain(length)};
        }
    }
#else
    (void)bytes;
#endif
    return std::nullopt;
}

// How many times byte occurs in text, eight bytes at a time.
inline std::size_t countByte(std::string_view text, unsigned char byte) {
    using namespace plainhost;
    std::size_t total = 0;
    std::size_t i = 0;
    while (i + 8 <= text.size()) {
        // Eight one-byte counters, emptied before any can pass 255.
        std::uint64_t lanes = 0;
        for (int round = 0; round < 255 && i + 8 <= text.size(); ++round, i += 8) {
            const std::uint64_t x = load(text.data() + i, 8) ^ (byte * ones);
            // The high bit of each byte of x that is 0, exactly (no borrow between bytes).
            const std::uint64_t zero = ~(((x & ~highs) + ~highs) | x) & highs;
            lanes += zero >> 7;
        }
        constexpr std::uint64_t evenBytes = 0x00FF00FF00FF00FFULL;
        const std::uint64_t pairs = (lanes & evenBytes) + ((lanes >> 8) & evenBytes);
        total += static_cast<std::size_t>((pairs * 0x0001000100010001ULL) >> 48);
    }
    for (; i < text.size(); ++i) total += static_cast<unsigned char>(text[i]) == byte ? 1 : 0;
    return total;
}

}  // namespace gw::engine
