// PNG and JPEG files made at test time with libpng and libjpeg directly, and the raw chunk pieces
// needed to build PNG files no encoder writes (animations, headers without data).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw::test {

struct PNGLayout {
    int colorType = 2;  // PNG_COLOR_TYPE_RGB; 0 grey, 3 palette, 6 RGB with alpha
    int bitDepth = 8;
    bool interlaced = false;
    int compressionLevel = 6;
};

// A PNG of the given size whose pixels follow a busy pattern (so it compresses like a screenshot,
// not like a flat colour).
std::string pngImage(std::uint32_t width, std::uint32_t height, const PNGLayout& layout = {});

// A baseline or progressive JPEG of the given size, with 1 (grey) or 3 (colour) components.
std::string jpegImage(std::uint32_t width, std::uint32_t height, bool progressive = false,
                      int components = 3);

// One PNG chunk: length, type, data and CRC-32.
std::string pngChunk(std::string_view type, std::string_view data);

// The 8-byte signature, an IHDR chunk declaring the size (8-bit RGB) and an IEND chunk: a
// well-formed header with no image data.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height);

// An animated PNG of two frames (acTL, fcTL, IDAT, fcTL, fdAT) whose default image is an
// ordinary PNG of the given size.
std::string animatedPNG(std::uint32_t width, std::uint32_t height);

// A copy of a JPEG whose frame header (SOF) declares another size; the scan data stays as it was.
std::string jpegDeclaringSize(std::string jpeg, std::uint16_t width, std::uint16_t height);

}  // namespace gw::test
