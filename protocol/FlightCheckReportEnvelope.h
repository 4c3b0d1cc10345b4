// The sealed envelope a Flight Check report comes back in, and the one routine that opens it.
// The scanner signs the outer fields and the ciphertext with its report signing key and encrypts
// the payload (the binding and the report) with AES-256-GCM under a key only this computer can
// derive, from the X25519 report key made for the submission. Opening is all or nothing: a
// verified report with its binding, or the one failure reportCouldNotBeVerified.
#pragma once

#include "protocol/FlightCheckFailure.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReportBinding.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace gw::FlightCheck
