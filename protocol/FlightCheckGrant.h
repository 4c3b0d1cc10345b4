// The grant of a Flight Check submission: the request body sent to the application's server, the
// strict reading of its answer and the verification of the compact grant (a three-part signed
// text naming the reservation, the scanner, the profile the user saw and the submission's two
// public keys); and the services' side: signing a grant, and reading a signed one. Pure
// functions; every refusal is `grantRejected`, with no detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/FlightCheckAvailability.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFailure.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckTrust.h"

namespace gw::FlightCheckGrant {

inline constexpr std::string_view path = "api/v1/deep-inspection/grant";
inline constexpr std::size_t maximumCompactBytes = 16384;
inline constexpr std::int64_t maximumLifetimeSeconds = 300;
inline constexpr std::int64_t clockAllowanceSeconds = 30;

struct Response {
    std::string compact;
    FlightCheck::Date expiresAt;
};

// The nine-member body with sorted keys and no whitespace; nothing when the availability lacks a
// term the body needs.
std::optional<std::string> requestBody(const FlightCheck::Availability& availability, std::string_view proofPublicKey,
                                       std::string_view reportPublicKey, std::string_view reservationID);

FlightCheck::Outcome<Response> parseResponse(std::string_view body, std::string_view reservationID,
                                             const FlightCheckTrust& configuration, FlightCheck::Date now);

FlightCheck::Outcome<FlightCheck::GrantClaims> verify(std::string_view compact,
                                                      const FlightCheckCrypto::Ed25519PrivateKey& proofKey,
                                                      const FlightCheckCrypto::X25519PrivateKey& reportKey,
                                                      std::string_view reservationID, FlightCheck::Date responseExpiry,
                                                      const FlightCheck::Availability& availability,
                                                      const FlightCheckTrust& configuration, FlightCheck::Date now);

// The claims of a compact grant whose header names a key of `grantPublicKeys` that signed it: three
// canonical parts, header and claims strict JSON in their fixed key order, every claim of its JSON
// type. What the claims say (issuer, audience, reservation, times, keys) is the reader's to judge.
FlightCheck::Outcome<FlightCheck::GrantClaims> readSigned(std::string_view compact,
                                                          const FlightCheckTrust::KeyMap& grantPublicKeys);

// The compact grant of these claims, its header naming `keyID`, signed with the grant key: the
// form `verify` and `readSigned` read. Nothing when a text is not UTF-8 or signing fails.
std::optional<std::string> sign(const FlightCheck::GrantClaims& claims, std::string_view keyID,
                                const FlightCheckCrypto::Ed25519PrivateKey& grantKey);

}  // namespace gw::FlightCheckGrant
