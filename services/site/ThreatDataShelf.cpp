/*
 * Follows a link to a bundle folder, verifies the folder it names and hands out its files from
 * memory. current() goes through seen(true), which may run look() and so replace the bundle;
 * file() and isListed() go through seen(false) and read what is already there. swapPending() only
 * raises a flag that the next seen(true) acts on. published_ and refusedFolder_ are guarded by
 * publishedMutex_, and generation_ tells a thread that its own reference is out of date. Where
 * both mutexes are held, lookMutex_ is taken first.
 */
#include "services/site/ThreatDataShelf.h"

#include "services/common/ServiceLog.h"

namespace gw::services::site {

namespace {

// Serials start at 1, so a fresh ThreadReference with serial 0 matches no shelf and its first use
// loads the bundle.
std::atomic<std::uint64_t> nextShelfSerial{1};

struct ThreadReference {
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const ThreatDataShelf::Published> published;
};

}  // namespace

ThreatDataShelf::ThreatDataShelf(std::filesystem::path bundle, std::string publicKeyBase64,
                                 std::chrono::milliseconds recheck)
    : bundle_(std::move(bundle)),
      publicKey_(std::move(publicKeyBase64)),
      recheck_(recheck),
      serial_(nextShelfSerial.fetch_add(1)) {}

std::shared_ptr<const ThreatDataShelf::Published> ThreatDataShelf::current() { return seen(true); }

bool ThreatDataShelf::swapPending() {
    if (swapPending_.load()) return true;
    const auto now = std::chrono::steady_clock::now();
    const auto sinceGlance = std::chrono::steady_clock::duration(now.time_since_epoch().count() - lastGlance_.load());
    if (recheck_.count() > 0 && sinceGlance < recheck_) return false;
    lastGlance_ = now.time_since_epoch().count();
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(bundle_, error);
    if (error) return false;
    std::lock_guard lock(publishedMutex_);
    if ((published_ && published_->folder == folder) || folder == refusedFolder_) return false;
    swapPending_ = true;
    return true;
}

const std::shared_ptr<const ThreatDataShelf::Published>& ThreatDataShelf::seen(bool mayLook) {
    const auto now = std::chrono::steady_clock::now();
    const auto sinceLook = std::chrono::steady_clock::duration(now.time_since_epoch().count() - lastLook_.load());
    if (mayLook && (generation_.load() == 0 || recheck_.count() <= 0 || sinceLook >= recheck_ || swapPending_.load())) {
        // While another thread looks, the bundle in service is the answer; before there is one, wait.
        std::unique_lock lock(lookMutex_, std::defer_lock);
        if (generation_.load() == 0) lock.lock();
        else (void)lock.try_lock();
        if (lock.owns_lock()) look(now);
    }
    thread_local ThreadReference reference;
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (reference.serial != serial_ || reference.generation != generation) {
        std::lock_guard lock(publishedMutex_);
        reference.serial = serial_;
        // look() replaces published_ first and raises the counter after. A reload in between pairs
        // the new bundle with the old number, which costs one more reload; the other order could
        // leave a thread on the old bundle with the new number.
        reference.generation = generation_.load();
        reference.published = published_;
    }
    // The result refers to this thread's own slot, which a later call on the thread may replace;
    // current() returns a copy that outlasts that.
    return reference.published;
}

void ThreatDataShelf::look(std::chrono::steady_clock::time_point now) {
    std::shared_ptr<const Published> published;
    {
        std::lock_guard lock(publishedMutex_);
        published = published_;
    }
    // Another thread may have looked while this one waited.
    const auto sinceLook = std::chrono::steady_clock::duration(now.time_since_epoch().count() - lastLook_.load());
    // now was taken before the wait for lookMutex_, so a look made meanwhile can make sinceLook
    // negative, which also counts as recent. While there is no bundle the recheck time does not
    // hold a look back.
    if (published && recheck_.count() > 0 && sinceLook < recheck_ && !swapPending_.load()) return;
    lastLook_ = now.time_since_epoch().count();
    // Whatever the lanes saw named so far is looked at now.
    swapPending_ = false;
    std::error_code error;
    // The flag is cleared before the link is resolved, so a swap that a lane sees after this point
    // raises it again and gets its own look.
    const std::filesystem::path folder = std::filesystem::canonical(bundle_, error);
    std::filesystem::path refused;
    {
        std::lock_guard lock(publishedMutex_);
        refused = refusedFolder_;
    }
    // Folders are compared by resolved path, so files changed in place under the same path are not
    // read again; a new bundle needs a new folder.
    if (error || (published && published->folder == folder) || folder == refused) return;
    // Both reads use the resolved folder and not the link, so a swap between them cannot pair one
    // bundle's files with another's signature.
    auto bundle = ThreatData::verifiedInstalledBundle(folder, publicKey_);
    auto signatureFile = ThreatData::readRegularFile(folder / ThreatData::signatureFileName,
                                                     ThreatData::maximumSignatureFileBytes);
    if (!bundle || !signatureFile) {
        {
            std::lock_guard lock(publishedMutex_);
            refusedFolder_ = folder;
        }
        ServiceLog::line("threat-data: the published bundle did not verify; the previous one stays in service");
        return;
    }
    published = std::make_shared<const Published>(Published{folder, std::move(*signatureFile), std::move(*bundle)});
    {
        std::lock_guard lock(publishedMutex_);
        published_ = published;
    }
    generation_.fetch_add(1, std::memory_order_release);
    ServiceLog::line("threat-data: serving version " + published->bundle.manifest().versionString);
}

std::shared_ptr<const std::string> ThreatDataShelf::file(std::string_view name) {
    const auto& published = seen(false);
    if (!published) return nullptr;
    // Each answer holds the bundle it came from, through the file's bytes.
    if (name == ThreatData::manifestFileName) return {published, &published->bundle.manifestData()};
    if (name == ThreatData::signatureFileName) return {published, &published->signatureFile};
    const auto& data = published->bundle.data();
    const auto found = data.find(name);
    if (found == data.end()) return nullptr;
    return {published, &found->second};
}

bool ThreatDataShelf::isListed(std::string_view registrableDomain) {
    const auto& published = seen(false);
    return published && published->bundle.lists().badDomains().contains(registrableDomain);
}

}  // namespace gw::services::site
