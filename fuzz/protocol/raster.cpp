// Fuzz target for the screenshot check: arbitrary bytes under both image media types. Beyond not
// crashing and not leaking (both decoders unwind by a jump), an accepted image must be within the
// size bounds, must not be accepted under the other media type, and must be refused with one more
// byte after its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input, gw::FlightCheck::pngMediaType, gw::FlightCheck::jpegMediaType);
    check(input, gw::FlightCheck::jpegMediaType, gw::FlightCheck::pngMediaType);
    return 0;
}
