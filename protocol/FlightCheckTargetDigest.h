// The digest by which Flight Check names the one exact address it sends. The address must first
// pass rules that refuse anything whose meaning could differ between this computer, the
// application's server and the scanner: user information, ports other than 80 and 443, hosts
// that are not plain ASCII DNS names or canonically written IP addresses, backslashes and escapes
// of control bytes. The address is never rewritten; what passes is digested byte for byte.
#pragma once

#include "protocol/FlightCheckFailure.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace gw::FlightCheck {

inline constexpr std::size_t maximumTargetBytes = 16384;

// The base64url text (43 characters) of SHA-256 over the target field message of the address.
// userInfoNotAllowed when the address carries user information, invalidURL for every other
// refusal.
Outcome<std::string> targetDigest(std::string_view exactAddress);

}  // namespace gw::FlightCheck
