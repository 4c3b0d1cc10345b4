// glintwatch-scanner as a service: built from its configuration, it reads the report signing key,
// takes its pins from the browser it runs (refusing to start when the configuration pins others),
// checks its TLS files and that its listen address is free, and only then opens the job store;
// start() checks the store, binds, then ends what a killed scanner left and starts the visit pool.
// It serves the operations on jobs (JobOperations) and GET /healthz: the store's health
// (StoreHealth) and the isolation the visits run under.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/common/HttpService.h"
#include "services/common/StoreHealth.h"
#include "services/scanner/JobOperations.h"
#include "services/scanner/ScannerRequests.h"
#include "services/scanner/JobSealer.h"
#include "services/scanner/ScannerConfiguration.h"
#include "services/scanner/ScannerPins.h"
#include "services/scanner/ScannerRuntime.h"

namespace gw::scanner {

class Scanner {
public:
    struct Options {
        JobManager::Clock clock = [] { return std::chrono::system_clock::now(); };
        // Tests ask for any free port.
        std::optional<int> portOverride;
    };

    // Throws services::ConfigurationError or services::DatabaseError, naming what is wrong; no job
    // is touched until start().
    explicit Scanner(ScannerConfiguration configuration);
    Scanner(ScannerConfiguration configuration, Options options);
    ~Scanner();

    int start();
    void stop();
    void wait();

    int port() const { return http_->port(); }
    std::string baseURL() const { return http_->baseURL(); }
    const ScannerPins& pins() const { return pins_; }
    JobManager& jobs() { return runtime_->jobs(); }

    // The pins of a scanner with this configuration (the browser it would run, its launch profile).
    static std::optional<ScannerPins> pinsOf(const ScannerConfiguration& configuration);

private:
    ScannerConfiguration configuration_;
    Options options_;
    ScannerPins pins_;
    std::unique_ptr<ScannerRuntime> runtime_;
    std::unique_ptr<JobOperations> operations_;
    std::unique_ptr<services::StoreHealth> health_;
    std::unique_ptr<services::HttpService> http_;
};

}  // namespace gw::scanner
