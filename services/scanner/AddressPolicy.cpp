/*
 * Sorts IP addresses into classes and decides from the class whether an address is allowed. Text
 * becomes network-order bytes in parse, classifyRange picks a class from those bytes alone, and
 * AddressPolicy::classify then looks public addresses up in own_, which the constructors fill.
 * IPv6 forms that carry an IPv4 address are judged by the IPv4 rules, so both spellings of a
 * destination get the same range.
 */
#include "services/scanner/AddressPolicy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace gw::scanner {

std::string_view addressClassName(AddressClass value) {
    switch (value) {
    case AddressClass::publicAddress: return "public";
    case AddressClass::loopback: return "loopback";
    case AddressClass::privateNetwork: return "private";
    case AddressClass::linkLocal: return "link-local";
    case AddressClass::multicast: return "multicast";
    case AddressClass::unspecified: return "unspecified";
    case AddressClass::reserved: return "reserved";
    case AddressClass::ownAddress: return "own";
    }
    return "reserved";
}

std::string NetworkAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, bytes, buffer, sizeof buffer);
    return buffer;
}

// Family decides first, then the whole array, including the bytes an IPv4 address leaves unused;
// those must match for two equal addresses to compare equal.
bool NetworkAddress::operator<(const NetworkAddress& other) const {
    if (family != other.family)
        return family < other.family;
    return std::memcmp(bytes, other.bytes, sizeof bytes) < 0;
}

bool NetworkAddress::operator==(const NetworkAddress& other) const {
    return family == other.family && std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

std::optional<NetworkAddress> NetworkAddress::parse(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string zeroTerminated(text);
    NetworkAddress address;
    if (inet_pton(AF_INET, zeroTerminated.c_str(), address.bytes) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, zeroTerminated.c_str(), address.bytes) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

namespace {

AddressClass classifyIPv4(const unsigned char* b) {
    const unsigned a0 = b[0], a1 = b[1], a2 = b[2];
    if (a0 == 0)
        return AddressClass::unspecified;
    if (a0 == 127)
        return AddressClass::loopback;
    if (a0 == 10 || (a0 == 172 && a1 >= 16 && a1 <= 31) || (a0 == 192 && a1 == 168))
        return AddressClass::privateNetwork;
    if (a0 == 100 && a1 >= 64 && a1 <= 127)
        return AddressClass::privateNetwork;  // shared address space (carrier-grade NAT)
    if (a0 == 169 && a1 == 254)
        return AddressClass::linkLocal;
    if (a0 >= 224 && a0 <= 239)
        return AddressClass::multicast;
    if (a0 >= 240)
        return AddressClass::reserved;  // reserved and the limited broadcast address
    if (a0 == 192 && a1 == 0 && (a2 == 0 || a2 == 2))
        return AddressClass::reserved;  // protocol assignments, documentation
    if (a0 == 198 && (a1 == 18 || a1 == 19))
        return AddressClass::reserved;  // benchmarking
    if ((a0 == 198 && a1 == 51 && a2 == 100) || (a0 == 203 && a1 == 0 && a2 == 113))
        return AddressClass::reserved;  // documentation
    if (a0 == 192 && a1 == 88 && a2 == 99)
        return AddressClass::reserved;  // 6to4 relay anycast
    return AddressClass::publicAddress;
}

}  // namespace

AddressClass classifyRange(const NetworkAddress& address) {
    const unsigned char* b = address.bytes;
    if (address.family == AF_INET)
        return classifyIPv4(b);
    static const unsigned char zero[16] = {};
    if (std::memcmp(b, zero, 16) == 0)
        return AddressClass::unspecified;
    if (std::memcmp(b, zero, 15) == 0 && b[15] == 1)
        return AddressClass::loopback;
    // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible) and 64:ff9b::a.b.c.d (NAT64) reach the IPv4
    // address they carry.
    const bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
    const bool compatible = std::memcmp(b, zero, 12) == 0;
    static const unsigned char nat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (mapped || compatible || std::memcmp(b, nat64, 12) == 0)
        return classifyIPv4(b + 12);
    if (b[0] == 0xff)
        return AddressClass::multicast;
    // The mask keeps the top two bits of the second byte, so fe80 to febf match here and fec0 to
    // feff match the next test.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return AddressClass::linkLocal;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0)
        return AddressClass::privateNetwork;  // site-local (deprecated)
    // Dropping the lowest bit lets both fc and fd match.
    if ((b[0] & 0xfe) == 0xfc)
        return AddressClass::privateNetwork;  // unique local
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
        return AddressClass::reserved;  // documentation
    if (b[0] == 0x20 && b[1] == 0x02)
        return classifyIPv4(b + 2);  // 6to4 carries an IPv4 address
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0)
        return AddressClass::reserved;  // Teredo
    // The top three bits must be 001, so first bytes 0x20 to 0x3f go on to public.
    if ((b[0] & 0xe0) != 0x20)
        return AddressClass::reserved;  // outside global unicast 2000::/3
    return AddressClass::publicAddress;
}

AddressPolicy::AddressPolicy(bool allowLoopback) : allowLoopback_(allowLoopback) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface entry can come without an address.
        if (!entry->ifa_addr)
            continue;
        // A fresh value for each entry, filled in network order as parse does, so that addresses
        // from either source compare equal.
        NetworkAddress address;
        if (entry->ifa_addr->sa_family == AF_INET) {
            address.family = AF_INET;
            std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            address.family = AF_INET6;
            std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        own_.insert(address);
    }
    freeifaddrs(list);
}

// Uses the given addresses as the own ones and does not ask the system for its interfaces.
AddressPolicy::AddressPolicy(bool allowLoopback, std::vector<NetworkAddress> ownAddresses)
    : allowLoopback_(allowLoopback), own_(ownAddresses.begin(), ownAddresses.end()) {}

AddressClass AddressPolicy::classify(const NetworkAddress& address) const {
    const AddressClass range = classifyRange(address);
    if (range != AddressClass::publicAddress)
        return range;
    return own_.count(address) ? AddressClass::ownAddress : range;
}

bool AddressPolicy::allows(const NetworkAddress& address) const {
    const AddressClass found = classify(address);
    return found == AddressClass::publicAddress || (allowLoopback_ && found == AddressClass::loopback);
}

}  // namespace gw::scanner
