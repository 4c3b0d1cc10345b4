#include "services/scanner/ScannerRuntime.h"

#include "services/common/ServiceLog.h"

namespace gw::scanner {

std::filesystem::path ScannerRuntime::storeFile(const ScannerConfiguration& configuration) {
    return configuration.stateFolder / "scanner.sqlite";
}

VisitSettings ScannerRuntime::visitSettings(const ScannerConfiguration& configuration) {
    VisitSettings settings;
    settings.browser.workFolder = configuration.stateFolder / "visits";
    settings.browser.visitTimeout = configuration.visitTimeLimit;
    settings.browser.testTrustedKeySHA256 = configuration.testTrustedKeySHA256;
    settings.allowLoopbackTargets = configuration.allowLoopbackTargets;
    settings.dnsServers = configuration.dnsServers;
    return settings;
}

ScannerRuntime::ScannerRuntime(const ScannerConfiguration& configuration, JobManager::Seal seal, JobManager::Clock clock)
    : visit_(visitSettings(configuration)) {
    std::error_code error;
    std::filesystem::create_directories(configuration.stateFolder, error);
    std::filesystem::permissions(configuration.stateFolder, std::filesystem::perms::owner_all, error);
    BrowserCell::removeStaleProfiles(visit_.browser.workFolder);
    const auto store = configuration.store.value_or(services::StoreConfiguration::sqlite(storeFile(configuration)));
    database_ = store.open();
    const bool embedded = !store.postgresql;
    // An erased job leaves no bytes in the file: freed pages are overwritten, and the log of
    // recent changes is folded in and emptied after each erasure.
    if (embedded)
        database_->execute("PRAGMA secure_delete = ON");
    store_ = std::make_unique<JobStore>(*database_);
    JobLimits limits;
    limits.poolSize = configuration.poolSize;
    limits.queueSize = configuration.queueSize;
    limits.sharedStore = !embedded;
    limits.visitTimeLimit = configuration.visitTimeLimit;
    const VisitSettings& settings = visit_;
    const auto visitClock = clock;
    jobs_ = std::make_unique<JobManager>(
        *store_,
        [&settings, visitClock](const JobRecord& job, const std::atomic<bool>& cancel) {
            return runVisit(job.targetURL, settings, cancel, visitClock);
        },
        std::move(seal), limits, std::move(clock));
    if (embedded) {
        jobs_->onErased([database = database_.get()] {
            try {
                database->query("PRAGMA wal_checkpoint(TRUNCATE)");
            } catch (const services::DatabaseError&) {
                // A reader held the log: the next erasure folds it in.
            }
        });
    }
    jobs_->start();
    services::ServiceLog::line("scanner: visits isolated by " + BrowserCell::isolation() + (configuration.allowLoopbackTargets
                                                                                               ? "; loopback targets allowed (tests only)"
                                                                                               : ""));
}

ScannerRuntime::~ScannerRuntime() { jobs_->stop(); }

}  // namespace gw::scanner
