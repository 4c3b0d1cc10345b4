// What the Flight Check client keeps of one admitted job: the verified grant with the two private
// keys made for the submission, the scanner's job identifier, the digest of the exact address and
// the clocks the scanner gave at admission. Plain records, held only in memory by the client.
#pragma once

#include "online/FlightCheckCrypto.h"
#include "online/FlightCheckSession.h"

#include <cstdint>
#include <string>

namespace gw::FlightCheck {

// The claims of a verified grant, in their declaration order.
struct GrantClaims {
    std::string issuer;
    std::string audience;
    std::string scope;
    std::string jti;
    std::string reservationID;
    std::int64_t issuedAt = 0;
    std::int64_t notBefore = 0;
    std::int64_t expiresAt = 0;
    std::string contract;
    std::string region;
    std::string processorManifestVersion;
    std::string processorManifestDigest;
    std::string profileVersion;
    std::string profileDigest;
    std::string reportSigningKeyID;
    std::int64_t maxEvidenceTTLSeconds = 0;
    std::string proofPublicKey;             // base64url, as sent
    std::string reportEncryptionPublicKey;  // base64url, as sent
    bool operator==(const GrantClaims&) const = default;
};

// A verified grant and the submission's keys: the proof key signs every scanner request, the
// report key opens the sealed report. Move-only, as the keys are.
struct GrantContext {
    std::string compact;
    GrantClaims claims;
    FlightCheckCrypto::Ed25519PrivateKey proofKey;
    FlightCheckCrypto::X25519PrivateKey reportKey;
};

// The scanner's clocks from the admission answer: each time as its text exactly as received and
// as the instant it names.
struct LifecycleClocks {
    std::string acceptedText;
    std::string queueExpiryText;
    std::string evidenceExpiryText;
    Date accepted;
    Date queueExpiry;
    Date evidenceExpiry;
    bool operator==(const LifecycleClocks&) const = default;
};

// One admitted job, kept under its local identifier until it is acknowledged, forgotten or
// cancelled.
struct LiveSession {
    GrantContext grant;
    std::string jobID;         // canonical base64url of 16 bytes
    std::string targetDigest;  // copied from the submission
    std::string idempotencyKey;
    LifecycleClocks lifecycle;
};

}  // namespace gw::FlightCheck
