/*
 * Rebuilds a PNG from nothing but its decoded pixels, and has tesseract read the text in the
 * result. sanitizeScreenshot decodes the input into one packed RGB buffer and encodes that buffer
 * afresh, so whatever does not become a pixel is left behind. recognizeText takes the rebuilt
 * image, hands it to a child process as a temporary file and collects the answer over a pipe until
 * end of file or the deadline. libpng reaches the byte strings through its io pointer and reports
 * errors by jumping back to the caller's setjmp.
 */
#include "services/scanner/ArtifactCell.h"

#include "services/scanner/ChildProcess.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gw::scanner {

namespace {

// Both bounds are needed: 4096 by 4096 would be 16,777,216 pixels. Together they hold the RGB
// buffer to 12,000,000 bytes.
constexpr int maxSide = 4096;
constexpr long long maxPixels = 4'000'000;

struct Reader {
    const std::string* bytes;
    std::size_t offset = 0;
};

// libpng expects exactly length bytes or an error; png_error does not return, so the copy never
// runs past the end.
void readBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->offset + length > reader->bytes->size())
        png_error(png, "truncated");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The output is a string, so there is nothing to flush; given no function, libpng would use its
// own, which takes the io pointer for a FILE.
void flushNothing(png_structp) {}

// An animation control chunk before the first image data makes the file more than one image;
// libpng as built here does not know it, so the chunk headers are walked for it.
bool declaresAnimation(const std::string& bytes) {
    std::size_t offset = 8;
    while (offset + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        const std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
        const std::string type = bytes.substr(offset + 4, 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT" || length > bytes.size())
            return false;
        // Length, type and checksum take 4 bytes each around the data: a 13-byte first chunk at 8
        // puts the next at 33.
        offset += 12 + length;
    }
    return false;
}

// Sets width and height only on success.
std::optional<std::vector<unsigned char>> decodeRGB(const std::string& bytes, int& width, int& height) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0 || declaresAnimation(bytes))
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return std::nullopt;
    }
    Reader reader{&bytes};
    png_set_read_fn(png, &reader, readBytes);
    png_set_user_limits(png, maxSide, maxSide);
    png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // The user limits bound each side, this also the product: 4096 by 1000 is 4,096,000 pixels and
    // refused.
    if (w < 1 || h < 1 || w > maxSide || h > maxSide || static_cast<long long>(w) * h > maxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // Every colour type and depth becomes 8-bit RGB; transparency is composed on white.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    // Turns palette or colour-key transparency into an alpha channel, which the white background
    // below then absorbs.
    png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below lie w * 3 bytes apart, so a longer row would overrun its slot: 1280
    // pixels must give 3840 bytes, not the 5120 of RGBA.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    pixels.resize(static_cast<std::size_t>(w) * h * 3);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + static_cast<std::size_t>(y) * w * 3;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its image data is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return pixels;
}

// Expects width * height * 3 bytes in pixels, rows from top to bottom without padding.
std::optional<std::string> encodeRGB(const std::vector<unsigned char>& pixels, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::string out;
    std::vector<png_const_bytep> rows(static_cast<std::size_t>(height));
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, writeBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(height));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::optional<SanitizedImage> sanitizeScreenshot(const std::string& png) {
    if (png.size() > 32 * 1024 * 1024)
        return std::nullopt;
    SanitizedImage image;
    const auto pixels = decodeRGB(png, image.width, image.height);
    if (!pixels)
        return std::nullopt;
    auto encoded = encodeRGB(*pixels, image.width, image.height);
    if (!encoded)
        return std::nullopt;
    image.png = std::move(*encoded);
    return image;
}

// Any failure after the access check gives available without ran, and no text.
OCRResult recognizeText(const SanitizedImage& image, std::chrono::milliseconds timeout, const std::string& tesseractPath) {
    OCRResult result;
    if (access(tesseractPath.c_str(), X_OK) != 0)
        return result;
    result.available = true;
    char path[] = "/tmp/gw-ocr-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        return result;
    const bool written = write(file, image.png.data(), image.png.size()) == static_cast<ssize_t>(image.png.size());
    close(file);
    int output[2];
    if (!written || pipe2(output, O_CLOEXEC) != 0) {
        unlink(path);
        return result;
    }
    // One thread for tesseract's own parallel work: a visit's pool already shares the processors.
    const pid_t pid = startChild({{tesseractPath, path, "stdout", "--psm", "3"}, environmentWith({"OMP_THREAD_LIMIT=1"}), output[1], -1, {}});
    // While the parent held this end open, read would never report end of file.
    close(output[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[4096];
    bool ended = false;
    while (pid > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{output[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = read(output[0], chunk, sizeof chunk);
        if (got <= 0) {
            ended = true;
            break;
        }
        // Past the cap the output is still read but dropped, so the child does not block on a full
        // pipe. The size is checked before the append, so the text can reach 65,535 + 4,096 bytes.
        if (result.text.size() < 65536)
            result.text.append(chunk, static_cast<std::size_t>(got));
    }
    close(output[0]);
    int status = 0;
    if (pid > 0) {
        if (!ended)
            kill(-pid, SIGKILL), kill(pid, SIGKILL);
        // Reaps the child after a kill as well, or it would stay a zombie.
        waitpid(pid, &status, 0);
    }
    unlink(path);
    // The test of pid matters: with no child, status is still 0, which reads as a normal exit with
    // code 0.
    result.ran = ended && pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.ran)
        result.text.clear();
    return result;
}

}  // namespace gw::scanner
