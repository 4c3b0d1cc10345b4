// The installed threat data: where bundles live, the start-up load that picks the best bundle it
// can verify (installed, its last-known-good copy, or the seed among the resources), and the
// restore of the installed bundle from its last-known-good copy.
//
// Locations. The installed bundle is "threat-data" in the application folder, its predecessor
// the sibling "threat-data.last-known-good", and the seed "threat-data-seed" among the resources.
// Short-lived staging directories beside the installed bundle are named by a dot, the bundle's
// directory name, a suffix (".incoming-" while installing, ".download-" while downloading,
// ".recovery-" while restoring) and an upper-case UUID.
//
// Nothing here raises or caches; every call reads, hashes and parses what it looks at. Every
// change on disk goes through a FileSystem. The functions run on any thread, but must not run at
// the same time as an install or another repairing load of the same directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ThreatLists.h"
#include "threatdata/FileSystem.h"

namespace gw::ThreatData {

inline constexpr std::string_view installedDirectoryName = "threat-data";
inline constexpr std::string_view lastKnownGoodSuffix = ".last-known-good";
inline constexpr std::string_view incomingStagingSuffix = ".incoming-";
inline constexpr std::string_view downloadStagingSuffix = ".download-";
inline constexpr std::string_view recoveryStagingSuffix = ".recovery-";

// "threat-data" in the application folder. Computing it creates nothing.
std::filesystem::path directory();
// "threat-data-seed" in the resources folder; nothing when there is no resources folder.
std::optional<std::filesystem::path> bundledSeedDirectory();

// The sibling of a bundle directory named by its last component and ".last-known-good".
std::filesystem::path lastKnownGoodDirectory(const std::filesystem::path& bundleDirectory);
// A fresh staging sibling of a bundle directory: "." + its last component + suffix + a new UUID.
std::filesystem::path stagingDirectory(const std::filesystem::path& bundleDirectory, std::string_view suffix);
// True when name is that of a staging sibling of the bundle directory named bundleName.
bool isStagingName(std::string_view name, std::string_view bundleName);

// The best lists that verify: the installed bundle or its last-known-good copy, or the seed when
// it verifies and is at least as new; ThreatLists::empty() when nothing verifies. With
// repairStorage the installed bundle is restored from a better last-known-good copy and staging
// directories left behind by an interrupted operation are removed; without it nothing on disk
// changes. Uses directory(), bundledSeedDirectory() and the build's public key.
ThreatLists load(bool repairStorage);
// The same with given locations, key and file system.
ThreatLists load(const std::filesystem::path& installed, const std::optional<std::filesystem::path>& seed,
                 std::string_view publicKeyBase64, bool repairStorage,
                 FileSystem& fileSystem = FileSystem::live());

// The lists of the bundle in directory or of its last-known-good sibling, whichever verifies and
// is newer (the installed one on equal versions); nothing when neither verifies. When the
// last-known-good copy is chosen it is logged and, with repairStorage, written back as the
// installed bundle.
std::optional<ThreatLists> loadInstalled(const std::filesystem::path& directory, std::string_view publicKeyBase64,
                                         bool repairStorage, FileSystem& fileSystem = FileSystem::live());

// The highest version among the bundle in directory and its last-known-good sibling that verify.
std::optional<std::uint64_t> currentInstalledVersion(const std::filesystem::path& directory,
                                                     std::string_view publicKeyBase64);

// Removes the staging siblings of the bundle directory (see isStagingName), never following a
// link. Failures are ignored: the next load tries again.
void removeStagingLeftovers(const std::filesystem::path& bundleDirectory, FileSystem& fileSystem);

}  // namespace gw::ThreatData
