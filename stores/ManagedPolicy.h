// The values an organization forces for Glintwatch, each accepted only in its one exact form and
// laid over the user's local settings to give the effective settings. A forced value in any other
// form is ignored, as if the key were not forced. Forcing "paused" can only require checking;
// forcing "holdShorteners" can only require holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "stores/ManagedPreferenceSource.h"
#include "stores/Settings.h"

namespace gw {

struct ManagedPolicy {
    std::optional<std::string> targetBrowserBundleID;  // "targetBrowserBundleID", a desktop-file ID
    bool requireChecking = false;                      // "paused" forced to false
    bool disableCloudCheck = false;                    // "disableCloudCheck" forced to true
    bool disableDeepInspection = false;                // "disableDeepInspection" forced to true
    bool disableTrustedSiteBypass = false;             // "disableTrustedSiteBypass" forced to true
    std::optional<std::int64_t> historyRetentionDays;  // "historyRetentionDays": the integer 0, 7, 30 or 90
    std::optional<bool> storeSourceApplication;        // "storeSourceApplication", either Boolean
    bool requireShortenerHolds = false;                // "holdShorteners" forced to true

    // Nothing forced.
    ManagedPolicy() = default;
    // Reads the forced values from the source once. Never fails.
    explicit ManagedPolicy(const ManagedPreferenceSource& source);

    bool operator==(const ManagedPolicy&) const = default;

    // The effective settings: the local ones with the forced values laid over them.
    Settings applying(const Settings& local) const;

    // The validators. A Boolean only as a JSON Boolean (not 0, 1 or "true"); a retention only as a
    // JSON integer 0, 7, 30 or 90 (not 30.0 or "30"); an identifier only as a desktop-file ID.
    static std::optional<bool> boolean(const std::optional<nlohmann::json>& value);
    static std::optional<std::int64_t> retentionDays(const std::optional<nlohmann::json>& value);
    static std::optional<std::string> bundleIdentifier(const std::optional<nlohmann::json>& value);
};

}  // namespace gw
