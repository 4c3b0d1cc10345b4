// A validated absolute http or https link and its parts. Made only by WebURL::parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

class WebURL {
public:
    static constexpr std::size_t maxBytes = 16384;

    // An empty link, for parse to fill in. Written out so that making one in place (as parse
    // does, inside the optional it returns) does not first clear all of its storage.
    WebURL() {}

    // Accepts the text whole or refuses it (nothing). Never throws, no side effects.
    static std::optional<WebURL> parse(std::string_view text);

    // What parse() makes of the host of a text it accepts: the same tests, without decoding or
    // copying the rest of the link. Nothing when parse() refuses the text.
    struct Host {
        std::string host;
        std::string displayHost;
    };
    static std::optional<Host> parseHost(std::string_view text);

    // parse() with every authority split by uriparser, plain names too, for the tests that hold
    // the shortcut for plain names to the answers uriparser gives.
    static std::optional<WebURL> parseThroughURIParser(std::string_view text);

    std::string original;      // the source text exactly as received
    std::string url;           // the serialised absolute URL assembled from the parsed parts
    std::string scheme;        // "http" or "https"
    std::string host;          // canonical ASCII host; an IPv6 literal keeps its brackets
    std::string displayHost;   // host as split (percent-decoded, maybe Unicode), lower case, no outer dots
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string path;          // percent-decoded
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const WebURL&) const = default;
};

}  // namespace gw
