#include "services/scanner/ScannerRuntime.h"

#include "services/common/ServiceLog.h"

namespace gw::scanner {

std::filesystem::path ScannerRuntime::storeFile(const ScannerConfiguration& configuration) {
    return configuration.stateFolder / "scanner.sqlite";
}

ScannerRuntime::ScannerRuntime(const ScannerConfiguration& configuration, JobManager::Seal seal, JobManager::Clock clock) {
    std::error_code error;
    std::filesystem::create_directories(configuration.stateFolder, error);
    std::filesystem::permissions(configuration.stateFolder, std::filesystem::perms::owner_all, error);
    visit_.browser.workFolder = configuration.stateFolder / "visits";
    visit_.browser.visitTimeout = configuration.visitTimeLimit;
    visit_.allowLoopbackTargets = configuration.allowLoopbackTargets;
    visit_.dnsServers = configuration.dnsServers;
    BrowserCell::removeStaleProfiles(visit_.browser.workFolder);
    database_ = std::make_unique<services::SQLiteDatabase>(storeFile(configuration));
    store_ = std::make_unique<JobStore>(*database_);
    JobLimits limits;
    limits.poolSize = configuration.poolSize;
    limits.queueSize = configuration.queueSize;
    const VisitSettings& settings = visit_;
    const auto visitClock = clock;
    jobs_ = std::make_unique<JobManager>(
        *store_,
        [&settings, visitClock](const JobRecord& job, const std::atomic<bool>& cancel) {
            return runVisit(job.targetURL, settings, cancel, visitClock);
        },
        std::move(seal), limits, std::move(clock));
    jobs_->start();
    services::ServiceLog::line("scanner: visits isolated by " + BrowserCell::isolation() + (configuration.allowLoopbackTargets
                                                                                               ? "; loopback targets allowed (tests only)"
                                                                                               : ""));
}

ScannerRuntime::~ScannerRuntime() { jobs_->stop(); }

}  // namespace gw::scanner
