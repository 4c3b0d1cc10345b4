// Fuzz target for the site's Flight Check availability request reader.
#include <cstdint>
#include <string>

#include "services/site/SiteRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)gw::services::site::readAvailabilityRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
