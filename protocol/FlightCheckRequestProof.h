// The proof of possession every request to the scanner carries, the secure random bytes behind
// its nonce, and the request paths it signs; and the receiving side, which checks a proof against
// the request as it arrived.
//
// A proof is a pure function of the grant (jti, audience, proof key), the request (method, path,
// body), one clock reading and a source of random bytes; the caller builds a fresh one for every
// request it sends, retries included.
#pragma once

#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFailure.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace gw::FlightCheck {

inline constexpr int maximumRandomBytes = 1024;
inline constexpr int proofNonceBytes = 24;

// `count` (1 to 1024) bytes from the system's secure generator; serviceUnavailable for any other
// count or when the generator fails.
Outcome<std::string> randomBytes(int count);

// Scanner request paths. The same text is signed and requested, so the two cannot differ. Each
// identifier is written as one percent-encoded path segment ("/" included); an identifier that is
// not UTF-8 cannot be encoded and is written "invalid".
std::string scannerPathSegment(std::string_view identifier);
std::string scannerJobsPath();                                                          // /v1/jobs
std::string scannerJobPath(std::string_view jobID);                                     // /v1/jobs/<job>
std::string scannerJobPath(std::string_view jobID, std::string_view action);            // /v1/jobs/<job>/<action>
std::string scannerArtifactPath(std::string_view jobID, std::string_view artifactID);   // .../artifacts/<id>

struct Proof {
    std::string nonce;            // base64url of 24 random bytes (32 characters)
    std::int64_t timestamp = 0;   // whole seconds since 1970, truncated toward zero
    std::string signature;        // base64url of the Ed25519 signature (86 characters)
};

struct ProofRequest {
    std::string_view jti;         // the grant's jti claim
    std::string_view audience;    // the grant's aud claim
    std::string_view method;      // GET, POST, DELETE (written in upper case)
    std::string_view signedPath;  // one of the scanner paths above
    std::string_view body;        // the exact body bytes sent; empty without a body
};

using RandomSource = std::function<Outcome<std::string>(int count)>;

// The proof of one request. serviceUnavailable when no random bytes or no signature can be had.
Outcome<Proof> makeProof(const ProofRequest& request, std::chrono::system_clock::time_point now,
                         const RandomSource& random, const FlightCheckCrypto::Ed25519PrivateKey& proofKey);

// The three headers that carry a proof.
std::map<std::string, std::string> proofHeaders(const Proof& proof);

// The values of the three proof headers of a received request, as they arrived.
struct ReceivedProof {
    std::string_view nonce;
    std::string_view timestamp;
    std::string_view signature;
};

// The receiving side: the proof of a request as it arrived (method, path, the exact body bytes)
// under the grant's jti, audience and proof public key (32 raw bytes). The nonce must be base64url
// of 24 bytes, the timestamp the decimal text makeProof writes and within `allowance` of `now`,
// the signature base64url of 64 bytes over the same message makeProof signs. The proof read, or
// proofRejected. Whether a nonce was seen before is the receiver's to remember.
Outcome<Proof> verifyProof(const ProofRequest& request, const ReceivedProof& received, std::string_view proofPublicKey,
                           std::chrono::system_clock::time_point now, std::chrono::seconds allowance);

}  // namespace gw::FlightCheck
