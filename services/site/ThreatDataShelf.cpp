#include "services/site/ThreatDataShelf.h"

#include "services/common/ServiceLog.h"

namespace gw::services::site {

ThreatDataShelf::ThreatDataShelf(std::filesystem::path bundle, std::string publicKeyBase64,
                                 std::chrono::milliseconds recheck)
    : bundle_(std::move(bundle)), publicKey_(std::move(publicKeyBase64)), recheck_(recheck) {}

std::shared_ptr<const ThreatDataShelf::Published> ThreatDataShelf::current() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (published_ && recheck_.count() > 0 && now - lastLook_ < recheck_) return published_;
    lastLook_ = now;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(bundle_, error);
    if (error || (published_ && published_->folder == folder) || folder == refusedFolder_) return published_;
    auto bundle = ThreatData::verifiedInstalledBundle(folder, publicKey_);
    auto signatureFile = ThreatData::readRegularFile(folder / ThreatData::signatureFileName,
                                                     ThreatData::maximumSignatureFileBytes);
    if (!bundle || !signatureFile) {
        refusedFolder_ = folder;
        ServiceLog::line("threat-data: the published bundle did not verify; the previous one stays in service");
        return published_;
    }
    published_ = std::make_shared<const Published>(Published{folder, std::move(*signatureFile), std::move(*bundle)});
    ServiceLog::line("threat-data: serving version " + published_->bundle.manifest().versionString);
    return published_;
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
