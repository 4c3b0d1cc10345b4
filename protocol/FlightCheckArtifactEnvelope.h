// The sealed envelope a Flight Check screenshot comes back in, the routine that opens it, and the
// scanner's side that seals it. The scheme is the report envelope's with the artifact's own
// identifier and nonce, labels of its own and larger limits; the payload binds the image to the
// job, the descriptor and the run. Opening is all or nothing: a verified image of bounded size, or
// reportCouldNotBeVerified.
#pragma once

#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFailure.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReportBinding.h"
#include "protocol/FlightCheckRequestProof.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw {
struct FlightCheckTrust;
}

namespace gw::FlightCheck {

struct LiveSession;

inline constexpr std::size_t artifactBodyLimit = 8'388'608;
inline constexpr std::size_t artifactCiphertextLimit = 8'388'608;  // decoded, with the tag
inline constexpr std::size_t artifactPayloadLimit = 6'291'456;
inline constexpr std::string_view artifactBindingVersion = "deep_inspection.artifact-binding.v1";
inline constexpr std::int64_t artifactClockAllowanceSeconds = 300;

extern const std::array<std::string_view, 9> artifactEnvelopeKeys;
extern const std::array<std::string_view, 12> artifactBindingKeys;

// Opens the body of an artifact answer for the descriptor of an opened report. Synchronous, no
// I/O; the plaintext is wiped before it returns.
Outcome<Artifact> openArtifact(std::string_view body, const ArtifactDescriptor& descriptor, const LiveSession& live,
                               const ReportBinding& reportBinding, const FlightCheckTrust& configuration,
                               Date now);

// What the scanner seals one artifact under, beside its descriptor in the report.
struct ArtifactSeal {
    std::string keyID;                 // the report signing key's ID, as the grant names it
    std::string jobID;                 // base64url of the 16-byte job ID
    std::string targetDigest;          // the job's target digest
    std::string artifactNonce;         // base64url of 16 to 32 bytes
    std::string sanitizerVersion;      // the sanitizer that re-encoded the image
    std::string sanitizerImageDigest;  // its image digest (base64url SHA-256)
    std::string createdAt;             // when the artifact was made, an internet date-time text
    std::string reportPublicKey;       // the submission's X25519 report key: 32 raw bytes
};

// The envelope of an image, its payload binding it to the descriptor, the job and the sanitizer,
// encrypted to the report key and signed with the report signing key, member by member as
// openArtifact reads it. The ephemeral key and the cipher nonce are drawn from `random`. Nothing
// when the image does not match the descriptor's size, a value is out of its form, the payload is
// over its limit or a primitive fails.
std::optional<std::string> sealArtifact(std::string_view image, const ArtifactDescriptor& descriptor,
                                        const ArtifactSeal& seal,
                                        const FlightCheckCrypto::Ed25519PrivateKey& signingKey,
                                        const RandomSource& random);

}  // namespace gw::FlightCheck
