// Where managed (forced) values come from. An organization forces values for Glintwatch in one
// root-owned JSON file, /etc/glintwatch/managed-policy.json, an object with the bare keys
// ("paused", "historyRetentionDays", …). Values the user sets anywhere else are never read here.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gw {

class ManagedPreferenceSource {
public:
    virtual ~ManagedPreferenceSource() = default;

    // Every value forced at this moment, as one JSON object (empty when nothing is forced).
    virtual nlohmann::json forcedValues() const = 0;

    // The value forced for one key, or nothing when the key is not forced.
    std::optional<nlohmann::json> forcedValue(std::string_view key) const;
};

// Values held in memory (tests, and sources that have read their values already).
class FixedManagedPreferenceSource final : public ManagedPreferenceSource {
public:
    FixedManagedPreferenceSource() = default;
    // values must be a JSON object; anything else forces nothing.
    explicit FixedManagedPreferenceSource(nlohmann::json values);
    nlohmann::json forcedValues() const override { return values_; }

private:
    nlohmann::json values_ = nlohmann::json::object();
};

// The live source: the policy file, read afresh on every forcedValues() call. It is read only when
// the file and its folder are owned by the required user (root), are not writable by group or
// others and are not symbolic links, and the file is a regular file of at most 64 KiB holding a
// JSON object without a duplicated key. Otherwise nothing is forced and one log line names the
// reason (never a value). A missing folder or file is the normal, unmanaged case and is not logged.
class ManagedPolicyFile final : public ManagedPreferenceSource {
public:
    static constexpr const char* defaultPath = "/etc/glintwatch/managed-policy.json";
    static constexpr std::size_t maximumBytes = 65536;

    explicit ManagedPolicyFile(std::filesystem::path file = defaultPath, uid_t requiredOwner = 0);
    nlohmann::json forcedValues() const override;

    // The file's content as forced values: a JSON object in which no object repeats a key. Gives
    // the refusal reason (which never quotes the content), or nothing with values set.
    static std::optional<std::string> parse(std::string_view bytes, nlohmann::json& values);

private:
    std::filesystem::path file_;
    uid_t requiredOwner_;
};

}  // namespace gw
