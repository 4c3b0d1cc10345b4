/*
 * Runs validatedRaster over two tables of images: those it must accept, with their decoded size,
 * and those it must refuse with an empty optional. Each row holds a function that makes its bytes,
 * so the images are built only while a test uses them. Helpers here damage or relabel good files,
 * or build a JPEG with an extreme scan script. A last test runs both tables again and checks that
 * nothing reaches standard error.
 */
#include "protocol/FlightCheckRaster.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#include "tests/support/TestImages.h"

namespace gw {
namespace {

using FlightCheck::RasterSize;
using FlightCheck::validatedRaster;

const std::string png = "image/png";
const std::string jpeg = "image/jpeg";

// Colour type, bit depth, interlacing, compression level.
const test::PNGLayout greyFast{0, 8, false, 1};
// Interlaced images arrive in several passes, so this covers a decode that goes over the rows more
// than once.
const test::PNGLayout interlacedRGBA{6, 8, true, 6};
// Four channels of 16 bits make 8 bytes per pixel, twice the usual RGBA.
const test::PNGLayout rgba16Bit{6, 16, false, 6};
// Two pixels share a byte. The accepted case is 31 wide, so a row takes 15.5 bytes, rounded up to
// 16.
const test::PNGLayout palette4Bit{3, 4, false, 6};
// Eight pixels share a byte, so the 17-wide accepted case needs 3 bytes per row, the last almost
// empty.
const test::PNGLayout grey1Bit{0, 1, false, 6};

// A progressive JPEG whose script spends two scans on every coefficient of every component:
// 1 + 3 × 63 × 2 = 379 scans, where an encoder's default script has 10.
std::string jpegOf379Scans() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // With this standard handler a libjpeg error ends the process, so a mistake in the script
    // would stop the whole test program.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // Starts as null so that jpeg_mem_dest allocates the memory itself. Pointer and size are final
    // only after jpeg_finish_compress.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and clears any scan script, so the script has to be
    // assigned after it.
    jpeg_set_defaults(&cinfo);
    std::vector<jpeg_scan_info> script;
    // The first scan carries coefficient 0 of all three components together. Scans of the other
    // coefficients may hold only one component each.
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int pass = 0; pass < 2; ++pass) {
        for (int component = 0; component < 3; ++component) {
            // The last two numbers are the previous and the current bit position. Pass 0 gives (0,
            // 1), everything but the lowest bit; pass 1 gives (1, 0), which adds that bit.
            for (int k = 1; k < 64; ++k) script.push_back({1, {component, 0, 0, 0}, k, k, pass, 1 - pass});
        }
    }
    // Only the pointer is stored, so the vector must stay alive and unchanged until compression
    // has finished.
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(16 * 3, 128);
    // jpeg_write_scanlines advances next_scanline, which ends the loop after 16 rows.
    while (cinfo.next_scanline < 16) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress does not free the output buffer, so it is released here, after the
    // copy into the string.
    std::free(buffer);
    return out;
}

