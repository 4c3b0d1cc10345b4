#include "stores/ManagedPolicy.h"

namespace gw {

namespace {

using nlohmann::json;

std::optional<json> valueFor(const json& values, const char* key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return *found;
}

}  // namespace

std::optional<bool> ManagedPolicy::boolean(const std::optional<json>& value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> ManagedPolicy::retentionDays(const std::optional<json>& value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    std::int64_t days = -1;
    if (value->is_number_unsigned()) {
        const auto unsignedDays = value->get<std::uint64_t>();
        if (unsignedDays <= 90) days = static_cast<std::int64_t>(unsignedDays);
    } else {
        days = value->get<std::int64_t>();
    }
    if (days == 0 || days == 7 || days == 30 || days == 90) return days;
    return std::nullopt;
}

std::optional<std::string> ManagedPolicy::bundleIdentifier(const std::optional<json>& value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (!isDesktopFileID(text)) return std::nullopt;
    return text;
}

ManagedPolicy::ManagedPolicy(const ManagedPreferenceSource& source) {
    // One read of the source, so that every field comes from the same moment.
    json values = source.forcedValues();
    if (!values.is_object()) values = json::object();
    targetBrowserBundleID = bundleIdentifier(valueFor(values, "targetBrowserBundleID"));
    requireChecking = boolean(valueFor(values, "paused")) == false;
    disableCloudCheck = boolean(valueFor(values, "disableCloudCheck")) == true;
    disableDeepInspection = boolean(valueFor(values, "disableDeepInspection")) == true;
    disableTrustedSiteBypass = boolean(valueFor(values, "disableTrustedSiteBypass")) == true;
    historyRetentionDays = retentionDays(valueFor(values, "historyRetentionDays"));
    storeSourceApplication = boolean(valueFor(values, "storeSourceApplication"));
    requireShortenerHolds = boolean(valueFor(values, "holdShorteners")) == true;
}

Settings ManagedPolicy::applying(const Settings& local) const {
    Settings effective = local;
    if (targetBrowserBundleID) effective.targetBrowserBundleID = targetBrowserBundleID;
    if (requireChecking) effective.paused = false;
    if (requireShortenerHolds) effective.holdShorteners = true;
    if (storeSourceApplication) effective.showSourceApp = *storeSourceApplication;
    if (historyRetentionDays) effective.historyRetentionDays = *historyRetentionDays;
    if (disableCloudCheck) effective.suggestCloudCheck = false;
    return effective;
}

}  // namespace gw
