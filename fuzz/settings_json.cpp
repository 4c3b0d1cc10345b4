// Fuzz target for reading settings.json. Beyond not crashing (nothing may throw) it checks that
// the read settings obey the repair rules and that saving them and reading the bytes back gives
// the same settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "stores/Settings.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings_json: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto settings = gw::Settings::fromFileBytes(bytes);
    if (!settings) return 0;
    const auto days = settings->historyRetentionDays;
    if (days != 0 && days != 7 && days != 30 && days != 90) fail("retention outside 0, 7, 30, 90");
    if (settings->appearance != "system" && settings->appearance != "light" && settings->appearance != "dark") {
        fail("unknown appearance");
    }
    if (settings->targetBrowserBundleID && !gw::isDesktopFileID(*settings->targetBrowserBundleID)) {
        fail("browser identifier breaks the rule");
    }
    const auto saved = settings->serialized();
    if (!saved) fail("read settings could not be saved");
    const auto reread = gw::Settings::fromFileBytes(*saved);
    if (!reread || !(*reread == *settings)) fail("saved settings read back differently");
    return 0;
}
