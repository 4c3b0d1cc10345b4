#include "stores/ManagedSettingsOverlay.h"

namespace gw {

ManagedSettingsOverlay::ManagedSettingsOverlay(std::shared_ptr<const ManagedPreferenceSource> source, Settings local)
    : source_(source ? std::move(source) : std::make_shared<const FixedManagedPreferenceSource>()) {
    publish(std::move(local));
}

std::shared_ptr<const ManagedPreferenceSource> ManagedSettingsOverlay::liveSource() {
    return std::make_shared<const ManagedPolicyFile>();
}

void ManagedSettingsOverlay::publish(Settings local) {
    // Everything is computed before anything is replaced, so the three always agree.
    ManagedPolicy policy(*source_);
    Settings effective = policy.applying(local);
    local_ = std::move(local);
    policy_ = std::move(policy);
    effective_ = std::move(effective);
}

}  // namespace gw
