/*
 * Puts a scanner together and takes it down again. The constructor turns the configuration into
 * visit settings, prepares the state folder, probes the isolation, opens the store and builds the
 * job manager on top, whose visits call runVisit. start() sets the jobs going and the destructor
 * stops them.
 */
#include "services/scanner/ScannerRuntime.h"

#include "services/scanner/ScannerText.h"

#include <fstream>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckRequestProof.h"
#include "services/common/ConfigurationFile.h"
#include "services/common/ServiceLog.h"

namespace gw::scanner {

std::filesystem::path ScannerRuntime::storeFile(const ScannerConfiguration& configuration) {
    return configuration.stateFolder / "scanner.sqlite";
}

// This scanner's name among those sharing a store, kept in its state folder so that it is the
// same after a restart.
std::string ScannerRuntime::instanceOf(const std::filesystem::path& stateFolder) {
    const std::filesystem::path file = stateFolder / "instance";
    std::string name;
    // A missing file leaves the name empty, so a new one is made below. Reading with >> also drops
    // the line end that was written after the name.
    std::ifstream(file) >> name;
    if (name.size() == 22 && FlightCheckBase64URL::decode(name))
        return name;
    const auto random = randomText(16);
    if (!random)
        throw services::ConfigurationError("no random bytes for this scanner's name");
    name = *random;
    // Written beside the old file and then renamed over it, so that the name is replaced in one
    // step and not rewritten in place.
    const std::filesystem::path next = stateFolder / "instance.next";
    std::ofstream(next, std::ios::trunc) << name << "\n";
    std::error_code error;
    std::filesystem::rename(next, file, error);
    if (error)
        throw services::ConfigurationError("the state folder cannot be written");
    return name;
}

VisitSettings ScannerRuntime::visitSettings(const ScannerConfiguration& configuration) {
    VisitSettings settings;
    settings.browser.workFolder = configuration.stateFolder / "visits";
    settings.browser.visitTimeout = configuration.visitTimeLimit;
    settings.browser.testTrustedKeySHA256 = configuration.testTrustedKeySHA256;
    if (configuration.testSettleTime)
        settings.browser.settleTime = *configuration.testSettleTime;
    if (!configuration.testBubblewrapPath.empty())
        settings.browser.bwrapPath = configuration.testBubblewrapPath;
    settings.allowLoopbackTargets = configuration.allowLoopbackTargets;
    settings.dnsServers = configuration.dnsServers;
    // readBrandNames throws for a bad list. The constructor calls this function first, so such a
    // list stops the start before the store is opened.
    if (!configuration.brandList.empty())
        settings.brands = readBrandNames(configuration.brandList);
    return settings;
}

ScannerRuntime::ScannerRuntime(const ScannerConfiguration& configuration, JobManager::Seal seal, JobManager::Clock clock)
    : visit_(visitSettings(configuration)) {
    std::error_code error;
    // The folder has to exist before the store file and the instance name are put in it. Errors
    // are not thrown here, as both calls report through the error code.
    std::filesystem::create_directories(configuration.stateFolder, error);
    std::filesystem::permissions(configuration.stateFolder, std::filesystem::perms::owner_all, error);
    BrowserCell::removeStaleProfiles(visit_.browser.workFolder);
    isolation_ = BrowserCell(visit_.browser).probeIsolation();
    const auto store = configuration.store.value_or(services::StoreConfiguration::sqlite(storeFile(configuration)));
    database_ = store.open();
    const bool embedded = !store.postgresql;
    // An erased job leaves no bytes in the file: freed pages are overwritten, and the log of
    // recent changes is folded in and emptied after each erasure.
    if (embedded)
        database_->execute("PRAGMA secure_delete = ON");
    store_ = std::make_unique<JobStore>(*database_);
    JobLimits limits;
    limits.instance = instanceOf(configuration.stateFolder);
    // Without its isolation this scanner takes no visit, not even one queued by another scanner
    // sharing its store.
    limits.poolSize = isolation_.available ? configuration.poolSize : 0;
    limits.queueSize = configuration.queueSize;
    // Refers to the member visit_, not to a local copy, so the reference the visit function
    // captures stays valid for as long as the runtime lives.
    const VisitSettings& settings = visit_;
    // A copy of its own for the visits, because clock is moved into the job manager in the same
    // call that builds the function below.
    const auto visitClock = clock;
    jobs_ = std::make_unique<JobManager>(
        *store_,
        [&settings, visitClock](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress& progress) {
            return runVisit(job.targetURL, settings, cancel, visitClock, progress);
        },
        std::move(seal), limits, std::move(clock));
    if (embedded) {
        // The plain pointer is enough: jobs_ is declared after database_ and so is destroyed
        // before it.
        jobs_->onErased([database = database_.get()] {
            try {
                database->query("PRAGMA wal_checkpoint(TRUNCATE)");
            } catch (const services::DatabaseError&) {
                // A reader held the log: the next erasure folds it in.
            }
        });
    }
    allowLoopbackTargets_ = configuration.allowLoopbackTargets;
}

void ScannerRuntime::start() {
    // Called without isolation as well: the pool size is 0 then, but unfinished jobs still have to
    // be ended.
    jobs_->start();
    if (isolation_.available)
        services::ServiceLog::line("scanner: visits isolated by bubblewrap (the browser in a network namespace of its own, "
                                   "reaching only its broker; Chromium's own sandbox on)" +
                                   std::string(allowLoopbackTargets_ ? "; loopback targets allowed (tests only)" : ""));
    else
        services::ServiceLog::line("scanner: visits refused, they cannot be isolated here: " + isolation_.problem);
}

// Stops the jobs while the settings, the store and the database they use still exist; the members
// are destroyed only after this body.
ScannerRuntime::~ScannerRuntime() { jobs_->stop(); }

}  // namespace gw::scanner
