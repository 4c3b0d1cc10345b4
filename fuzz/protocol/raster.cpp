// Fuzz target for the screenshot check: arbitrary bytes under both image media types. Beyond not
// crashing and not leaking (both decoders unwind by a jump), an accepted image must be within the
// size bounds, must not be accepted under the other media type, and must be refused with one more
// byte after its end. A PNG is also checked with every chunk's checksum made right, so that a
// change inside a chunk reaches the decoder instead of ending at the checksum.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/FlightCheckRaster.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t size) {
    std::fprintf(stderr, "raster: %s for input of %zu bytes\n", what, size);
    std::abort();
}

void check(std::string_view input, std::string_view mediaType, std::string_view otherType) {
    using namespace gw::FlightCheck;
    const auto size = validatedRaster(input, mediaType);
    if (!size) return;
    const auto width = static_cast<std::uint64_t>(size->width);
    const auto height = static_cast<std::uint64_t>(size->height);
    if (width < 1 || height < 1 || width > maximumRasterSide || height > maximumRasterSide ||
        width * height > maximumRasterPixels) {
        fail("accepted size out of bounds", input.size());
    }
    if (validatedRaster(input, otherType)) fail("accepted under both media types", input.size());
    if (validatedRaster(std::string(input) + '\0', mediaType))
        fail("accepted with a byte after the end", input.size());
}

// The PNG with the CRC of every whole chunk recomputed; absent when nothing changed (not a PNG,
// or every checksum already right).
std::optional<std::string> withChunkChecksums(std::string_view input) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    if (!input.starts_with(signature)) return std::nullopt;
    std::string fixed(input);
    bool changed = false;
    std::size_t at = signature.size();
    while (fixed.size() - at >= 12) {
        const auto* p = reinterpret_cast<const unsigned char*>(fixed.data() + at);
        const std::uint64_t length = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > fixed.size() - at - 12) break;
        const auto crc = static_cast<std::uint32_t>(crc32(0, p + 4, static_cast<uInt>(length + 4)));
        unsigned char* stored = reinterpret_cast<unsigned char*>(fixed.data() + at + 8 + length);
        const unsigned char wanted[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                         static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        for (int i = 0; i < 4; ++i) {
            changed = changed || stored[i] != wanted[i];
            stored[i] = wanted[i];
        }
        at += 12 + length;
    }
    if (!changed) return std::nullopt;
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input, gw::FlightCheck::pngMediaType, gw::FlightCheck::jpegMediaType);
    check(input, gw::FlightCheck::jpegMediaType, gw::FlightCheck::pngMediaType);
    if (const auto fixed = withChunkChecksums(input)) {
        check(*fixed, gw::FlightCheck::pngMediaType, gw::FlightCheck::jpegMediaType);
    }
    return 0;
}
