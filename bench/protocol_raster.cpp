// The Flight Check screenshot check beside a plain libpng decode of the same bytes: a 4096 × 976
// PNG (the largest size accepted at the full width) drawn like a screenshot, decoded by the check
// and by libpng into a whole image buffer. Then the refusal of a header declaring 60000 × 60000,
// as a PNG and as a JPEG, which must cost microseconds because nothing is decoded. Prints the
// check/libpng time ratio at the end.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "protocol/FlightCheckRaster.h"
#include "tests/support/TestImages.h"

namespace {

constexpr std::uint32_t width = 4096;
constexpr std::uint32_t height = 976;

void appendPNG(png_structp png, png_bytep data, std::size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

// White page, a coloured band at the top, lines of dark "text" strokes and a few grey panels.
std::string screenshotPNG() {
    std::vector<png_byte> image(std::size_t{width} * height * 3, 0xff);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            png_byte* p = &image[(std::size_t{y} * width + x) * 3];
            if (y < 64) {
                p[0] = 0x20, p[1] = static_cast<png_byte>(0x60 + x / 64), p[2] = 0xc0;
            } else if ((x / 512 + y / 200) % 5 == 0) {
                p[0] = p[1] = p[2] = 0xee;
            }
            noise = noise * 1103515245 + 12345;
            if (y % 24 < 14 && x % 900 < 820 && (noise >> 16) % 3 == 0) {
                p[0] = p[1] = p[2] = static_cast<png_byte>(0x10 + (noise >> 24) % 64);
            }
        }
    }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPNG, flushNothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, &image[std::size_t{y} * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

const std::string& screenshot() {
    static const std::string bytes = screenshotPNG();
    return bytes;
}

struct Source {
    const std::string* bytes;
    std::size_t offset;
};

void readSource(png_structp png, png_bytep out, std::size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->bytes->size() - source->offset) png_error(png, "truncated");
    std::memcpy(out, source->bytes->data() + source->offset, count);
    source->offset += count;
}

// What a program that only wants the pixels does: read the header, allocate the whole image,
// decode it and read the chunks after it.
bool plainDecode(const std::string& bytes, std::vector<png_byte>& image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    Source source{&bytes, 0};
    png_set_read_fn(png, &source, readSource);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 rows = png_get_image_height(png, info);
    image.resize(rowBytes * rows);
    std::vector<png_bytep> pointers(rows);
    for (png_uint_32 y = 0; y < rows; ++y) pointers[y] = image.data() + rowBytes * y;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void BM_ValidatedRaster(benchmark::State& state) {
    const std::string& bytes = screenshot();
    if (!gw::FlightCheck::validatedRaster(bytes, "image/png")) state.SkipWithError("screenshot refused");
    for (auto _ : state) benchmark::DoNotOptimize(gw::FlightCheck::validatedRaster(bytes, "image/png"));
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_PlainLibpng(benchmark::State& state) {
    const std::string& bytes = screenshot();
    std::vector<png_byte> image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainDecode(bytes, image));
        image = {};  // each decode allocates its image afresh, as a caller would
    }
}

void BM_RefuseHugePNGHeader(benchmark::State& state) {
    const std::string bytes = gw::test::pngHeaderOnly(60000, 60000);
    for (auto _ : state) benchmark::DoNotOptimize(gw::FlightCheck::validatedRaster(bytes, "image/png"));
}

// An 8 × 8 JPEG whose frame header declares 60000 × 60000.
void BM_RefuseHugeJPEGHeader(benchmark::State& state) {
    const std::string bytes = gw::test::jpegDeclaringSize(gw::test::jpegImage(8, 8, false, 1), 60000, 60000);
    for (auto _ : state) benchmark::DoNotOptimize(gw::FlightCheck::validatedRaster(bytes, "image/jpeg"));
}

BENCHMARK(BM_ValidatedRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseHugePNGHeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseHugeJPEGHeader)->Unit(benchmark::kMicrosecond);

using gwbench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.nanoseconds.find("BM_ValidatedRaster");
    const auto plain = reporter.nanoseconds.find("BM_PlainLibpng");
    if (ours != reporter.nanoseconds.end() && plain != reporter.nanoseconds.end() && plain->second > 0) {
        std::printf(
            "4096 x 976 PNG: check %.3f ms, plain libpng %.3f ms, ratio check/libpng %.3f (goal <= 1.25)\n",
            ours->second / 1e6, plain->second / 1e6, ours->second / plain->second);
    }
    for (const char* name : {"BM_RefuseHugePNGHeader", "BM_RefuseHugeJPEGHeader"}) {
        if (const auto found = reporter.nanoseconds.find(name); found != reporter.nanoseconds.end()) {
            std::printf("%s: %.3f us (goal < 50 us)\n", name, found->second / 1e3);
        }
    }
    return 0;
}
