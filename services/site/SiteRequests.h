// The readers of the site's request bodies. Each takes the body (already bounded by its route)
// and answers the request or the refusal the site sends: the site error body's code and message
// with its status. They read with the strictness the app applies to the site's answers (the wire
// contract's strict JSON reader first): one strict JSON object, exactly its members, every value
// in its form.
//
// Pure functions: no I/O, no clock, safe on any thread (and fuzzed).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace gw::services::site {

inline constexpr std::string_view contractVersion = "deep_inspection.v1";

struct SiteRefusal {
    int status = 422;
    std::string code;     // "bad_request", "contract_mismatch", ...
    std::string message;  // for people; never an echo of what was sent
    bool operator==(const SiteRefusal&) const = default;
};

template <typename T>
using SiteReading = std::variant<T, SiteRefusal>;

// {"registrable_domain": "<domain>"}: a canonical ASCII domain that is its own registrable
// domain under the ICANN rules of the built-in suffix list.
SiteReading<std::string> readCloudCheckRequest(std::string_view body);

// {"contract": "deep_inspection.v1"}
SiteReading<std::monostate> readAvailabilityRequest(std::string_view body);

// The nine members, each a string in its form.
struct GrantRequest {
    std::string launchProfileDigest;
    std::string processorManifestDigest;
    std::string processorManifestVersion;
    std::string profileVersion;
    std::string proofPublicKey;              // base64url of 32 bytes
    std::string region;
    std::string reportEncryptionPublicKey;   // base64url of 32 bytes
    std::string reservationID;               // lower-case UUID v4
};
SiteReading<GrantRequest> readGrantRequest(std::string_view body);

// {"receipt": "<compact receipt>"}: the text of 1 to 16,384 bytes; its signature is the caller's
// business.
SiteReading<std::string> readReconcileRequest(std::string_view body);

// {"email", "description", "diagnostics", "log_tail"} under the app's limits.
struct ProblemReportRequest {
    std::string email;
    std::string description;
    std::map<std::string, std::string> diagnostics;
    std::string logTail;
};
SiteReading<ProblemReportRequest> readProblemReport(std::string_view body);

// The site error body: {"error": code, "message": message}.
std::string errorBody(const SiteRefusal& refusal);

}  // namespace gw::services::site
