// Fuzz target for the site's grant request reader: never throws, and what it accepts has every
// member in its form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "protocol/FlightCheckWireForms.h"
#include "services/site/SiteConfiguration.h"
#include "services/site/SiteRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto reading = gw::services::site::readGrantRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* grant = std::get_if<gw::services::site::GrantRequest>(&reading)) {
        if (!gw::FlightCheckWireForms::strictBase64URL(grant->proofPublicKey, 32)) std::abort();
        if (!gw::FlightCheckWireForms::isLowercaseUUIDv4(grant->reservationID)) std::abort();
        if (!gw::services::site::isLowercaseHexDigest(grant->launchProfileDigest)) std::abort();
    }
    return 0;
}
