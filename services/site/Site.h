// glintwatch-site: the application's server. Built from its configuration, it reads the grant key,
// the TLS files and the RDAP bootstrap file (refusing to start, its store untouched, when any of
// them is wrong), opens the store, follows the published threat data, and serves:
//   POST /api/v1/cloudcheck                         Cloud Check
//   POST /api/v1/deep-inspection/availability       Flight Check availability
//   POST /api/v1/deep-inspection/grant              grants
//   POST /api/v1/deep-inspection/reconcile          receipts of the scanner
//   POST /api/v1/report                             problem reports
//   GET  /threat-data/<file>                        the signed threat-data bundle
//   GET  /, /support, /contact, ...                 the plain product page
//   GET  /healthz                                   the store's health (StoreHealth)
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "services/common/Database.h"
#include "services/common/HttpService.h"
#include "services/common/StoreHealth.h"
#include "services/site/CloudCheckAnswers.h"
#include "services/site/FlightCheckGrants.h"
#include "services/site/ProblemReportInbox.h"
#include "services/site/SiteClock.h"
#include "services/site/SiteConfiguration.h"

namespace gw::services::site {

class Site {
public:
    struct Options {
        SiteClock clock = systemClock();
        // How often a swapped threat-data link is noticed.
        std::chrono::milliseconds threatDataRecheck = std::chrono::seconds(1);
        // 0: the configured port (tests ask for any free one).
        std::optional<int> portOverride;
        // The longest a request waits for its turn on a pool, or an RDAP lookup for its turn at its
        // server, before it is answered 503.
        std::chrono::milliseconds turnDeadline = HttpService::Settings{}.turnDeadline;
    };

    // Throws ConfigurationError or DatabaseError, naming what is wrong.
    explicit Site(SiteConfiguration configuration);
    Site(SiteConfiguration configuration, Options options);
    ~Site();

    int start();
    // Graceful and idempotent; a second call waits for the first to finish. After the service's
    // own stop, the unused Cloud Check allowance is given back within its own bound
    // (AllowanceLeases::giveBackLimit).
    void stop();
    // Blocks until stop() has finished.
    void wait();

    int port() const { return http_->port(); }
    std::string baseURL() const { return http_->baseURL(); }
    SiteStore& store() { return *store_; }

    // The plain product page.
    static const std::string& productPage();
    // The bounds of problem reports the configuration sets.
    static ProblemReportInbox::Limits reportLimits(const SiteConfiguration& configuration);

private:
    SiteConfiguration configuration_;
    Options options_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<SiteStore> store_;
    std::unique_ptr<StoreHealth> health_;
    std::unique_ptr<RDAPServers> rdap_;
    std::unique_ptr<ThreatDataShelf> threatData_;
    std::unique_ptr<CloudCheckAnswers> cloudCheck_;
    std::unique_ptr<FlightCheckGrants> flightCheck_;
    std::unique_ptr<ProblemReportInbox> reports_;
    std::unique_ptr<HttpService> http_;

    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    bool stopping_ = false;
    std::thread sweeper_;

    std::mutex stopMutex_;
    std::condition_variable stoppedChanged_;
    bool stopped_ = false;
};

}  // namespace gw::services::site
