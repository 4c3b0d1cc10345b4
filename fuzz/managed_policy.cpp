// Fuzz target for the managed policy file's content and the policy read from it. Beyond not
// crashing it checks that a refused file forces nothing, that every accepted field has its one
// exact form, and that the policy only ever tightens the settings it pins.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "stores/ManagedPolicy.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "managed_policy: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nlohmann::json values = nlohmann::json::object();
    const auto refusal = gw::ManagedPolicyFile::parse(bytes, values);
    if (refusal && !values.empty()) fail("refused file still gave values");
    if (!values.is_object()) fail("values are not an object");

    const gw::ManagedPolicy policy(gw::FixedManagedPreferenceSource{values});
    if (policy.historyRetentionDays) {
        const auto days = *policy.historyRetentionDays;
        if (days != 0 && days != 7 && days != 30 && days != 90) fail("retention outside 0, 7, 30, 90");
    }
    if (policy.targetBrowserBundleID && !gw::isDesktopFileID(*policy.targetBrowserBundleID)) {
        fail("browser identifier breaks the rule");
    }
    gw::Settings local;
    local.paused = true;
    local.holdShorteners = false;
    const gw::Settings effective = policy.applying(local);
    if (!effective.paused && !policy.requireChecking) fail("unpaused without the policy requiring it");
    if (effective.holdShorteners && !policy.requireShortenerHolds) fail("holds without the policy requiring it");
    if (effective.appearance != local.appearance || effective.languageOverride != local.languageOverride) {
        fail("an unmanaged setting changed");
    }
    return 0;
}
