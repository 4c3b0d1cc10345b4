// The sealed envelope a Flight Check screenshot comes back in, and the routine that opens it. The
// scheme is the report envelope's with the artifact's own identifier and nonce, labels of its own
// and larger limits; the payload binds the image to the job, the descriptor and the run. Opening
// is all or nothing: a verified image of bounded size, or reportCouldNotBeVerified.
#pragma once

#include "protocol/FlightCheckFailure.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReportBinding.h"

#include <array>
#include <cstddef>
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

}  // namespace gw::FlightCheck
