// The check every Flight Check screenshot passes before it is shown: the bytes must be exactly
// one PNG or JPEG image of the declared media type, of at most 4,096 pixels a side and 4,000,000
// pixels in all, and must decode in full to the size their header declares. The header is read
// and bounded before the decoder allocates any pixel memory, so a small file that declares a
// huge image costs microseconds. Nothing here writes to a log or to standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gw::FlightCheck {

inline constexpr std::string_view pngMediaType = "image/png";
inline constexpr std::string_view jpegMediaType = "image/jpeg";
inline constexpr std::uint32_t maximumRasterSide = 4096;
inline constexpr std::uint64_t maximumRasterPixels = 4'000'000;

struct RasterSize {
    int width = 0;
    int height = 0;
    bool operator==(const RasterSize&) const = default;
};

// The pixel size of the one image in the bytes, or nothing when the media type is neither
// "image/png" nor "image/jpeg", the bytes are not of that format, the header declares a size out
// of bounds, the file holds more than one image (an animated PNG) or anything after the image's
// end, or the image does not decode in full.
std::optional<RasterSize> validatedRaster(std::string_view bytes, std::string_view mediaType);

}  // namespace gw::FlightCheck
