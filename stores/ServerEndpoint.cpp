/*
 * Turns a server address, shipped or given as an argument, into a normalised origin to which paths
 * can be appended, or into nothing. resolve wraps resolveQuietly, which picks the address and
 * hands it to validatedBaseURL; a shipped address must then also pass sameOrigin against the site
 * URL. Validation and comparison both work on the parts that split copies out of the text, so they
 * read a URL the same way. No state is kept between calls.
 */
#include "stores/ServerEndpoint.h"

#include <uriparser/Uri.h>

#include <charconv>

#include "stores/Log.h"

namespace gw {

namespace {

// The RFC 3986 parts of one absolute or relative reference, as written (not decoded).
struct Components {
    std::optional<std::string> scheme;
    std::optional<std::string> userInfo;
    std::optional<std::string> host;
    bool hostIsIPv6 = false;
    std::optional<std::string> port;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::vector<std::string> pathSegments;
    bool rootedPath = false;
};

std::optional<std::string> rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr) return std::nullopt;
    return std::string(range.first, range.afterLast);
}

std::optional<Components> split(std::string_view text) {
    // uriparser reads up to afterLast, so embedded NUL bytes cannot cut the text short.
    UriUriA uri;
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) != URI_SUCCESS) {
        return std::nullopt;
    }
    Components parts;
    parts.scheme = rangeText(uri.scheme);
    parts.userInfo = rangeText(uri.userInfo);
    parts.host = rangeText(uri.hostText);
    // hostText leaves out the square brackets of an IP literal, so this flag tells
    // validatedBaseURL to put them back. It is also set for the "future version" literals, not
    // only for IPv6.
    parts.hostIsIPv6 = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
    parts.port = rangeText(uri.portText);
    parts.query = rangeText(uri.query);
    parts.fragment = rangeText(uri.fragment);
    parts.rootedPath = uri.absolutePath == URI_TRUE;
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
        parts.pathSegments.push_back(rangeText(segment->text).value_or(std::string()));
    }
    uriFreeUriMembersA(&uri);
    return parts;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

// A decimal port of 1 to 5 digits within 0...65535; leading zeros allowed ("0443" is 443).
std::optional<int> portNumber(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is compared as well: "44x"
    // would otherwise read as 44. Five characters cannot overflow an int, which leaves a number
    // such as 99999 to the range check.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return std::nullopt;
    return value;
}

std::optional<int> effectivePort(const Components& parts) {
    if (parts.port && !parts.port->empty()) return portNumber(*parts.port);
    const std::string scheme = lowered(*parts.scheme);
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;  // no effective port; two such sides compare equal
}

}  // namespace

// Strips every leading slash, so "a", "/a" and "//a" give the same URL. The base has no trailing
// slash of its own, because validation drops the path.
std::string ServerEndpoint::url(std::string_view relativePath) const {
    while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
    return baseURL_ + "/" + std::string(relativePath);
}

std::optional<ServerEndpoint> ServerEndpoint::resolve(const std::vector<std::string>& arguments,
                                                      std::optional<std::string_view> bundledValue,
                                                      bool allowDevelopmentOverride, std::string_view siteURL) {
    std::optional<ServerEndpoint> endpoint = resolveQuietly(arguments, bundledValue, allowDevelopmentOverride, siteURL);
    if (!endpoint) Log::info("launch: server configuration missing or unsafe; online services unavailable");
    return endpoint;
}

std::optional<ServerEndpoint> ServerEndpoint::resolveQuietly(const std::vector<std::string>& arguments,
                                                             std::optional<std::string_view> bundledValue,
                                                             bool allowDevelopmentOverride, std::string_view siteURL) {
    std::optional<ServerEndpoint> endpoint;
    std::optional<std::string_view> override;
    if (allowDevelopmentOverride) {
        // There is no early exit, so the last of several matching arguments wins.
        for (const std::string& argument : arguments) {
            if (std::string_view(argument).starts_with(overrideArgument)) {
                override = std::string_view(argument).substr(overrideArgument.size());
            }
        }
    }
    // An override that fails validation does not fall back to the shipped value:
    // "--license-server=" with nothing after it ends with no endpoint. An override must be
    // loopback but is not compared with siteURL.
    if (override) {
        if (auto base = validatedBaseURL(*override, true)) endpoint = ServerEndpoint(std::move(*base));
    } else if (bundledValue) {
        // A build made against a local deployment ships a loopback server, which is read in
        // development mode (any port); it must still be the product site's own origin.
        auto base = validatedBaseURL(*bundledValue, false);
        if (!base) {
            auto loopback = validatedBaseURL(*bundledValue, true);
            if (loopback && lowered(*loopback).starts_with("https://")) base = std::move(loopback);
        }
        if (base && sameOrigin(*base, siteURL)) endpoint = ServerEndpoint(std::move(*base));
    }
    return endpoint;
}

std::optional<std::string> ServerEndpoint::validatedBaseURL(std::string_view text, bool development) {
    if (text.empty()) return std::nullopt;
    auto parts = split(text);
    if (!parts) return std::nullopt;
    if (parts->userInfo || parts->query || parts->fragment) return std::nullopt;
    if (!parts->scheme || !parts->host) return std::nullopt;
    const std::string scheme = lowered(*parts->scheme);
    const std::string host = lowered(*parts->host);
    if (host.empty()) return std::nullopt;
    // A percent escape in the host would compare differently from the decoded name; a shipped
    // server address never needs one.
    if (host.find('%') != std::string::npos) return std::nullopt;
    const bool emptyPath = parts->pathSegments.empty() ||
                           (parts->pathSegments.size() == 1 && parts->pathSegments.front().empty());
    if (!emptyPath) return std::nullopt;

    std::optional<int> port;
    if (parts->port) {
        // "https://host:" names no port; refuse it rather than guess.
        port = portNumber(*parts->port);
        if (!port) return std::nullopt;
    }
    if (!development) {
        if (scheme != "https") return std::nullopt;
        if (port && *port != 443) return std::nullopt;
    } else {
        if (!isLoopback(host)) return std::nullopt;
        if (scheme != "http" && scheme != "https") return std::nullopt;
        if (port && *port == 0) return std::nullopt;
    }

    std::string rebuilt = scheme + "://";
    rebuilt += parts->hostIsIPv6 ? "[" + host + "]" : host;
    if (port) rebuilt += ":" + std::to_string(*port);
    // The rebuilt text must itself be a well-formed URL.
    if (!split(rebuilt)) return std::nullopt;
    return rebuilt;
}

bool ServerEndpoint::sameOrigin(std::string_view a, std::string_view b) {
    auto left = split(a);
    auto right = split(b);
    if (!left || !right) return false;
    if (!left->scheme || !right->scheme || !left->host || !right->host) return false;
    if (!equalIgnoringCase(*left->scheme, *right->scheme)) return false;
    if (!equalIgnoringCase(*left->host, *right->host)) return false;
    auto leftPort = effectivePort(*left);
    auto rightPort = effectivePort(*right);
    if (!leftPort || !rightPort) return false;  // an unreadable port is no origin at all
    return *leftPort == *rightPort;
}

bool ServerEndpoint::isLoopback(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size() || value < 0 || value > 255) return false;
    }
    return parts.front() == "127";
}

}  // namespace gw