// A PNG whose IHDR declares another size than the image data holds.
std::string pngDeclaring(std::string file, std::uint32_t width, std::uint32_t height) {
    // The IHDR data starts after the 8-byte signature, a 4-byte length and a 4-byte type, which
    // makes 16, and is 13 bytes long.
    std::string ihdr = file.substr(16, 13);
    for (int i = 0; i < 4; ++i) {
        // Width and height are big-endian: 100 is written as 00 00 00 64.
        ihdr[static_cast<std::size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
        ihdr[static_cast<std::size_t>(4 + i)] = static_cast<char>(height >> (24 - 8 * i));
    }
    // The whole old chunk is 4 + 4 + 13 + 4 = 25 bytes, so the rest of the file starts at 33. The
    // chunk is rebuilt through pngChunk, because its checksum covers the changed size.
    return file.substr(0, 8) + test::pngChunk("IHDR", ihdr) + file.substr(8 + 25);
}

struct RasterCase {
    std::string name;
    std::function<std::string()> bytes;  // made only by the test that uses it
    std::string mediaType;
    std::optional<RasterSize> expected;  // nothing: refused
};

// GoogleTest finds this by argument type and prints the name in a failure, not the raw bytes of
// the object.
void PrintTo(const RasterCase& c, std::ostream* out) {
    *out << c.name;
}

// Encoded once, on first use, then shared by the cases that cut it up or add to it. Those work on
// copies.
const std::string& smallPNG() {
    static const std::string bytes = test::pngImage(10, 10);
    return bytes;
}

const std::string& smallJPEG() {
    static const std::string bytes = test::jpegImage(10, 10);
    return bytes;
}

// The file must contain IDAT. Four of the ten bytes skipped are the chunk type, so the flipped bit
// lies in the compressed data, and the chunk's checksum is left as it was.
std::string withCorruptIDAT(std::string file) {
    file[file.find("IDAT") + 10] ^= 0x01;
    return file;
}

// The sizes sit right at the bounds: 4096 for a side, and 4096 × 976 = 3,997,696 pixels. The first
// size refused in the other table, 4096 × 977, has 4,001,792.
std::vector<RasterCase> acceptedCases() {
    return {
        {"png1x1", [] { return test::pngImage(1, 1); }, png, RasterSize{1, 1}},
        {"png4096x976", [] { return test::pngImage(4096, 976, greyFast); }, png, RasterSize{4096, 976}},
        {"png1x4096", [] { return test::pngImage(1, 4096); }, png, RasterSize{1, 4096}},
        {"png4096x1", [] { return test::pngImage(4096, 1); }, png, RasterSize{4096, 1}},
        {"pngInterlacedRGBA", [] { return test::pngImage(33, 17, interlacedRGBA); }, png, RasterSize{33, 17}},
        {"png16BitRGBA", [] { return test::pngImage(20, 10, rgba16Bit); }, png, RasterSize{20, 10}},
        {"pngPalette4Bit", [] { return test::pngImage(31, 9, palette4Bit); }, png, RasterSize{31, 9}},
        {"pngGrey1Bit", [] { return test::pngImage(17, 5, grey1Bit); }, png, RasterSize{17, 5}},
        // Metadata over the decoder's chunk limit is skipped unread; the image itself is whole.
        {"pngTextChunkOver1MiB",
         [] {
             // The text goes in at offset 33, right after IHDR. With the 8 bytes of keyword and
             // zero, the chunk holds 1,048,584 bytes, just over 1 MiB.
             const std::string comment = std::string("Comment\0", 8) + std::string(1 << 20, 'x');
             return smallPNG().substr(0, 33) + test::pngChunk("tEXt", comment) + smallPNG().substr(33);
         },
         png, RasterSize{10, 10}},
        {"jpeg640x480", [] { return test::jpegImage(640, 480); }, jpeg, RasterSize{640, 480}},
        {"jpegProgressive", [] { return test::jpegImage(123, 45, true); }, jpeg, RasterSize{123, 45}},
        {"jpegGrey", [] { return test::jpegImage(64, 64, false, 1); }, jpeg, RasterSize{64, 64}},
        {"jpeg4096x976", [] { return test::jpegImage(4096, 976, false, 1); }, jpeg, RasterSize{4096, 976}},
        {"jpegProgressive4096x976", [] { return test::jpegImage(4096, 976, true); }, jpeg,
         RasterSize{4096, 976}},
    };
}

// Every row expects nothing. Most start from a small good image and change one thing, so a row
// that is suddenly accepted points at the check that was lost.
std::vector<RasterCase> refusedCases() {
    return {
        // Size bounds, from real images and from headers alone.
        {"png4096x977", [] { return test::pngImage(4096, 977, greyFast); }, png, {}},
        {"png4097x1", [] { return test::pngImage(4097, 1); }, png, {}},
        {"png1x4097", [] { return test::pngImage(1, 4097); }, png, {}},
        {"pngHeader60000x60000", [] { return test::pngHeaderOnly(60000, 60000); }, png, {}},
        {"pngHeader0x1", [] { return test::pngHeaderOnly(0, 1); }, png, {}},
        {"jpeg4096x977", [] { return test::jpegImage(4096, 977, false, 1); }, jpeg, {}},
        {"jpeg4097x1", [] { return test::jpegImage(4097, 1); }, jpeg, {}},
        {"jpegHeader60000x60000",
         [] { return test::jpegDeclaringSize(smallJPEG(), 60000, 60000); },
         jpeg,
         {}},
        {"jpegHeader0x10", [] { return test::jpegDeclaringSize(smallJPEG(), 0, 10); }, jpeg, {}},
        // A header larger than the data behind it: the decode must end at the declared size.
        {"pngDeclares100x100For10x10", [] { return pngDeclaring(smallPNG(), 100, 100); }, png, {}},
        {"jpegDeclares100x100For10x10",
         [] { return test::jpegDeclaringSize(smallJPEG(), 100, 100); },
         jpeg,
         {}},
        // Format and media type.
        {"jpegOf2Bytes", [] { return std::string("\xFF\xD8", 2); }, jpeg, {}},
        {"jpegOf3Bytes", [] { return std::string("\xFF\xD8\xFF", 3); }, jpeg, {}},
        {"empty", [] { return std::string(); }, png, {}},
        {"emptyJPEG", [] { return std::string(); }, jpeg, {}},
        {"pngLabelledJPEG", [] { return smallPNG(); }, jpeg, {}},
        {"jpegLabelledPNG", [] { return smallJPEG(); }, png, {}},
        {"pngLabelledGIF", [] { return smallPNG(); }, "image/gif", {}},
        {"pngLabelledUppercase", [] { return smallPNG(); }, "image/PNG", {}},
        {"pngWithoutMediaType", [] { return smallPNG(); }, "", {}},
        {"pngSignatureOnly", [] { return smallPNG().substr(0, 8); }, png, {}},
        // More than one image, or bytes after the image's end.
        {"animatedPNG", [] { return test::animatedPNG(10, 10); }, png, {}},
        {"pngAndOneByte", [] { return smallPNG() + "x"; }, png, {}},
        {"pngTwice", [] { return smallPNG() + smallPNG(); }, png, {}},
        {"pngSecondIEND", [] { return smallPNG() + test::pngChunk("IEND", ""); }, png, {}},
        {"jpegAndOneByte", [] { return smallJPEG() + "x"; }, jpeg, {}},
        {"jpegTwice", [] { return smallJPEG() + smallJPEG(); }, jpeg, {}},
        // Truncated or corrupt data.
        {"pngHalf", [] { return smallPNG().substr(0, smallPNG().size() / 2); }, png, {}},
        {"pngWithoutIEND", [] { return smallPNG().substr(0, smallPNG().size() - 12); }, png, {}},
        {"pngWithoutLastByte", [] { return smallPNG().substr(0, smallPNG().size() - 1); }, png, {}},
        {"jpegHalf", [] { return smallJPEG().substr(0, smallJPEG().size() / 2); }, jpeg, {}},
        {"jpegWithoutEOI", [] { return smallJPEG().substr(0, smallJPEG().size() - 2); }, jpeg, {}},
        {"pngCorruptIDAT", [] { return withCorruptIDAT(smallPNG()); }, png, {}},
        {"pngWithoutIHDRFirst",
         [] {
             // The extra chunk is well formed. Only its place, between the signature and IHDR, is
             // wrong.
             return smallPNG().substr(0, 8) + test::pngChunk("tEXt", std::string("a\0b", 3)) +
                    smallPNG().substr(8);
         },
         png,
         {}},
        {"pngChunkLongerThanFile",
         [] {
             // The length 00 10 00 00 claims 1,048,576 bytes of image data, but only the 12 bytes
             // of an IEND chunk follow.
             return smallPNG().substr(0, 33) + std::string("\x00\x10\x00\x00IDAT", 8) +
                    test::pngChunk("IEND", "");
         },
         png,
         {}},
        // Decoder limits.
        {"jpegOf379Scans", [] { return jpegOf379Scans(); }, jpeg, {}},
    };
}

// Two fixture classes let each table run with its own test body.
class RasterAccepts : public ::testing::TestWithParam<RasterCase> {};
class RasterRefuses : public ::testing::TestWithParam<RasterCase> {};

TEST_P(RasterAccepts, AnswersTheDecodedSize) {
    const auto& c = GetParam();
    EXPECT_EQ(validatedRaster(c.bytes(), c.mediaType), c.expected);
}

TEST_P(RasterRefuses, AnswersNothing) {
    const auto& c = GetParam();
    EXPECT_EQ(validatedRaster(c.bytes(), c.mediaType), std::nullopt);
}

// GoogleTest builds test names from this, so case names must be unique within a table and hold
// only letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<RasterCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Images, RasterAccepts, ::testing::ValuesIn(acceptedCases()), caseName);
INSTANTIATE_TEST_SUITE_P(BadInput, RasterRefuses, ::testing::ValuesIn(refusedCases()), caseName);

// Both decoders print warnings and errors to standard error unless told otherwise.
TEST(RasterQuiet, NeitherDecoderPrintsAnything) {
    // Captures everything up to GetCapturedStderr. The results are dropped because the tests above
    // check them; here only the output counts.
    testing::internal::CaptureStderr();
    for (const auto& c : refusedCases()) (void)validatedRaster(c.bytes(), c.mediaType);
    for (const auto& c : acceptedCases()) (void)validatedRaster(c.bytes(), c.mediaType);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace gw
