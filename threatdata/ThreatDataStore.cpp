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
    std::string name = ".";
    name.append(bundleDirectory.filename().string()).append(suffix).append(upperCaseUUID());
    return parentOf(bundleDirectory) / name;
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

namespace {

// One place that may hold a bundle, judged in two steps: its signed manifest at once (its files
// read, and one helper run for the signature and the digests), its data files checked and its
// lists parsed only when asked. The choices below ask for the whole verification only where its
// answer can change the outcome, so a load usually parses the lists of just the bundle it returns.
class Candidate {
public:
    Candidate(fs::path location, std::string_view publicKeyBase64)
        : location_(std::move(location)), head_(SignedManifest::read(location_, publicKeyBase64)) {}

    const fs::path& location() const { return location_; }
    bool signedManifest() const { return head_.has_value(); }
    std::uint64_t version() const { return head_->manifest().version; }
    bool checked() const { return checked_; }

    // The whole verification (verifiedInstalledBundle), done at most once.
    const std::optional<VerifiedBundle>& bundle() {
        if (!checked_) {
            checked_ = true;
            if (head_) bundle_ = std::move(*head_).verifiedBundle();
        }
        return bundle_;
    }
    bool verified() { return bundle().has_value(); }

private:
    fs::path location_;
    std::optional<SignedManifest> head_;
    bool checked_ = false;
    std::optional<VerifiedBundle> bundle_;
};

// The decision table between the installed bundle and its last-known-good copy: the candidate
// whose lists are used (null when neither verifies), with the recovery line and the repair.
Candidate* chooseInstalled(Candidate& current, Candidate& previous, std::string_view publicKeyBase64,
                           bool repairStorage, FileSystem& fileSystem) {
    const bool previousNewer = previous.signedManifest() &&
                               (!current.signedManifest() || previous.version() > current.version());
    // Unless the last-known-good copy is newer, a current bundle that verifies is the answer
    // whatever the copy holds.
    if (!previousNewer && current.verified()) return &current;
    if (!previous.verified()) return current.verified() ? &current : nullptr;
    Log::info(current.verified() ? "threat-data: recovered newer last-known-good bundle"
                                 : "threat-data: recovered last-known-good bundle");
    if (repairStorage) {
        (void)restore(*previous.bundle(), previous.location(), current.location(), publicKeyBase64, fileSystem);
    }
    return &previous;
}

// The highest version among the candidates that verify: the highest signed manifest first, so
// the usual case verifies one bundle (and one the choice above has verified already).
std::optional<std::uint64_t> highestVerified(Candidate& a, Candidate& b) {
    Candidate* order[2] = {&a, &b};
    const auto before = [](Candidate* x, Candidate* y) {
        if (!y->signedManifest()) return x->signedManifest();
        if (!x->signedManifest()) return false;
        if (x->version() != y->version()) return x->version() > y->version();
        return x->checked() && !y->checked();
    };
    if (before(order[1], order[0])) std::swap(order[0], order[1]);
    for (Candidate* candidate : order) {
        if (candidate->signedManifest() && candidate->verified()) return candidate->version();
    }
    return std::nullopt;
}

}  // namespace

ThreatLists load(const fs::path& installed, const std::optional<fs::path>& seed, std::string_view publicKeyBase64,
                 bool repairStorage, FileSystem& fileSystem) {
    if (repairStorage) removeStagingLeftovers(installed, fileSystem);
    Candidate current(installed, publicKeyBase64);
    Candidate previous(lastKnownGoodDirectory(installed), publicKeyBase64);
    Candidate* chosen = chooseInstalled(current, previous, publicKeyBase64, repairStorage, fileSystem);
    // A repair only ever puts a copy of the last-known-good bundle in place, so the highest
    // installed version is the same before and after it.
    const auto version = highestVerified(current, previous);
    if (seed) {
        Candidate bundled(*seed, publicKeyBase64);
        // A seed older than the installed data is passed over without reading its lists.
        if (bundled.signedManifest() && (!version || bundled.version() >= *version) && bundled.verified()) {
            if (version && *version < bundled.version()) {
                Log::info("threat-data: bundled baseline supersedes older installed data");
            }
            return bundled.bundle()->lists();
        }
    }
    if (chosen != nullptr) return chosen->bundle()->lists();
    Log::info("threat-data: no verified installed bundle and no usable seed");
    return ThreatLists::empty();
}

std::optional<ThreatLists> loadInstalled(const fs::path& directory, std::string_view publicKeyBase64,
                                         bool repairStorage, FileSystem& fileSystem) {
    Candidate current(directory, publicKeyBase64);
    Candidate previous(lastKnownGoodDirectory(directory), publicKeyBase64);
    Candidate* chosen = chooseInstalled(current, previous, publicKeyBase64, repairStorage, fileSystem);
    if (chosen == nullptr) return std::nullopt;
    return chosen->bundle()->lists();
}

std::optional<std::uint64_t> currentInstalledVersion(const fs::path& directory, std::string_view publicKeyBase64) {
    Candidate current(directory, publicKeyBase64);
    Candidate previous(lastKnownGoodDirectory(directory), publicKeyBase64);
    return highestVerified(current, previous);
}

}  // namespace gw::ThreatData
