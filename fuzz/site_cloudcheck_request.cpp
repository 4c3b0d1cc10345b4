// Fuzz target for the site's Cloud Check request reader: never throws, and a domain it accepts
// is in canonical form (lower case, no dot at either end, at most 253 bytes) and is what the strict
// reader's full decoding finds as the body's only member.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "protocol/FlightCheckStrictJSON.h"
#include "services/site/SiteRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto reading = gw::services::site::readCloudCheckRequest(body);
    if (const auto* domain = std::get_if<std::string>(&reading)) {
        if (domain->empty() || domain->size() > 253 || domain->front() == '.' || domain->back() == '.') std::abort();
        for (const char c : *domain) {
            if (c >= 'A' && c <= 'Z') std::abort();
        }
        const auto decoded = gw::FlightCheckStrictJSON::decode(body);
        if (!decoded || !gw::FlightCheckStrictJSON::hasExactMembers(*decoded, {"registrable_domain"}) ||
            (*decoded)["registrable_domain"] != *domain) {
            std::abort();
        }
    } else {
        (void)gw::services::site::errorBody(std::get<gw::services::site::SiteRefusal>(reading));
    }
    return 0;
}
