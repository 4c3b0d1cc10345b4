/*
 * Checks how screenshots are reduced to a plain PNG and how text is then read from them by an
 * external program. Images built in memory go through sanitizeScreenshot, which yields nothing for
 * input it refuses, and the OCR tests pass its result on to recognizeText. That call takes the
 * program's path, so a missing file or a small shell script can stand in for tesseract.
 */
#include "services/scanner/ArtifactCell.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TestImages.h"

using namespace gw::scanner;
using gw::test::animatedPNG;
using gw::test::pngChunk;
using gw::test::pngHeaderOnly;
using gw::test::pngImage;
using gw::test::PNGLayout;

TEST(ScannerArtifactCell, EveryLayoutBecomesPlainRGBWithoutAncillaryChunks) {
    // Colour type, then bit depth: RGB, RGBA, 1-bit grey, 4-bit palette and 16-bit RGB.
    const PNGLayout layouts[] = {{2, 8}, {6, 8}, {0, 1}, {3, 4}, {2, 16}, {2, 8, true}};
    for (const PNGLayout& layout : layouts) {
        // The header ends at byte 33: 8 of signature, then IHDR's 4 of length, 4 of type, 13 of
        // data and 4 of CRC.
        std::string source = pngImage(64, 48, layout);
        // A text chunk after the header: it must not survive.
        source.insert(33, pngChunk("tEXt", std::string("Comment\0secret", 14)));
        const auto sanitized = sanitizeScreenshot(source);
        ASSERT_TRUE(sanitized) << layout.colorType << "/" << layout.bitDepth;
        EXPECT_EQ(sanitized->width, 64);
        EXPECT_EQ(sanitized->height, 48);
        EXPECT_EQ(sanitized->png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(sanitized->png.find("tEXt"), std::string::npos);
        EXPECT_EQ(sanitized->png.find("secret"), std::string::npos);
        // Byte 25 follows the signature (8), IHDR's length and type (8), width and height (8) and
        // bit depth (1).
        EXPECT_EQ(static_cast<unsigned char>(sanitized->png[25]), 2u);  // colour type RGB
        const auto again = sanitizeScreenshot(sanitized->png);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->png, sanitized->png);  // the sanitized form is a fixed point
    }
}

TEST(ScannerArtifactCell, RefusesWhatIsNotOneBoundedImage) {
    // 3,997,696 pixels; one more row is refused.
    EXPECT_TRUE(sanitizeScreenshot(pngImage(4096, 976)));
    EXPECT_FALSE(sanitizeScreenshot(pngImage(4096, 977)));  // 4,001,792 pixels
    EXPECT_FALSE(sanitizeScreenshot(pngHeaderOnly(4097, 1)));
    EXPECT_FALSE(sanitizeScreenshot(pngHeaderOnly(20, 20)));  // no pixels at all
    EXPECT_FALSE(sanitizeScreenshot(animatedPNG(16, 16)));
    const std::string whole = pngImage(32, 32);
    EXPECT_FALSE(sanitizeScreenshot(whole.substr(0, whole.size() / 2)));
    EXPECT_FALSE(sanitizeScreenshot("\xff\xd8\xff not a png"));
    EXPECT_FALSE(sanitizeScreenshot(""));
}

TEST(ScannerArtifactCell, OCRSaysWhenTesseractIsMissing) {
    const auto image = sanitizeScreenshot(pngImage(32, 32));
    ASSERT_TRUE(image);
    const OCRResult missing = recognizeText(*image, std::chrono::seconds(5), "/nonexistent/tesseract");
    EXPECT_FALSE(missing.available);
    EXPECT_FALSE(missing.ran);
}

// tesseract starts as the cell does: with the environment made for it, and none of the scanner's
// descriptors (its sockets are not close-on-exec).
TEST(ScannerArtifactCell, OCRStartsWithItsOwnEnvironmentAndNoDescriptorOfTheScanners) {
    const auto image = sanitizeScreenshot(pngImage(32, 32));
    ASSERT_TRUE(image);
    char folder[] = "/tmp/gw-ocr-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string program = std::string(folder) + "/tesseract";
    {
        // The inner scope closes the script before it is run, since Linux refuses to execute a
        // file still open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\necho \"threads $OMP_THREAD_LIMIT\"\n[ -e /proc/$$/fd/57 ] && echo leaked\nexit 0\n";
    }
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);  // as the scanner's own are made
    ASSERT_GE(socket, 0);
    // A fixed number lets the script look for the descriptor by name under /proc.
    ASSERT_EQ(dup2(socket, 57), 57);
    const OCRResult read = recognizeText(*image, std::chrono::seconds(30), program);
    close(57);
    close(socket);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(read.ran);
    EXPECT_EQ(read.text, "threads 1\n");
}
