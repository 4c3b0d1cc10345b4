// A usable Flight Check configuration for tests, pointing at a site peer and a scanner peer, and
// the site's offer that matches its pins.
#pragma once

#include "online/flightcheck/Configuration.h"
#include "tests/support/ScannerPeer.h"
#include "tests/support/SitePeer.h"

namespace gw::test {

inline constexpr const char* testManifestVersion = "pm-1.4.0";
inline constexpr const char* testManifestDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr const char* testProfileVersion = "profile-7";
inline constexpr const char* testProfileDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The shipped configuration completed by a deployment naming the peers, the scanner's report key,
// a fresh grant key and the pins above. Usable under the build's product site.
FlightCheckConfiguration usableFlightCheckConfiguration(const SitePeer& site, const ScannerPeer& scanner);
// The same for a scanner origin that is not served (answers are judged, nothing is sent there).
FlightCheckConfiguration usableFlightCheckConfiguration(const SitePeer& site, const std::string& scannerOrigin,
                                                        const std::string& reportKeyID, const std::string& reportPublicKey);
// Usable, with the build's own server and a scanner nobody serves: for tests that never send.
FlightCheckConfiguration usableFlightCheckConfiguration();

// An available offer of the site that matches the configuration's pins and the scanner.
SitePeer::FlightCheckOffer matchingOffer(const std::string& scannerOrigin, const std::string& reportKeyID);

}  // namespace gw::test
