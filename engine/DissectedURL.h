// A WebURL together with what the checks need, and the namespace of the host functions
// (canonicalisation and the IP-address test) shared across the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/WebURL.h"

namespace gw {

class PublicSuffixList;

class DissectedURL {
public:
    // Never fails.
    static DissectedURL dissect(const WebURL& link, const PublicSuffixList& psl);
    // The same, taking over the link's texts.
    static DissectedURL dissect(WebURL&& link, const PublicSuffixList& psl);
    // The same for a link whose registrable domain the caller has already taken from the list
    // (ignored for an IP host).
    static DissectedURL dissect(WebURL&& link, std::optional<std::string> registrableDomain);

    // The single host normaliser: ASCII, lower case, no outer dots, a valid DNS name or an IP
    // address; nothing when the text is not a usable host. (HostCanonicalization.cpp)
    static std::optional<std::string> canonicalASCIIHost(std::string_view text);
    // A bracketed host, a host containing ":", or one to four legacy IPv4 numbers.
    static bool isIPAddress(std::string_view host);
    // The IP addresses other than legacy IPv4: a bracketed host or a host containing ":".
    static bool isIPv6Form(std::string_view host);
    // The address a legacy IPv4 host stands for (one to four numbers in decimal, octal or
    // hexadecimal, each but the last below 256, the last filling the bytes that are left, as
    // isIPAddress accepts them); nothing for any other host.
    static std::optional<std::uint32_t> legacyIPv4Address(std::string_view host);
    // The unicodeHost a dissection gives a parsed host: an IP host as it is, a name as its
    // display host with every decodable "xn--" label in Unicode letters.
    static std::string unicodeHostOf(std::string_view host, std::string_view displayHost, bool isIPHost);
    // The same, taking over the display host's text when it serves as it is.
    static std::string unicodeHostOf(std::string_view host, std::string&& displayHost, bool isIPHost);

    std::string original;
    std::string url;
    std::string scheme;
    std::string host;
    std::string unicodeHost;
    std::optional<std::string> registrableDomain;
    std::vector<std::string> hostLabels;
    bool isIPHost = false;
    // The address a legacy IPv4 host stands for (as legacyIPv4Address reads it); nothing for any
    // other host.
    std::optional<std::uint32_t> ipv4Address;
    bool hasUserInfo = false;
    std::optional<std::string> userInfo;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const DissectedURL&) const = default;

private:
    static bool isValidDNSHost(std::string_view host);
};

}  // namespace gw
