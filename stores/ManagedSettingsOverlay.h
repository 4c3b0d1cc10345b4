// The application's settings as every reader sees them: the managed-preference source, the user's
// local settings, the policy read from the source and the effective settings (the policy laid over
// the local settings). Only the local settings are ever saved. Lives on the main thread.
#pragma once

#include <memory>

#include "stores/ManagedPolicy.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/Settings.h"

namespace gw {

class ManagedSettingsOverlay {
public:
    // Reads the policy from source and computes the effective settings.
    ManagedSettingsOverlay(std::shared_ptr<const ManagedPreferenceSource> source, Settings local);

    // The live source: the policy file in /etc/glintwatch, owned by root.
    static std::shared_ptr<const ManagedPreferenceSource> liveSource();

    const ManagedPreferenceSource& source() const { return *source_; }
    const std::shared_ptr<const ManagedPreferenceSource>& sharedSource() const { return source_; }
    const Settings& local() const { return local_; }
    const Settings& effective() const { return effective_; }
    const ManagedPolicy& policy() const { return policy_; }

    // After a successful save: takes the new local settings, reads the policy again and
    // recomputes the effective settings.
    void publish(Settings local);

private:
    std::shared_ptr<const ManagedPreferenceSource> source_;
    Settings local_;
    Settings effective_;
    ManagedPolicy policy_;
};

}  // namespace gw
