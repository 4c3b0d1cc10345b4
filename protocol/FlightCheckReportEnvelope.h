// The sealed envelope a Flight Check report comes back in, the one routine that opens it, and the
// scanner's side that seals it. The scanner signs the outer fields and the ciphertext with its
// report signing key and encrypts the payload (the binding and the report) with AES-256-GCM under
// a key only the requesting computer can derive, from the X25519 report key made for the
// submission. Opening is all or nothing: a verified report with its binding, or the one failure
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
#include <vector>

namespace gw {
struct FlightCheckTrust;
}

namespace gw::FlightCheck {

struct LiveSession;

inline constexpr std::string_view reportContract = "deep_inspection.v1";
inline constexpr std::size_t envelopeBodyLimit = 4'194'304;
inline constexpr std::size_t ciphertextLimit = 4'194'304;  // decoded, with the tag
inline constexpr std::size_t payloadLimit = 2'097'152;
inline constexpr std::size_t minimumReportNonceBytes = 16;
inline constexpr std::size_t maximumReportNonceBytes = 32;

// The eight members of an envelope, every one a text, in the order they must stand.
struct ReportEnvelope {
    std::string contract;
    std::string keyID;
    std::string jobID;
    std::string reportNonce;
    std::string ephemeralPublicKey;
    std::string cipherNonce;
    std::string ciphertext;
    std::string signature;
};

extern const std::array<std::string_view, 8> reportEnvelopeKeys;

struct OpenedReport {
    Report report;          // its trust flag set by the configured vocabularies
    ReportBinding binding;  // kept for the artifacts and the run's provenance
};

// Opens the body of a result answer for the live job. Every check runs in a fixed order, the
// cheaper first: sizes before parsing, the signature before any key agreement, decryption before
// the payload is read. Synchronous, no I/O, nothing kept: the shared secret, the derived key and
// the plaintext are wiped before it returns.
Outcome<OpenedReport> openReport(std::string_view body, const LiveSession& live,
                                 const FlightCheckTrust& configuration, Date now);

// What the scanner seals one report under.
struct ReportSeal {
    std::string keyID;            // the report signing key's ID, as the grant names it
    std::string jobID;            // base64url of the 16-byte job ID
    std::string reportNonce;      // base64url of 16 to 32 bytes, as the binding names it
    std::string reportPublicKey;  // the submission's X25519 report key: 32 raw bytes
};

// The payload text of a binding and its report: "binding" with its members in order, then
// "report" with every member it must have (an absent screenshot artifact ID as null). Nothing when
// a text is not UTF-8.
std::optional<std::string> encodeReportPayload(const ReportBinding& binding, const Report& report);

// The envelope of a payload, encrypted to the report key and signed with the report signing key,
// member by member as openReport reads it. The ephemeral X25519 key (32 bytes) and the cipher
// nonce (12 bytes) are drawn from `random`; the shared secret and derived key are wiped before it
// returns. Nothing when a value is out of its form, the payload is over its limit or a primitive
// fails.
std::optional<std::string> sealReport(std::string_view payload, const ReportSeal& seal,
                                      const FlightCheckCrypto::Ed25519PrivateKey& signingKey,
                                      const RandomSource& random);

namespace detail {

// The sealed part of a report or artifact envelope, each member its base64url text.
struct SealedBox {
    std::string ephemeralPublicKey;
    std::string cipherNonce;
    std::string ciphertext;
    std::string signature;
};

// Encrypts the payload under a key derived from the agreement of a fresh ephemeral key with the
// recipient's and the outer message (the label and `leadingFields`, then the ephemeral key's and
// the nonce's texts) as salt and additional data, and signs the envelope message over the outer
// message and the ciphertext's text.
std::optional<SealedBox> sealBox(std::string_view outerLabel, std::string_view envelopeLabel, std::string_view kdfInfo,
                                 const std::vector<std::string_view>& leadingFields, std::string_view payload,
                                 std::string_view recipientPublicKey,
                                 const FlightCheckCrypto::Ed25519PrivateKey& signingKey, const RandomSource& random);

}  // namespace detail

}  // namespace gw::FlightCheck
