// Fuzz target for what the site reads from RDAP: answers, the bootstrap file and the date-time
// form. Never throws; a date read back lies within the years 0 to 9999.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/site/RDAPBootstrap.h"
#include "services/site/RDAPLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using gw::services::site::RDAPBootstrap;
    using gw::services::site::RDAPLookup;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto reading = RDAPLookup::readAnswer(input);
    if (reading.registeredAt && !reading.valid) std::abort();
    if (const auto bootstrap = RDAPBootstrap::parse(input)) {
        if (const auto server = bootstrap->serverFor("example.com")) {
            if (server->rfind("https://", 0) != 0 || server->back() != '/') std::abort();
        }
    }
    if (const auto time = RDAPLookup::parseDateTime(input)) {
        if (*time < -62'167'305'600LL || *time > 253'402'387'200LL) std::abort();
    }
    return 0;
}
