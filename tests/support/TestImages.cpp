#include "tests/support/TestImages.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

namespace gw::test {

namespace {

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "TestImages: %s\n", what);
    std::abort();
}

void appendBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint8_t sample(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + channel * 50 + ((x ^ y) >> 2) + ((x * y) >> 5)) &
                                     0xff);
}

void appendPNGBytes(png_structp png, png_bytep data, std::size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

[[noreturn]] void pngFailed(png_structp, png_const_charp message) {
    giveUp(message);
}

[[noreturn]] void jpegFailed(j_common_ptr) {
    giveUp("libjpeg could not write the image");
}

}  // namespace

std::string pngImage(std::uint32_t width, std::uint32_t height, const PNGLayout& layout) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) giveUp("libpng could not start");
    png_set_write_fn(png, &out, appendPNGBytes, flushNothing);
    png_set_compression_level(png, layout.compressionLevel);
    png_set_IHDR(png, info, width, height, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::uint32_t channels = 3;
    switch (layout.colorType) {
        case PNG_COLOR_TYPE_GRAY:
            channels = 1;
            break;
        case PNG_COLOR_TYPE_PALETTE: {
            channels = 1;
            std::vector<png_color> palette(1u << layout.bitDepth);
            for (std::size_t i = 0; i < palette.size(); ++i) {
                palette[i] = {static_cast<png_byte>(i * 3), static_cast<png_byte>(i * 5),
                              static_cast<png_byte>(i * 7)};
            }
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
            break;
        }
        case PNG_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            break;
    }
    png_write_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> image(rowBytes * height);
    const std::uint32_t sampleBytes = layout.bitDepth == 16 ? 2 : 1;
    const std::uint32_t mask = layout.bitDepth >= 8 ? 0xff : (1u << layout.bitDepth) - 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        png_bytep row = image.data() + rowBytes * y;
        if (layout.bitDepth < 8) {  // packed samples: a pattern of whole bytes is as good
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = sample(static_cast<std::uint32_t>(i), y, 0);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const auto value = static_cast<png_byte>(sample(x, y, c) & mask);
                for (std::uint32_t b = 0; b < sampleBytes; ++b)
                    row[(x * channels + c) * sampleBytes + b] = value;
            }
        }
    }
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = image.data() + rowBytes * y;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string jpegImage(std::uint32_t width, std::uint32_t height, bool progressive, int components) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = jpegFailed;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(components));
    while (cinfo.next_scanline < height) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                row[x * static_cast<std::uint32_t>(components) + static_cast<std::uint32_t>(c)] =
                    sample(x, cinfo.next_scanline, static_cast<std::uint32_t>(c));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

std::string pngChunk(std::string_view type, std::string_view data) {
    std::string chunk;
    appendBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.append(type);
    chunk.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    appendBigEndian32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    appendBigEndian32(ihdr, width);
    appendBigEndian32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive filters, not interlaced
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IEND", "");
}

std::string animatedPNG(std::uint32_t width, std::uint32_t height) {
    const std::string still = pngImage(width, height);
    // The still image's chunks: IHDR first, then its IDAT data, gathered.
    std::string ihdr, idat;
    for (std::size_t offset = 8; offset + 12 <= still.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(still.data() + offset);
        const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        const std::string type = still.substr(offset + 4, 4);
        if (type == "IHDR") ihdr = still.substr(offset + 8, length);
        if (type == "IDAT") idat += still.substr(offset + 8, length);
        offset += 12 + length;
    }
    const auto frameControl = [&](std::uint32_t sequence) {
        std::string fc;
        appendBigEndian32(fc, sequence);
        appendBigEndian32(fc, width);
        appendBigEndian32(fc, height);
        appendBigEndian32(fc, 0);                          // x offset
        appendBigEndian32(fc, 0);                          // y offset
        fc += std::string("\x00\x01\x00\x0a\x00\x00", 6);  // a tenth of a second, no disposal, source blend
        return pngChunk("fcTL", fc);
    };
    std::string animation;
    appendBigEndian32(animation, 2);  // frames
    appendBigEndian32(animation, 0);  // plays forever
    std::string frameData;
    appendBigEndian32(frameData, 2);
    frameData += idat;
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("acTL", animation) +
           frameControl(0) + pngChunk("IDAT", idat) + frameControl(1) + pngChunk("fdAT", frameData) +
           pngChunk("IEND", "");
}

std::string jpegDeclaringSize(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    // Markers from after SOI: FF, the marker byte, a two-byte length that counts itself.
    for (std::size_t offset = 2; offset + 9 <= jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[offset + 1]);
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[offset + 2])) << 8) |
            static_cast<unsigned char>(jpeg[offset + 3]);
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            jpeg[offset + 5] = static_cast<char>(height >> 8);
            jpeg[offset + 6] = static_cast<char>(height & 0xff);
            jpeg[offset + 7] = static_cast<char>(width >> 8);
            jpeg[offset + 8] = static_cast<char>(width & 0xff);
            return jpeg;
        }
        offset += 2 + length;
    }
    giveUp("no frame header in the JPEG");
}

}  // namespace gw::test
