#include "threatdata/ThreatDataStore.h"

#include "ThreatDataPublicKey.h"
#include "platform/AppPaths.h"
#include "stores/Log.h"
#include "stores/UUID.h"
#include "threatdata/ThreatData.h"

namespace gw::ThreatData {

namespace fs = std::filesystem;

namespace {

// More entries than the application folder ever holds; beyond it the clean-up waits.
constexpr std::size_t maximumFolderEntries = 10'000;

fs::path parentOf(const fs::path& location) {
    return location.has_parent_path() ? location.parent_path() : fs::path(".");
}

bool isUpperCaseUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Writes the already verified bundle into a fresh staging sibling of destination, checks that it
// reads back as the same bundle and renames it into place. The bytes come from the verification,
// not from the source directory, which may have changed since. True when destination now holds a
// verified copy of exactly that bundle; on failure the staging directory is removed.
bool restore(const VerifiedBundle& bundle, const fs::path& source, const fs::path& destination,
             std::string_view publicKeyBase64, FileSystem& fileSystem) {
    const fs::path parent = parentOf(destination);
    const fs::path staging = stagingDirectory(destination, recoveryStagingSuffix);
    const auto cleanUp = [&] {
        (void)fileSystem.removeAll(staging);
        return false;
    };
    if (fileSystem.createDirectories(parent)) return cleanUp();
    if (!fileSystem.isPlainDirectory(parent) || !fileSystem.isPlainDirectory(source)) return false;
    if (write(bundle, staging, fileSystem)) return cleanUp();
    const auto staged = verifiedInstalledBundle(staging, publicKeyBase64);
    if (!staged || staged->manifest() != bundle.manifest()) return cleanUp();  // preparedBundleDidNotVerify
    if (fileSystem.exists(destination) && fileSystem.removeAll(destination)) return cleanUp();
    if (fileSystem.rename(staging, destination)) return cleanUp();
    // The bundle is in place; a failed flush of the rename changes nothing we could act on.
    (void)fileSystem.syncDirectory(parent);
    return true;
}

}  // namespace

fs::path directory() {
    return AppPaths::applicationSupport() / installedDirectoryName;
}

std::optional<fs::path> bundledSeedDirectory() {
    const fs::path resources = AppPaths::resources();
    std::error_code error;
    if (!fs::is_directory(resources, error)) return std::nullopt;
    return resources / "threat-data-seed";
}

fs::path lastKnownGoodDirectory(const fs::path& bundleDirectory) {
    return parentOf(bundleDirectory) / (bundleDirectory.filename().string() + std::string(lastKnownGoodSuffix));
}

fs::path stagingDirectory(const fs::path& bundleDirectory, std::string_view suffix) {
    return parentOf(bundleDirectory) /
           ("." + bundleDirectory.filename().string() + std::string(suffix) + upperCaseUUID());
}

bool isStagingName(std::string_view name, std::string_view bundleName) {
    if (bundleName.empty() || name.size() < 1 + bundleName.size() || name.front() != '.') return false;
    if (name.substr(1, bundleName.size()) != bundleName) return false;
    const std::string_view rest = name.substr(1 + bundleName.size());
    for (const std::string_view suffix : {incomingStagingSuffix, downloadStagingSuffix, recoveryStagingSuffix}) {
        if (rest.size() > suffix.size() && rest.substr(0, suffix.size()) == suffix) {
            return isUpperCaseUUID(rest.substr(suffix.size()));
        }
    }
    return false;
}

void removeStagingLeftovers(const fs::path& bundleDirectory, FileSystem& fileSystem) {
    const fs::path parent = parentOf(bundleDirectory);
    const std::string bundleName = bundleDirectory.filename().string();
    const auto names = fileSystem.entryNames(parent, maximumFolderEntries);
    if (!names) return;
    for (const auto& name : *names) {
        if (isStagingName(name, bundleName)) (void)fileSystem.removeAll(parent / name);
    }
}

ThreatLists load(bool repairStorage) {
    return load(directory(), bundledSeedDirectory(), build::threatDataPublicKey, repairStorage);
}

ThreatLists load(const fs::path& installed, const std::optional<fs::path>& seed, std::string_view publicKeyBase64,
                 bool repairStorage, FileSystem& fileSystem) {
    if (repairStorage) removeStagingLeftovers(installed, fileSystem);
    const auto installedLists = loadInstalled(installed, publicKeyBase64, repairStorage, fileSystem);
    const auto version = currentInstalledVersion(installed, publicKeyBase64);
    if (seed) {
        if (auto seedBundle = verifiedInstalledBundle(*seed, publicKeyBase64)) {
            const std::uint64_t seedVersion = seedBundle->manifest().version;
            if (!version || seedVersion >= *version) {
                if (version && *version < seedVersion) {
                    Log::info("threat-data: bundled baseline supersedes older installed data");
                }
                return seedBundle->lists();
            }
        }
    }
    if (installedLists) return *installedLists;
    Log::info("threat-data: no verified installed bundle and no usable seed");
    return ThreatLists::empty();
}

std::optional<ThreatLists> loadInstalled(const fs::path& directory, std::string_view publicKeyBase64,
                                         bool repairStorage, FileSystem& fileSystem) {
    auto current = verifiedInstalledBundle(directory, publicKeyBase64);
    const fs::path lastKnownGood = lastKnownGoodDirectory(directory);
    auto previous = verifiedInstalledBundle(lastKnownGood, publicKeyBase64);
    if (!previous) {
        if (current) return current->lists();
        return std::nullopt;
    }
    if (current && previous->manifest().version <= current->manifest().version) return current->lists();
    Log::info(current ? "threat-data: recovered newer last-known-good bundle"
                      : "threat-data: recovered last-known-good bundle");
    if (repairStorage) (void)restore(*previous, lastKnownGood, directory, publicKeyBase64, fileSystem);
    return previous->lists();
}

std::optional<std::uint64_t> currentInstalledVersion(const fs::path& directory, std::string_view publicKeyBase64) {
    std::optional<std::uint64_t> highest;
    for (const fs::path& location : {directory, lastKnownGoodDirectory(directory)}) {
        if (const auto bundle = verifiedInstalledBundle(location, publicKeyBase64)) {
            if (!highest || bundle->manifest().version > *highest) highest = bundle->manifest().version;
        }
    }
    return highest;
}

}  // namespace gw::ThreatData
