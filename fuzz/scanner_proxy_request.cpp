// Fuzz target for the broker's reading of a request head: arbitrary bytes as the head a browser
// sends its proxy. Beyond not crashing, an accepted head names a host without spaces or controls
// and a port in range, and a plain request goes on as one head that ends where it should and
// carries none of the proxy's own headers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/scanner/ProxyRequest.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scanner_proxy_request: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string head(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {head, head + "\r\n\r\n"}) {
        const auto request = gw::scanner::parseProxyRequest(text);
        if (!request)
            continue;
        if (request->host.empty() || request->port < 1 || request->port > 65535)
            fail("host or port out of range");
        for (unsigned char c : request->host)
            if (c <= 32 || c >= 127)
                fail("host with a space or control");
        if (request->tunnel) {
            if (request->scheme != "https" || !request->upstreamHead.empty())
                fail("tunnel with a head to send");
            continue;
        }
        const std::string& up = request->upstreamHead;
        if (request->scheme != "http" || up.size() < 4 || up.find("\r\n\r\n") != up.size() - 4)
            fail("plain request head does not end once, at its end");
        std::string lower = up;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("\r\nproxy-") != std::string::npos)
            fail("a proxy header goes on to the origin");
    }
    return 0;
}
