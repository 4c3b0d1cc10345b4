// The artifact cell: the screenshot as the browser made it is outside input. It is decoded with
// libpng under fixed bounds, its pixels rewritten into a new 8-bit RGB PNG without any ancillary
// chunk (no text, no profile, no time), and only that new file leaves the cell. Text in it is read
// by tesseract where tesseract is installed; where it is not, the stage says so.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace gw::scanner {

struct SanitizedImage {
    std::string png;
    int width = 0;
    int height = 0;
};

// Width and height 1 to 4,096 each and at most 4,000,000 pixels; one image; anything else refused.
std::optional<SanitizedImage> sanitizeScreenshot(const std::string& png);

struct OCRResult {
    bool available = false;  // tesseract is installed
    bool ran = false;        // and read this image
    std::string text;
};

// Runs tesseract on the sanitized image within the time limit.
OCRResult recognizeText(const SanitizedImage& image, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const std::string& tesseractPath = "/usr/bin/tesseract");

// The version text of the sanitizer, carried by every artifact it makes.
inline constexpr const char* sanitizerVersion = "raster-sanitizer.v1";

}  // namespace gw::scanner
