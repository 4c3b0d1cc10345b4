#include "services/site/ThreatDataShelf.h"

#include "services/common/ServiceLog.h"

namespace gw::services::site {

ThreatDataShelf::ThreatDataShelf(std::filesystem::path bundle, std::string publicKeyBase64,
                                 std::chrono::milliseconds recheck)
    : bundle_(std::move(bundle)), publicKey_(std::move(publicKeyBase64)), recheck_(recheck) {}

std::shared_ptr<const ThreatDataShelf::Published> ThreatDataShelf::current() {
    const auto now = std::chrono::steady_clock::now();
    auto published = published_.load();
    const auto sinceLook = std::chrono::steady_clock::duration(now.time_since_epoch().count() - lastLook_.load());
    if (published && recheck_.count() > 0 && sinceLook < recheck_) return published;
    std::unique_lock lock(lookMutex_, std::defer_lock);
    // While another thread looks, the bundle in service is the answer; before there is one, wait.
    if (published && !lock.try_lock()) return published;
    if (!lock.owns_lock()) lock.lock();
    return look(now);
}

std::shared_ptr<const ThreatDataShelf::Published> ThreatDataShelf::look(std::chrono::steady_clock::time_point now) {
    auto published = published_.load();
    const auto sinceLook = std::chrono::steady_clock::duration(now.time_since_epoch().count() - lastLook_.load());
    if (published && recheck_.count() > 0 && sinceLook < recheck_) return published;
    lastLook_ = now.time_since_epoch().count();
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(bundle_, error);
    if (error || (published && published->folder == folder) || folder == refusedFolder_) return published;
    auto bundle = ThreatData::verifiedInstalledBundle(folder, publicKey_);
    auto signatureFile = ThreatData::readRegularFile(folder / ThreatData::signatureFileName,
                                                     ThreatData::maximumSignatureFileBytes);
    if (!bundle || !signatureFile) {
        refusedFolder_ = folder;
        ServiceLog::line("threat-data: the published bundle did not verify; the previous one stays in service");
        return published;
    }
    published = std::make_shared<const Published>(Published{folder, std::move(*signatureFile), std::move(*bundle)});
    published_ = published;
    ServiceLog::line("threat-data: serving version " + published->bundle.manifest().versionString);
    return published;
}

std::optional<std::string> ThreatDataShelf::file(std::string_view name) {
    const auto published = current();
    if (!published) return std::nullopt;
    if (name == ThreatData::manifestFileName) return published->bundle.manifestData();
    if (name == ThreatData::signatureFileName) return published->signatureFile;
    const auto& data = published->bundle.data();
    const auto found = data.find(name);
    if (found == data.end()) return std::nullopt;
    return found->second;
}

bool ThreatDataShelf::isListed(std::string_view registrableDomain) {
    const auto published = current();
    return published && published->bundle.lists().badDomains().contains(registrableDomain);
}

}  // namespace gw::services::site
