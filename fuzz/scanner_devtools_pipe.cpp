// Fuzz target for the splitting of the browser's DevTools stream: arbitrary bytes as what the
// browser writes, fed in reads of sizes the input chooses. Beyond not crashing, the messages given
// are exactly the stream's zero-ended parts within the bound, in order; each part past it is told
// once as oversized; and the splitter never holds more than the bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/scanner/DevToolsPipe.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scanner_devtools_pipe: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t bound = 1 + data[0] % 64;
    const std::size_t piece = 1 + data[1] % 17;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::string> expected;
    std::size_t expectedOversized = 0;
    for (std::size_t start = 0, end; (end = stream.find('\0', start)) != std::string_view::npos; start = end + 1) {
        if (end - start <= bound)
            expected.emplace_back(stream.substr(start, end - start));
        else
            ++expectedOversized;
    }

    gw::scanner::DevToolsSplitter splitter(bound);
    std::vector<std::string> messages;
    std::size_t oversized = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        auto pieces = splitter.feed(stream.substr(at, piece));
        for (std::string& message : pieces.messages) {
            if (message.size() > bound || message.find('\0') != std::string::npos)
                fail("a message past the bound or holding its end");
            messages.push_back(std::move(message));
        }
        for (const auto& skipped : pieces.oversized) {
            if (skipped.method.size() > 128)
                fail("an oversized message's method past its bound");
            ++oversized;
        }
        if (splitter.held() > bound)
            fail("held more than the bound");
    }
    if (messages != expected)
        fail("messages not the stream's parts within the bound");
    if (oversized != expectedOversized)
        fail("oversized messages miscounted");
    return 0;
}
