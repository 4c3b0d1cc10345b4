// What names a caller: the client's address as the service sees it, an IPv6 client by its /64
// (one subscriber's network holds 2^64 addresses, so counting them apart would count nothing). An
// IPv4 address written as IPv6 ("::ffff:192.0.2.7") is the IPv4 caller it names. The connection
// caps and the allowances both count callers by this name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::services::CallerAddress {

// The caller an address names: an IPv4 address in its usual form ("192.0.2.7"), an IPv6 one as its
// /64 network ("2001:db8:1:2::/64"). Nothing when the text is not exactly an IPv4 or IPv6 address
// (no port, brackets, zone or blank around it).
std::optional<std::string> callerOf(std::string_view address);

// True when `address` is one of `addresses`, compared as addresses ("::1" is "0:0::1"). Texts in
// either that are not addresses match nothing.
bool isAmong(std::string_view address, const std::vector<std::string>& addresses);

// The address in its usual form, or nothing when the text is not exactly an address.
std::optional<std::string> canonical(std::string_view address);

}  // namespace gw::services::CallerAddress
