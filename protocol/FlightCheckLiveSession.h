// What the Flight Check client keeps of an admitted job: the verified grant with the submission's
// two private keys, the scanner's job ID, the target digest, the idempotency key and the job's
// lifecycle clocks. The private keys live only in memory, shared by the pending submission and the
// live job made from it, and are cleansed when the last holder lets go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckReport.h"

namespace gw::FlightCheck {

// The claims of a verified grant, in their field order.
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

struct GrantContext {
    std::string compact;  // the grant exactly as verified
    GrantClaims claims;
    std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> proofKey;
    std::shared_ptr<const FlightCheckCrypto::X25519PrivateKey> reportKey;
};

// The clocks of an admission answer: the texts as received and their dates.
struct LifecycleClocks {
    std::string acceptedText;
    std::string queueExpiryText;
    std::string evidenceExpiryText;
    Date accepted;
    Date queueExpiry;
    Date evidenceExpiry;
    bool operator==(const LifecycleClocks&) const = default;
};

struct LiveSession {
    GrantContext grant;
    std::string jobID;
    std::string targetDigest;
    std::string idempotencyKey;
    LifecycleClocks lifecycle;
};

}  // namespace gw::FlightCheck
