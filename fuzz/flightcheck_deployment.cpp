// Fuzz target for the Flight Check deployment reader. Beyond not crashing it checks that a text
// is either read or refused with a reason, and that whatever is read makes a configuration whose
// usability can be decided.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "online/flightcheck/Configuration.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "flightcheck_deployment: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reading = gw::FlightCheckDeployment::read(text);
    if (reading.deployment.has_value() == reading.refusal.has_value() && !text.empty()) {
        fail("neither read nor refused, or both");
    }
    if (reading.deployment) {
        for (const auto& keys : {reading.deployment->grantPublicKeys, reading.deployment->reportPublicKeys}) {
            for (const auto& [id, key] : keys) {
                if (key.size() != 32 || id.empty()) fail("a key that is not 32 bytes under an ID");
            }
        }
        const auto configuration = gw::FlightCheckConfiguration::production(std::nullopt, reading.deployment);
        if (configuration.isUsable()) fail("usable without a site endpoint");
    }
    return 0;
}
