// The head of one request a browser sends its forward proxy, read with http_parser: a CONNECT to
// host:port, or a plain request in absolute form ("GET http://host/path HTTP/1.1"), which goes on
// to the origin in origin form without the proxy's own headers and asking the origin to close
// after its answer. Anything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw::scanner {

inline constexpr std::size_t maxProxyHeadBytes = 16 * 1024;

struct ProxyRequest {
    bool tunnel = false;   // CONNECT
    std::string scheme;    // "https" for a tunnel, "http" otherwise
    std::string host;      // lower case; an IPv6 address without brackets
    int port = 0;
    std::string upstreamHead;  // plain requests: the head to send to the origin
};

// head: the bytes up to and including the blank line that ends the head.
std::optional<ProxyRequest> parseProxyRequest(std::string_view head);

}  // namespace gw::scanner
