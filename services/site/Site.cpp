#include "services/site/Site.h"

#include "services/common/ServiceLog.h"
#include "services/site/SiteRequests.h"
#include "threatdata/ThreatData.h"

namespace gw::services::site {

namespace {

std::optional<FlightCheckCrypto::Ed25519PrivateKey> readGrantKey(const SiteConfiguration& configuration) {
    const SecretText pem = KeyFile::read(configuration.grantKeyFile, "grant_key.file");
    auto key = FlightCheckCrypto::Ed25519PrivateKey::fromPEM(pem.text());
    if (!key) {
        throw ConfigurationError("grant_key.file: the key file " + configuration.grantKeyFile.string() +
                                 " does not hold an Ed25519 private key");
    }
    return key;
}

RDAPBootstrap readBootstrap(const SiteConfiguration& configuration) {
    try {
        return RDAPBootstrap::read(configuration.rdapBootstrap);
    } catch (const ConfigurationError& error) {
        throw ConfigurationError(std::string("rdap.bootstrap: ") + error.what());
    }
}

std::string statusCode(int status) {
    switch (status) {
    case 400: return "bad_request";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 408: return "request_timeout";
    case 411: return "length_required";
    case 413: return "body_too_large";
    case 503: return "service_unavailable";
    default: return status >= 500 ? "internal_error" : "bad_request";
    }
}

}  // namespace

const std::string& Site::productPage() {
    static const std::string page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Glintwatch</title>
<style>body{font:16px/1.5 system-ui,sans-serif;max-width:40em;margin:3em auto;padding:0 1em;color:#222}h1{font-size:1.6em}</style>
</head>
<body>
<h1>Glintwatch</h1>
<p>Glintwatch looks at web links before they open. It is your default browser: every link you click in another
application is checked on your computer first, then handed to the browser you chose, or held for your review.</p>
<p>The checks run locally. Cloud Check and Flight Check run only when you ask for them; Cloud Check sends only the
public registrable domain of a link, and Flight Check reports come back signed and encrypted to your computer.</p>
<p>This server also publishes the signed threat data the app installs, and receives the problem reports you choose
to send.</p>
</body>
</html>
)";
    return page;
}

Site::Site(SiteConfiguration configuration) : Site(std::move(configuration), Options{}) {}

Site::Site(SiteConfiguration configuration, Options options)
    : configuration_(std::move(configuration)), options_(std::move(options)) {
    // Everything the configuration names is read and checked before the store is opened: a site
    // that refuses to start leaves its store as it was.
    auto grantKey = readGrantKey(configuration_);
    configuration_.checkFiles();
    RDAPBootstrap bootstrap = readBootstrap(configuration_);
    HttpService::Settings settings;
    settings.host = configuration_.host;
    settings.port = options_.portOverride.value_or(configuration_.port);
    if (configuration_.tls) settings.tls = HttpService::TLS{configuration_.tls->certificate, configuration_.tls->key};
    if (configuration_.reverseProxy) {
        settings.callerHeader = configuration_.reverseProxy->clientAddressHeader;
        settings.proxyAddresses = configuration_.reverseProxy->addresses;
    }
    settings.workers = static_cast<std::size_t>(configuration_.workers);
    settings.connectionLimit = static_cast<std::size_t>(configuration_.connectionLimit);
    settings.connectionsPerCaller = static_cast<std::size_t>(configuration_.connectionsPerCaller);
    settings.turnDeadline = options_.turnDeadline;
    http_ = std::make_unique<HttpService>(settings);

    database_ = configuration_.store.open();
    store_ = std::make_unique<SiteStore>(*database_);
    health_ = std::make_unique<StoreHealth>(*database_);
    RDAPLookup::Settings rdap;
    rdap.timeout = std::chrono::seconds(configuration_.rdapTimeoutSeconds);
    rdap.caFile = configuration_.rdapCAFile;
    RDAPServers::Limits limits;
    limits.lookupsPerServer = static_cast<std::size_t>(configuration_.rdapLookupsPerServer);
    limits.queuedPerServer = static_cast<std::size_t>(configuration_.rdapQueuedPerServer);
    limits.turnDeadline = options_.turnDeadline;
    limits.holdDown = std::chrono::seconds(configuration_.rdapHoldDownSeconds);
    rdap_ = std::make_unique<RDAPServers>(RDAPLookup(std::move(bootstrap), rdap), limits);
    threatData_ = std::make_unique<ThreatDataShelf>(configuration_.threatDataBundle, configuration_.threatDataPublicKey,
                                                    options_.threatDataRecheck);
    if (!threatData_->current()) ServiceLog::line("threat-data: no verified bundle is published yet");
    cloudCheck_ = std::make_unique<CloudCheckAnswers>(*store_, *rdap_, *threatData_,
                                                      configuration_.allowances.cloudChecksPerDay, options_.clock);
    flightCheck_ = std::make_unique<FlightCheckGrants>(*store_, configuration_, std::move(grantKey), options_.clock);
    reports_ = std::make_unique<ProblemReportInbox>(*store_, reportLimits(configuration_), options_.clock);

    auto& http = *http_;
    http.setErrorBody([](int status) {
        return HttpAnswer::json(status, errorBody({status, statusCode(status), "The request was not served."}));
    });
    http.setHealth([this] { return health_->answer(); });
    // Which work runs where (HttpService):
    //   - on the lanes, at once: what is answered from memory (a Cloud Check whose domain's age and
    //     caller's allowance are both held, the threat-data files, the product page);
    //   - on the store pool: a cached Cloud Check whose caller's allowance needs the store;
    //   - on the waiting pool: problem reports, Flight Check availability, grants and
    //     reconciliation, a Cloud Check's look at the store's cache, and the verifying of a newly
    //     published threat-data bundle: work that waits on our store and our processors alone;
    //   - on no thread: a Cloud Check of a domain no cache row dates waits for RDAP on the
    //     lookups' event loop (RDAPServers), answered later, and its age goes to the store on the
    //     store pool.
    // An RDAP server that answers slowly, or never, then holds only its own bounds of lookups, and
    // one whose lookup timed out is held down a while, so the lookups of other servers' TLDs and
    // every other route are served whatever its lookups do.
    http.post(
        "/api/v1/cloudcheck", CloudCheckAnswers::bodyLimit,
        [this](const HttpRequest& request) { return cloudCheck_->reply(request); },
        HttpService::Runs::atOnce);
    http.post("/api/v1/deep-inspection/availability", FlightCheckGrants::bodyLimit,
              [this](const HttpRequest& request) { return flightCheck_->availability(request); });
    http.post("/api/v1/deep-inspection/grant", FlightCheckGrants::bodyLimit,
              [this](const HttpRequest& request) { return flightCheck_->grant(request); });
    http.post("/api/v1/deep-inspection/reconcile", FlightCheckGrants::reconcileBodyLimit,
              [this](const HttpRequest& request) { return flightCheck_->reconcile(request); });
    http.post("/api/v1/report", ProblemReportInbox::bodyLimit,
              [this](const HttpRequest& request) { return reports_->receive(request); });
    // A file of the bundle in service is answered at once; after a swap of the link, the new
    // bundle is verified on the pool for the work that waits, never on a lane.
    for (const std::string& name : ThreatData::installedFileNames()) {
        const auto answer = [this, name] {
            const auto bytes = threatData_->file(name);
            if (!bytes) return HttpAnswer::json(404, errorBody({404, "not_found", "No threat data is published."}));
            return HttpAnswer::shared(200, "application/octet-stream", bytes, {{"Cache-Control", "no-cache"}});
        };
        http.get(
            "/threat-data/" + name,
            [this, answer](const HttpRequest&) -> HttpReply {
                if (!threatData_->swapPending()) return answer();
                return HttpReply::waiting([this, answer](const HttpRequest&) {
                    threatData_->current();
                    return answer();
                });
            },
            HttpService::Runs::atOnce);
    }
    for (const char* path : {"/", "/support", "/contact", "/how-it-works", "/privacy-notice", "/terms", "/changelog"}) {
        http.get(
            path,
            [](const HttpRequest&) {
                return HttpAnswer{200,
                                  "text/html; charset=utf-8",
                                  productPage(),
                                  {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                                   {"X-Content-Type-Options", "nosniff"}}};
            },
            HttpService::Runs::atOnce);
    }
}

Site::~Site() { stop(); }

ProblemReportInbox::Limits Site::reportLimits(const SiteConfiguration& configuration) {
    return {configuration.allowances.reportsPerHour, configuration.reports.retentionDays, configuration.reports.totalBytes};
}

int Site::start() {
    const std::int64_t now = options_.clock().time_since_epoch().count();
    store_->sweep(now);
    reports_->forgetExpired(now);
    health_->check();
    const int port = http_->start();
    sweeper_ = std::thread([this] {
        std::unique_lock lock(sweepMutex_);
        while (!sweepWake_.wait_for(lock, std::chrono::minutes(10), [this] { return stopping_; })) {
            try {
                const std::int64_t now = options_.clock().time_since_epoch().count();
                cloudCheck_->forgetExpired(now);
                store_->sweep(now);
                reports_->forgetExpired(now);
            } catch (const DatabaseError&) {
                ServiceLog::line("store: the sweep failed; it runs again later");
            }
        }
    });
    ServiceLog::line("listening on " + configuration_.host + ":" + std::to_string(port) +
                     (configuration_.tls ? " (TLS)" : " (plain HTTP behind " + configuration_.reverseProxy->name + ")"));
    return port;
}

void Site::stop() {
    // One stop at a time, and a second waits for the first to finish: the signal's thread may be
    // stopping the site while the main thread, woken by wait(), destroys it.
    std::lock_guard stopLock(stopMutex_);
    if (stopped_) return;
    {
        std::lock_guard lock(sweepMutex_);
        stopping_ = true;
    }
    sweepWake_.notify_all();
    if (http_) http_->stop();
    // The lookups still waiting (past the service's stop deadline) are answered unavailable, and
    // their answers reach nobody; none holds a connection once this returns.
    if (rdap_) rdap_->stop();
    if (sweeper_.joinable()) sweeper_.join();
    // Work may still run on the pools (the service's stop does not wait for it past its bound):
    // the give-back first closes the allowances, so that none of it reserves or hands out a use
    // after them, and ends within its own bound (AllowanceLeases::giveBackLimit).
    try {
        if (cloudCheck_) cloudCheck_->returnUnusedAllowances();
    } catch (const DatabaseError&) {
        ServiceLog::line("store: unused allowance could not be given back; it stays counted for the day");
    }
    stopped_ = true;
    stoppedChanged_.notify_all();
}

void Site::wait() {
    std::unique_lock lock(stopMutex_);
    stoppedChanged_.wait(lock, [this] { return stopped_; });
}

}  // namespace gw::services::site
