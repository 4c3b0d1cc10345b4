// Which network addresses a visit may reach. A visit reaches public addresses only: loopback,
// private, shared (carrier-grade), link-local, multicast, unspecified, reserved and documentation
// ranges are refused, and so is every address of this machine's own interfaces. IPv6 forms that
// carry an IPv4 address (mapped, compatible, NAT64) are judged by that address.
//
// allowLoopback exists for tests that serve pages on 127.0.0.0/8 and ::1; nothing else is relaxed.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gw::scanner {

enum class AddressClass { publicAddress, loopback, privateNetwork, linkLocal, multicast, unspecified, reserved, ownAddress };

std::string_view addressClassName(AddressClass value);

// A parsed IPv4 or IPv6 address in network byte order.
struct NetworkAddress {
    int family = AF_INET;          // AF_INET or AF_INET6
    unsigned char bytes[16] = {};  // 4 used for IPv4
    std::string text() const;      // inet_ntop form
    bool operator<(const NetworkAddress& other) const;
    bool operator==(const NetworkAddress& other) const;
    static std::optional<NetworkAddress> parse(std::string_view text);  // inet_pton, either family
};

// The class of an address by its range alone (own addresses are not considered).
AddressClass classifyRange(const NetworkAddress& address);

class AddressPolicy {
public:
    // Reads this machine's interface addresses once (getifaddrs).
    explicit AddressPolicy(bool allowLoopback);
    // For tests: the own addresses are given.
    AddressPolicy(bool allowLoopback, std::vector<NetworkAddress> ownAddresses);

    // publicAddress (or loopback when allowed) means the address may be contacted.
    AddressClass classify(const NetworkAddress& address) const;
    bool allows(const NetworkAddress& address) const;
    bool allowsLoopback() const { return allowLoopback_; }

private:
    bool allowLoopback_;
    std::set<NetworkAddress> own_;
};

}  // namespace gw::scanner
