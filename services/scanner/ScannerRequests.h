// The forms of what clients send the scanner, read before anything else looks at a request: the
// job routes with their identifiers, the admission body, and the one-member body of cancellation,
// acknowledgement and deletion. Each reader bounds its input first and answers nothing for
// anything outside its form; the checks that need keys (the proof, the grant, the target digest)
// come after and are not made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw::scanner {

inline constexpr std::size_t maxAdmissionBodyBytes = 65'536;
inline constexpr std::size_t maxContractBodyBytes = 1'024;
inline constexpr std::string_view contractVersion = "deep_inspection.v1";

enum class JobOperation { status, cancel, result, artifact, acknowledge, remove };

struct JobRoute {
    JobOperation operation = JobOperation::status;
    std::string jobID;       // unpadded base64url of 16 bytes
    std::string artifactID;  // the artifact route only
};

// "/v1/jobs/<id>" (GET status, DELETE), "/v1/jobs/<id>/cancel" (POST), ".../result" (GET),
// ".../artifacts/<id>" (GET), ".../acknowledge" (POST). Identifiers are exactly 22 base64url
// characters, never escaped.
std::optional<JobRoute> parseJobRoute(std::string_view method, std::string_view path);

struct AdmissionBody {
    std::string grant;           // the compact grant, 1 to 16,384 bytes
    std::string idempotencyKey;  // lower-case UUID version 4
    std::string targetDigest;    // unpadded base64url of 32 bytes
    std::string targetURL;       // 1 to 16,384 bytes, no user information
};

// The five members, all strings, contract "deep_inspection.v1".
std::optional<AdmissionBody> parseAdmissionBody(std::string_view body);

// {"contract": "deep_inspection.v1"} and nothing else.
bool isContractBody(std::string_view body);

// Whether a text is unpadded base64url decoding to exactly `bytes` bytes, in its one canonical form.
bool isBase64URLOf(std::string_view text, std::size_t bytes);

}  // namespace gw::scanner
