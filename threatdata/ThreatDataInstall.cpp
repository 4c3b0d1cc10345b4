#include "threatdata/ThreatDataInstall.h"

#include <algorithm>
#include <vector>

#include "stores/Log.h"
#include "threatdata/ThreatDataStore.h"

namespace gw::ThreatData {

namespace fs = std::filesystem;

namespace {

// The bundles that verify, in the order installed, last-known-good, seed.
std::vector<VerifiedBundle> presentBundles(const fs::path& installed, const std::optional<fs::path>& seed,
                                           std::string_view publicKeyBase64) {
    std::vector<fs::path> locations = {installed, lastKnownGoodDirectory(installed)};
    if (seed) locations.push_back(*seed);
    std::vector<VerifiedBundle> bundles;
    for (const auto& location : locations) {
        if (auto bundle = verifiedInstalledBundle(location, publicKeyBase64)) bundles.push_back(std::move(*bundle));
    }
    return bundles;
}

Baseline baselineOf(const Manifest& manifest) {
    return Baseline{manifest.version, manifest.date};
}

}  // namespace

std::optional<Baseline> highestVerifiedBaseline(const fs::path& installed, const std::optional<fs::path>& seed,
                                                std::string_view publicKeyBase64) {
    std::optional<Baseline> highest;
    // The first of equal baselines stands, as a stable descending sort would keep it.
    for (const auto& bundle : presentBundles(installed, seed, publicKeyBase64)) {
        const Baseline baseline = baselineOf(bundle.manifest());
        if (!highest || baseline > *highest) highest = baseline;
    }
    return highest;
}

DataFiles reusableDataFiles(const fs::path& installed, const Manifest& candidate, std::string_view publicKeyBase64,
                            const std::optional<fs::path>& seed) {
    auto bundles = presentBundles(installed, seed, publicKeyBase64);
    std::stable_sort(bundles.begin(), bundles.end(), [](const VerifiedBundle& a, const VerifiedBundle& b) {
        return a.manifest().version > b.manifest().version;
    });
    DataFiles reusable;
    for (const auto& bundle : bundles) {
        for (const auto& name : dataFileNames()) {
            if (reusable.contains(name)) continue;
            const auto wanted = candidate.files.find(name);
            const auto present = bundle.manifest().files.find(name);
            const auto bytes = bundle.data().find(name);
            if (wanted == candidate.files.end() || present == bundle.manifest().files.end() ||
                bytes == bundle.data().end()) {
                continue;
            }
            if (present->second == wanted->second) reusable.emplace(name, bytes->second);
        }
    }
    return reusable;
}

bool install(const fs::path& staged, std::string_view manifestData, std::string_view signature,
             const fs::path& destination, std::string_view publicKeyBase64,
             const std::optional<Baseline>& minimumBaseline, const std::optional<fs::path>& seed,
             FileSystem& fileSystem) {
    if (destination.filename() != installedDirectoryName) {
        Log::info("threat-data: unsafe destination refused");
        return false;
    }

    std::optional<VerifiedBundle> candidate;
    if (const auto manifest = verifyManifest(manifestData, signature, publicKeyBase64)) {
        if (directoryEntries(staged, dataFileNames())) {
            candidate = verifiedDataFiles(staged, *manifest, manifestData, signature);
        }
    }
    if (!candidate) {
        Log::info("threat-data: candidate verification refused");
        return false;
    }

    auto baseline = highestVerifiedBaseline(destination, seed, publicKeyBase64);
    if (minimumBaseline && (!baseline || *minimumBaseline > *baseline)) baseline = minimumBaseline;
    if (baseline && (candidate->manifest().version <= baseline->version || candidate->manifest().date < baseline->date)) {
        Log::info("threat-data: equal, older, or date-regressing bundle refused");
        return false;
    }

    // From here on the disk changes; every failure ends in the recovery below.
    const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const fs::path lastKnownGood = lastKnownGoodDirectory(destination);
    const fs::path staging = stagingDirectory(destination, incomingStagingSuffix);
    bool movedAside = false;
    const auto failed = [&] {
        (void)fileSystem.removeAll(staging);
        if (movedAside && !fileSystem.exists(destination) && fileSystem.exists(lastKnownGood)) {
            (void)fileSystem.rename(lastKnownGood, destination);
        }
        Log::info("threat-data: install failed; previous bundle preserved");
        return false;
    };

    if (fileSystem.createDirectories(parent)) return failed();
    // unsafeDestination: the folder must be real and the three names distinct.
    if (!fileSystem.isPlainDirectory(parent)) return failed();
    const fs::path normalDestination = destination.lexically_normal();
    if (normalDestination == parent.lexically_normal() || normalDestination == lastKnownGood.lexically_normal()) {
        return failed();
    }

    if (write(*candidate, staging, fileSystem)) return failed();
    const auto prepared = verifiedInstalledBundle(staging, publicKeyBase64);
    // preparedBundleDidNotVerify
    if (!prepared || prepared->manifest() != candidate->manifest()) return failed();

    const auto live = verifiedInstalledBundle(destination, publicKeyBase64);
    // A last-known-good copy newer than the live bundle is kept: replacing it with the older one
    // would leave only the older bundle if the process ended before the new one is in place.
    const auto previous = live ? verifiedInstalledBundle(lastKnownGood, publicKeyBase64) : std::nullopt;
    if (live && !(previous && previous->manifest().version > live->manifest().version)) {
        if (fileSystem.exists(lastKnownGood) && fileSystem.removeAll(lastKnownGood)) return failed();
        // Set before the move: a move that happened but reported failure is undone as well (the
        // recovery moves back only when the live path is free).
        movedAside = true;
        if (fileSystem.rename(destination, lastKnownGood)) return failed();
    } else if (fileSystem.exists(destination) && fileSystem.removeAll(destination)) {
        return failed();
    }
    if (fileSystem.rename(staging, destination)) return failed();
    // The new bundle is in place; a failed flush of the rename changes nothing we could act on.
    (void)fileSystem.syncDirectory(parent);
    Log::info("threat-data: installed verified version " + candidate->manifest().versionString);
    return true;
}

}  // namespace gw::ThreatData
