// Everything Flight Check is told about its services: where the application's server and the
// scanner are, which keys and pinned versions it trusts, the code vocabulary a report may use and
// what the user is told before an address is sent. Built once at start-up and never changed.
//
// The shipped configuration has no keys, no pins and both surfaces off, so it is not usable and
// Flight Check is never offered. A deployment (FlightCheckDeployment) supplies the rest.
#pragma once

#include "online/flightcheck/Deployment.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckTrust.h"
#include "stores/ServerEndpoint.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The verifying terms (scanner origin, issuer, audience, keys, pins, vocabulary) are the inherited
// FlightCheckTrust; the rest is the client's own.
struct FlightCheckConfiguration : FlightCheckTrust {
    std::optional<ServerEndpoint> siteEndpoint;
    bool customerSurfaceEnabled = false;
    bool staffCanarySurfaceEnabled = false;
    std::string processorName;
    std::vector<std::string> capturedFields;
    std::int64_t retentionSeconds = 0;
    std::int64_t estimatedSecondsLower = 0;
    std::int64_t estimatedSecondsUpper = 0;

    // The shipped values with the build's deployment applied when it has one and it is accepted.
    static FlightCheckConfiguration production(std::optional<ServerEndpoint> endpoint);
    // The shipped values, completed by `deployment` when given.
    static FlightCheckConfiguration production(std::optional<ServerEndpoint> endpoint,
                                               const std::optional<FlightCheckDeployment>& deployment,
                                               std::string_view productSiteURL = build::productSiteURL);

    // Whether Flight Check can be offered: a surface is on and everything needed to verify a
    // report is filled and sound. Computed on every read.
    bool isUsable(std::string_view productSiteURL = build::productSiteURL) const;

    // Whether the text is a bare https origin: "https://" and a host, an optional port, nothing else.
    static bool isBareHTTPSOrigin(std::string_view text);

    bool operator==(const FlightCheckConfiguration&) const = default;
};

}  // namespace gw
