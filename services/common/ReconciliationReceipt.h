// The reconciliation receipt: what the scanner hands a client when it refuses or ends a job, and
// what the site settles a reservation by when the client relays it. A compact text of three
// base64url parts, header "." claims "." signature, the signature an Ed25519 signature by the
// scanner's receipt key over the first two parts as written:
//
//   header: {"alg":"EdDSA","kid":"<key ID>","typ":"deep-inspection-receipt+jwt"}
//   claims: {"iss":"<scanner origin>","reservation_id":"<uuid v4>","disposition":"<one of three>","iat":<seconds>}
//
// The scanner issues receipts; the site verifies them with the scanner's public keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/FlightCheckCrypto.h"

namespace gw::services::ReconciliationReceipt {

inline constexpr std::size_t maximumBytes = 16384;
inline constexpr std::string_view type = "deep-inspection-receipt+jwt";

struct Claims {
    std::string issuer;         // the scanner's origin
    std::string reservationID;  // lower-case UUID v4
    std::string disposition;    // "not_admitted", "accepted_never_contacted" or "navigation_committed"
    std::int64_t issuedAt = 0;  // seconds since 1970
    bool operator==(const Claims&) const = default;
};

bool isDisposition(std::string_view text);

// The receipt of these claims signed with the receipt key; nothing when a text is not UTF-8 or
// signing fails.
std::optional<std::string> issue(const Claims& claims, const FlightCheckCrypto::Ed25519PrivateKey& key,
                                 std::string_view keyID);

// The claims when the receipt is well formed, signed by one of publicKeys (key ID -> 32 raw
// bytes) and its claims have their forms; nothing otherwise.
std::optional<Claims> verify(std::string_view receipt, const std::map<std::string, std::string>& publicKeys);

}  // namespace gw::services::ReconciliationReceipt
