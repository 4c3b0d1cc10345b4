// Installing a newer threat-data bundle in place of the installed one, keeping the one it
// replaces as the last-known-good copy, and the two questions the downloader asks first: the
// newest bundle already present, and which list files it need not download again.
//
// All three are synchronous, keep no state and may run on a worker thread. They must not run at
// the same time as another install or a repairing load of the same directories.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "threatdata/FileSystem.h"
#include "threatdata/ThreatData.h"

namespace gw::ThreatData {

// The identity of a verified bundle: ordered by version, then by date.
struct Baseline {
    std::uint64_t version = 0;
    std::chrono::sys_seconds date{};

    auto operator<=>(const Baseline&) const = default;
};

// Installs the candidate whose four list files are the only entries of staged, whose exact
// manifest bytes are manifestData and whose 64 raw signature bytes are signature, as destination
// (whose last component must be "threat-data"). The candidate must verify under the public key
// and be newer than both minimumBaseline and every bundle already present (highestVerifiedBaseline
// with seed), with a date no earlier. A verified bundle at destination becomes the last-known-good
// copy. True only when the new bundle is in place; every refusal or failure is one log line and
// false, and leaves the previous bundle in use.
bool install(const std::filesystem::path& staged, std::string_view manifestData, std::string_view signature,
             const std::filesystem::path& destination, std::string_view publicKeyBase64,
             const std::optional<Baseline>& minimumBaseline, const std::optional<std::filesystem::path>& seed,
             FileSystem& fileSystem = FileSystem::live());

// The greatest baseline among the bundles at installed, its last-known-good sibling and seed that
// verify; nothing when none does.
std::optional<Baseline> highestVerifiedBaseline(const std::filesystem::path& installed,
                                                const std::optional<std::filesystem::path>& seed,
                                                std::string_view publicKeyBase64);

// The list files of the candidate manifest that a present verified bundle (installed, its
// last-known-good sibling, seed; the highest version first, that order on equal versions) holds
// with the same digest and size, by name, with that bundle's verified bytes. May be empty.
DataFiles reusableDataFiles(const std::filesystem::path& installed, const Manifest& candidate,
                            std::string_view publicKeyBase64, const std::optional<std::filesystem::path>& seed);

}  // namespace gw::ThreatData
