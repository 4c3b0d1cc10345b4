// The binding a sealed report carries inside its payload: the job, the exact address, the moments
// of the visit and every versioned component of the browser that made the report. Sealed with
// the report it is authentic; validation decides whether it belongs to this run: to the envelope
// it came in, the live job, the pinned components and the clock.
#pragma once

#include "protocol/FlightCheckReport.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {
struct FlightCheckTrust;
}

namespace gw::FlightCheck {

struct LiveSession;
struct ReportEnvelope;

inline constexpr std::string_view reportBindingVersion = "deep_inspection.report-binding.v1";

struct ReportBinding {
    std::string version;
    std::string keyID;
    std::string jobID;
    std::string targetDigest;
    std::string nonce;
    std::string acceptedAt;
    std::optional<std::string> navigationCommittedAt;
    std::optional<std::string> contactObservedAt;
    std::string reportedAt;
    std::string browserVersion;
    std::string browserImageDigest;
    std::string rulesetVersion;
    std::string rulesetDigest;
    std::string stageManifestVersion;
    std::string stageManifestDigest;
    std::string processorManifestVersion;
    std::string processorManifestDigest;
    std::string profileVersion;
    std::string profileDigest;
    std::vector<std::string> artifactHashes;
    bool operator==(const ReportBinding&) const = default;
};

// The twenty member names in the order the binding writes them.
extern const std::array<std::string_view, 20> reportBindingKeys;

// The binding of a decoded payload: every member present, texts as strings, the two optional
// moments a string or null, the hashes an array of strings. Nothing at the first other value.
std::optional<ReportBinding> decodeReportBinding(const nlohmann::json& object);

// The binding's JSON text as the scanner writes it: the twenty members in order, an absent moment
// as null. Nothing when a text is not UTF-8.
std::optional<std::string> encodeReportBinding(const ReportBinding& binding);

// Whether the binding belongs to this run. Of the envelope only the key ID, job ID and report
// nonce are read.
bool validateBinding(const ReportBinding& binding, const ReportEnvelope& envelope, const LiveSession& live,
                     const FlightCheckTrust& configuration, Date now);

}  // namespace gw::FlightCheck
