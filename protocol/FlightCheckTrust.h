// What a reader of Flight Check's signed and sealed messages trusts: the scanner's origin, the
// grant's issuer and audience, the grant and report public keys, the pinned components a report
// binding must name and the code vocabulary a report's classification is matched against. The
// client's configuration carries these beside its own settings; a service fills them from its own.
#pragma once

#include "protocol/FlightCheckReport.h"

#include <map>
#include <set>
#include <string>

namespace gw {

struct FlightCheckTrust {
    using KeyMap = std::map<std::string, std::string>;  // key ID -> 32 raw Ed25519 public key bytes
    using PinMap = std::map<std::string, std::string>;  // version -> digest text

    std::string scannerOrigin;     // "https://host" (a port at most), no path, no trailing slash
    std::string expectedIssuer;    // the product site's origin
    std::string expectedAudience;  // exactly the scanner origin
    KeyMap grantPublicKeys;
    KeyMap reportPublicKeys;
    std::map<std::string, FlightCheck::Severity> findingSeverities;
    std::set<std::string> observationCodes;
    std::map<std::string, std::string> stageProvenance;
    std::map<std::string, std::string> stageAnalyzerVersions;
    std::set<std::string> limitationCodes;
    std::set<std::string> behaviorCodes;
    PinMap processorManifests;
    PinMap launchProfiles;
    PinMap stageManifests;
    PinMap browserImages;
    PinMap rulesets;
    std::set<std::string> sanitizerVersions;
    std::set<std::string> sanitizerImageDigests;

    bool operator==(const FlightCheckTrust&) const = default;
};

}  // namespace gw
