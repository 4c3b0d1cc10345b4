#include "protocol/FlightCheckRaster.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

// Both decoders report a fatal error by a jump back to the function that set it up. Those
// functions (decodePNG, decodeJPEG) and the callbacks the decoders call hold only plain C values,
// so the jump skips no C++ destructor; the one C++ object, the PNG row buffer, lives in the caller.

namespace gw::FlightCheck {

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr unsigned char jpegStart[3] = {0xFF, 0xD8, 0xFF};

// Ancillary PNG chunks the decoder keeps at most, and the largest one it allocates for; a
// screenshot needs neither many nor large ones.
constexpr png_uint_32 maximumPNGChunkCount = 128;
constexpr png_alloc_size_t maximumPNGChunkBytes = 1 << 20;
// The widest row the PNG decoder can hand out: 4 samples of 16 bits.
constexpr std::size_t maximumPNGBytesPerPixel = 8;
// A progressive JPEG may spread itself over many scans, each of which runs over the whole image;
// real encoders write about ten.
constexpr int maximumJPEGScans = 256;
// Memory for a progressive JPEG's coefficients; 4,000,000 pixels of three full-resolution
// components need 24 MB.
constexpr long maximumJPEGMemory = 64L << 20;

bool withinBounds(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && width <= maximumRasterSide && height >= 1 && height <= maximumRasterSide &&
           width * height <= maximumRasterPixels;
}

bool startsWith(std::string_view bytes, const unsigned char* prefix, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// ---- PNG

// Walks the chunk layout before any decoder sees the bytes: the first chunk is a 13-byte IHDR
// whose size is within bounds, no chunk of an animation (acTL, fcTL, fdAT) appears, and the file
// ends exactly with IEND. Chunk contents and checksums are left to the decoder.
std::optional<RasterSize> pngLayout(std::string_view file) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t size = file.size();
    std::size_t offset = sizeof pngSignature;
    bool first = true;
    RasterSize header;
    while (size - offset >= 12) {
        const std::uint32_t length = bigEndian32(bytes + offset);
        const auto* type = bytes + offset + 4;
        if (length > PNG_UINT_31_MAX || length > size - offset - 12) return std::nullopt;
        const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
        if (first) {
            if (!is("IHDR") || length != 13) return std::nullopt;
            const std::uint32_t width = bigEndian32(bytes + offset + 8);
            const std::uint32_t height = bigEndian32(bytes + offset + 12);
            if (!withinBounds(width, height)) return std::nullopt;
            header = {static_cast<int>(width), static_cast<int>(height)};
            first = false;
        } else if (is("acTL") || is("fcTL") || is("fdAT")) {
            return std::nullopt;
        } else if (is("IEND")) {
            return length == 0 && offset + 12 == size ? std::optional(header) : std::nullopt;
        }
        offset += 12 + std::size_t{length};
    }
    return std::nullopt;  // no IEND: truncated
}

struct PNGSource {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t offset;
};

void readPNG(png_structp png, png_bytep out, std::size_t count) {
    auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (count > source->size - source->offset) png_error(png, nullptr);
    std::memcpy(out, source->bytes + source->offset, count);
    source->offset += count;
}

[[noreturn]] void refusePNG(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void ignorePNGWarning(png_structp, png_const_charp) {}

// Decodes every row (every pass of an interlaced image) into the one row buffer, then reads the
// chunks after the image through IEND, checking each checksum on the way.
bool decodePNG(png_structp png, png_infop info, PNGSource* source, RasterSize header, png_bytep row,
               std::size_t rowCapacity) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, readPNG);
    png_set_user_limits(png, maximumRasterSide, maximumRasterSide);
    png_set_chunk_cache_max(png, maximumPNGChunkCount);
    png_set_chunk_malloc_max(png, maximumPNGChunkBytes);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != static_cast<png_uint_32>(header.width) ||
        png_get_image_height(png, info) != static_cast<png_uint_32>(header.height)) {
        return false;
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) > rowCapacity) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < header.height; ++y) png_read_row(png, row, nullptr);
    }
    png_read_end(png, nullptr);
    return source->offset == source->size;
}

std::optional<RasterSize> validatedPNG(std::string_view file) {
    const auto header = pngLayout(file);
    if (!header) return std::nullopt;
    std::vector<png_byte> row(static_cast<std::size_t>(header->width) * maximumPNGBytesPerPixel);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, refusePNG, ignorePNGWarning);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PNGSource source{reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0};
    const bool decoded = decodePNG(png, info, &source, *header, row.data(), row.size());
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded ? header : std::nullopt;
}

// ---- JPEG

struct JPEGErrors {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the whole
    std::jmp_buf jump;
};

[[noreturn]] void refuseJPEG(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JPEGErrors*>(info->err)->jump, 1);
}

// A warning means corrupt or missing data that the library would paper over (a truncated file is
// finished with grey): refused like an error. Trace messages are ignored; nothing is printed.
void judgeJPEGMessage(j_common_ptr info, int level) {
    if (level < 0) refuseJPEG(info);
}

void printNothing(j_common_ptr) {}

void limitJPEGScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maximumJPEGScans) refuseJPEG(info);
}

// Reads the header, bounds its size before the decoder allocates anything for the image, then
// decodes every scanline and reads through the end-of-image marker; nothing may follow it.
bool decodeJPEG(const unsigned char* bytes, std::size_t size, RasterSize* header) {
    jpeg_decompress_struct cinfo;
    JPEGErrors errors;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&progress, 0, sizeof progress);
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = refuseJPEG;
    errors.manager.emit_message = judgeJPEGMessage;
    errors.manager.output_message = printNothing;
    progress.progress_monitor = limitJPEGScans;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = maximumJPEGMemory;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    bool decoded = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK &&
                   withinBounds(cinfo.image_width, cinfo.image_height);
    if (decoded) {
        jpeg_start_decompress(&cinfo);
        decoded = cinfo.output_width == cinfo.image_width && cinfo.output_height == cinfo.image_height;
    }
    if (decoded) {
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                    cinfo.output_width * cinfo.output_components, 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            if (jpeg_read_scanlines(&cinfo, row, 1) != 1) refuseJPEG(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        jpeg_finish_decompress(&cinfo);
        decoded = cinfo.src->bytes_in_buffer == 0;
        header->width = static_cast<int>(cinfo.image_width);
        header->height = static_cast<int>(cinfo.image_height);
    }
    jpeg_destroy_decompress(&cinfo);
    return decoded;
}

std::optional<RasterSize> validatedJPEG(std::string_view file) {
    RasterSize header;
    if (!decodeJPEG(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &header))
        return std::nullopt;
    return header;
}

}  // namespace

std::optional<RasterSize> validatedRaster(std::string_view bytes, std::string_view mediaType) {
    if (mediaType == pngMediaType) {
        return startsWith(bytes, pngSignature, sizeof pngSignature) ? validatedPNG(bytes) : std::nullopt;
    }
    if (mediaType == jpegMediaType) {
        return startsWith(bytes, jpegStart, sizeof jpegStart) ? validatedJPEG(bytes) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace gw::FlightCheck
