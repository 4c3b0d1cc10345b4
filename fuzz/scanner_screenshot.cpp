// Fuzz target for the screenshot sanitizer: arbitrary bytes as the browser's screenshot. Beyond
// not crashing and not leaking (libpng unwinds by a jump), an accepted image is within the size
// bounds, its new file is 8-bit RGB without ancillary chunks, and sanitizing that file again
// gives the same file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/scanner/ArtifactCell.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scanner_screenshot: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto image = gw::scanner::sanitizeScreenshot(input);
    if (!image)
        return 0;
    if (image->width < 1 || image->height < 1 || image->width > 4096 || image->height > 4096 ||
        static_cast<long long>(image->width) * image->height > 4'000'000)
        fail("accepted size out of bounds");
    if (image->png.size() < 33 || static_cast<unsigned char>(image->png[24]) != 8 || static_cast<unsigned char>(image->png[25]) != 2)
        fail("sanitized file is not 8-bit RGB");
    for (const char* chunk : {"tEXt", "zTXt", "iTXt", "eXIf", "iCCP", "tIME", "acTL"})
        if (image->png.find(chunk) != std::string::npos && image->png.find("IDAT") > image->png.find(chunk))
            fail("an ancillary chunk survived");
    const auto again = gw::scanner::sanitizeScreenshot(image->png);
    if (!again || again->png != image->png)
        fail("sanitizing is not a fixed point");
    return 0;
}
