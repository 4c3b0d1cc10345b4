// Fuzz target for the site's configuration reader: refusals are ConfigurationError, nothing
// else escapes.
#include <cstdint>
#include <string>

#include "services/site/SiteConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)gw::services::site::SiteConfiguration::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const gw::services::ConfigurationError&) {
    }
    return 0;
}
