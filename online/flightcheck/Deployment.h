// The deployment values of Flight Check: the scanner's origin, the grant and report public keys,
// the pinned versions with their digests, and which surfaces are switched on. A build carries them
// as one JSON text (the GW_FLIGHTCHECK_DEPLOYMENT setting); none are built in.
//
// The text is read strictly: it must pass the strict JSON reader, hold exactly the members below
// and nothing else (so a private key can never ride along), and every value must be in its form,
// keys as canonical unpadded base64url of 32 bytes. A refused text counts as no deployment.
//
// {
//   "scanner_origin": "https://scanner.example",
//   "grant_public_keys": {"<key ID>": "<base64url>"}, "report_public_keys": {...},
//   "processor_manifests": {"<version>": "<64 lowercase hex>"}, "launch_profiles": {...},
//   "stage_manifests": {"<version>": "<base64url SHA-256>"}, "browser_images": {...}, "rulesets": {...},
//   "sanitizer_versions": ["<version>"], "sanitizer_image_digests": ["<base64url SHA-256>"],
//   "customer_surface_enabled": true, "staff_canary_surface_enabled": false,
//   "processor_name": "<who runs the scanner>"
// }
// "processor_name" may be left out by older deployment files; the disclosure then keeps the
// shipped name.
#pragma once

#include "BuildConfig.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace gw {

struct FlightCheckDeployment {
    std::string scannerOrigin;
    std::map<std::string, std::string> grantPublicKeys;   // key ID -> 32 raw bytes
    std::map<std::string, std::string> reportPublicKeys;  // key ID -> 32 raw bytes
    std::map<std::string, std::string> processorManifests;
    std::map<std::string, std::string> launchProfiles;
    std::map<std::string, std::string> stageManifests;
    std::map<std::string, std::string> browserImages;
    std::map<std::string, std::string> rulesets;
    std::set<std::string> sanitizerVersions;
    std::set<std::string> sanitizerImageDigests;
    bool customerSurfaceEnabled = false;
    bool staffCanarySurfaceEnabled = false;
    std::optional<std::string> processorName;  // who runs the scanner, as the disclosure names it

    static constexpr std::size_t maximumBytes = 256 * 1024;

    // Why a deployment text was refused; `describe` names it for a log line without any content.
    enum class Refusal { tooLarge, notStrictJSON, wrongMembers, badValue };
    static std::string_view describe(Refusal refusal);

    struct Reading;
    // An empty text is no deployment and no refusal.
    static Reading read(std::string_view text);

    // The text this build embeds (empty without one).
    static std::string_view embedded() { return build::flightCheckDeployment; }

    bool operator==(const FlightCheckDeployment&) const = default;
};

struct FlightCheckDeployment::Reading {
    std::optional<FlightCheckDeployment> deployment;
    std::optional<Refusal> refusal;  // set when a non-empty text was refused
};

}  // namespace gw
