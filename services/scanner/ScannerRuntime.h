// What a running scanner holds besides its HTTP face: the store (in its state folder, or one that
// several scanners share), the jobs and their visit pool, the visits set up from the
// configuration. Making it opens the store, clears the browser profiles a killed scanner left
// in the state folder, and makes sure that visits can have their isolation here
// (BrowserCell::probeIsolation), keeping the answer; no job is touched until start(), which ends
// the unfinished jobs a killed scanner left (see JobManager), starts the pool (none when the
// visits cannot be isolated) and logs the isolation. A scanner that refuses to start, for
// whatever reason, therefore changes no job, also on a store others share.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "services/common/Database.h"
#include "services/scanner/JobManager.h"
#include "services/scanner/ScannerConfiguration.h"

namespace gw::scanner {

class ScannerRuntime {
public:
    ScannerRuntime(const ScannerConfiguration& configuration, JobManager::Seal seal, JobManager::Clock clock);
    ~ScannerRuntime();

    // Ends what a killed scanner left and starts visiting.
    void start();

    JobManager& jobs() { return *jobs_; }
    JobStore& store() { return *store_; }
    services::Database& database() { return *database_; }
    const VisitSettings& visitSettings() const { return visit_; }
    // Whether this scanner's visits can run isolated; when not, it visits nothing.
    const BrowserCell::Isolation& isolation() const { return isolation_; }
    // The visits' settings as the configuration gives them.
    static VisitSettings visitSettings(const ScannerConfiguration& configuration);
    // This scanner's name among those sharing its store, kept in the state folder.
    static std::string instanceOf(const std::filesystem::path& stateFolder);
    // The store's file, in the state folder.
    static std::filesystem::path storeFile(const ScannerConfiguration& configuration);

private:
    bool allowLoopbackTargets_ = false;
    VisitSettings visit_;
    BrowserCell::Isolation isolation_;
    std::unique_ptr<services::Database> database_;
    std::unique_ptr<JobStore> store_;
    std::unique_ptr<JobManager> jobs_;
};

}  // namespace gw::scanner
