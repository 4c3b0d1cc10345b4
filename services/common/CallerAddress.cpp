/*
 * Turns a peer address into the name a caller is counted by, and compares addresses by their bytes
 * instead of their spelling. Every entry point goes through parse, which reduces a text to a
 * family and bytes; textOf writes them back in the system's usual form. Nothing is kept between
 * calls.
 */
#include "services/common/CallerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace gw::services::CallerAddress {

namespace {

// An address as bytes: 4 for IPv4 (IPv4-mapped IPv6 included), 16 for IPv6.
struct Parsed {
    int family = AF_UNSPEC;
    std::array<unsigned char, 16> bytes{};
};

std::optional<Parsed> parse(std::string_view text) {
    // inet_pton takes exactly an address: no port, brackets, zone or blank.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton reads up to a terminating zero, which a string_view need not have, hence the copy.
    const std::string address(text);
    Parsed parsed;
    if (::inet_pton(AF_INET, address.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = AF_INET;
        return parsed;
    }
    if (::inet_pton(AF_INET6, address.c_str(), parsed.bytes.data()) != 1) return std::nullopt;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(parsed.bytes.data(), mapped, sizeof mapped) == 0) {
        std::memmove(parsed.bytes.data(), parsed.bytes.data() + 12, 4);
        std::fill(parsed.bytes.begin() + 4, parsed.bytes.end(), 0);
        parsed.family = AF_INET;
        return parsed;
    }
    parsed.family = AF_INET6;
    return parsed;
}

std::string textOf(const Parsed& parsed) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(parsed.family, parsed.bytes.data(), text, sizeof text);
    return text;
}

}  // namespace

std::optional<std::string> callerOf(std::string_view address) {
    auto parsed = parse(address);
    if (!parsed) return std::nullopt;
    if (parsed->family == AF_INET) return textOf(*parsed);
    // Clears the lower 64 bits, so 2001:db8:1:2:3:4:5:6 is named "2001:db8:1:2::/64", like its
    // neighbours in that network.
    std::fill(parsed->bytes.begin() + 8, parsed->bytes.end(), 0);
    return textOf(*parsed) + "/64";
}

bool isAmong(std::string_view address, const std::vector<std::string>& addresses) {
    const auto parsed = parse(address);
    if (!parsed) return false;
    return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& listed) {
        const auto other = parse(listed);
        return other && other->family == parsed->family && other->bytes == parsed->bytes;
    });
}

std::optional<std::string> canonical(std::string_view address) {
    const auto parsed = parse(address);
    if (!parsed) return std::nullopt;
    return textOf(*parsed);
}

}  // namespace gw::services::CallerAddress
