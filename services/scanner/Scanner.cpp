#include "services/scanner/Scanner.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "services/common/ConfigurationFile.h"
#include "services/common/ServiceLog.h"
#include "services/common/TLSFiles.h"

namespace gw::scanner {

namespace {

// Whether the listen address could be bound now: tried with a socket of its own, closed at once,
// so that it is known before the store is opened. Any free port (0) always can be. The service's
// own bind, before the jobs start, has the last word.
bool listenAddressIsFree(const std::string& host, int port) {
    if (port == 0)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool free = false;
    for (const addrinfo* address = found; address && !free; address = address->ai_next) {
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        // Connections a stopped service left behind do not count, nor do they when it binds.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        free = bind(fd, address->ai_addr, address->ai_addrlen) == 0;
        close(fd);
    }
    freeaddrinfo(found);
    return free;
}

std::string statusCode(int status) {
    switch (status) {
    case 404: return "not_found";
    case 408: return "request_timeout";
    case 503: return "service_unavailable";
    default: return status >= 500 ? "internal_error" : "invalid_request";
    }
}

// The site's grants name the processor manifest the scanner was deployed with, so a scanner whose
// browser or code has changed since would refuse every grant: it refuses to start instead.
void refuseStalePins(const ScannerConfiguration& configuration, const ScannerPins& pins) {
    const auto& pinned = configuration.processorManifest;
    if (!pinned || (pinned->version == pins.processorManifestVersion && pinned->digest == pins.processorManifestDigest))
        return;
    throw services::ConfigurationError("the browser or the scanner changed since processor_manifest was pinned (browser now " +
                                       pins.browserVersion +
                                       "): glintwatch-scanner --config FILE --print-pins prints the new pins for this "
                                       "configuration, the site's and the deployment file");
}

}  // namespace

std::optional<ScannerPins> Scanner::pinsOf(const ScannerConfiguration& configuration) {
    const VisitSettings settings = ScannerRuntime::visitSettings(configuration);
    return ScannerPins::of(BrowserCell(settings.browser), settings.browser.chromiumPath);
}

Scanner::Scanner(ScannerConfiguration configuration) : Scanner(std::move(configuration), Options{}) {}

Scanner::Scanner(ScannerConfiguration configuration, Options options)
    : configuration_(std::move(configuration)), options_(std::move(options)) {
    // Everything that can be checked is checked before the store is opened: the TLS files, the
    // keys, the browser and its pins, the listen address. A scanner that refuses to start changes
    // no job, also on a store other scanners share.
    if (configuration_.http.tls)
        services::TLSFiles::checkPair(configuration_.http.tls->certificate, "tls.certificate",
                                      configuration_.http.tls->privateKey, "tls.private_key");
    const services::SecretText pem = services::KeyFile::read(configuration_.reportKeyFile, "report_signing_key.file");
    auto key = FlightCheckCrypto::Ed25519PrivateKey::fromPEM(pem.text());
    if (!key)
        throw services::ConfigurationError("report_signing_key.file: the key file " + configuration_.reportKeyFile.string() +
                                           " does not hold an Ed25519 private key");
    const auto signingKey = std::make_shared<const FlightCheckCrypto::Ed25519PrivateKey>(std::move(*key));
    const auto pins = pinsOf(configuration_);
    if (!pins)
        throw services::ConfigurationError("the browser at " + ScannerRuntime::visitSettings(configuration_).browser.chromiumPath +
                                           " cannot be read");
    pins_ = *pins;
    refuseStalePins(configuration_, pins_);
    services::HttpService::Settings settings = configuration_.http;
    if (options_.portOverride)
        settings.port = *options_.portOverride;
    http_ = std::make_unique<services::HttpService>(settings);  // reads the TLS files
    if (!listenAddressIsFree(settings.host, settings.port))
        throw services::ConfigurationError("the listen address cannot be bound");

    const JobSealer sealer(signingKey, configuration_.reportKeyID, pins_);
    runtime_ = std::make_unique<ScannerRuntime>(configuration_, sealer, options_.clock);
    // Receipts are signed with the report signing key, under its ID.
    operations_ = std::make_unique<JobOperations>(configuration_, pins_, runtime_->jobs(), runtime_->store(),
                                                  signingKey, configuration_.reportKeyID, options_.clock);

    http_->setErrorBody([](int status) { return JobOperations::error(status, statusCode(status), "The request was not served."); });
    // A scanner whose visits cannot be isolated says so and admits nothing. A grant it refuses
    // here is not spent and gets no receipt, so its reservation stays open at the site, and the
    // visit the site counted for it stays counted: the site gives a visit back only when it
    // settles a receipt saying none was made ("not_admitted", "accepted_never_contacted"), never
    // because a reservation expired.
    const bool isolated = runtime_->isolation().available;
    http_->setHealthDetails(isolated ? R"("isolation":"bubblewrap","network":"own namespace","browser_sandbox":true)"
                                     : R"("isolation":"unavailable")");
    health_ = std::make_unique<services::StoreHealth>(runtime_->database());
    http_->setHealth([this, isolated] {
        services::HttpHealth health = health_->answer();
        health.ok = health.ok && isolated;
        return health;
    });
    http_->post("/v1/jobs", maxAdmissionBodyBytes, [this, isolated](const services::HttpRequest& request) {
        if (!isolated)
            return JobOperations::error(503, "service_unavailable", "Visits cannot be isolated on this scanner.");
        return operations_->admit(request);
    });
    http_->prefix("/v1/jobs/", JobOperations::jobPathTailLimit, maxContractBodyBytes,
                  [this](const services::HttpRequest& request) { return operations_->job(request); });
}

Scanner::~Scanner() { stop(); }

int Scanner::start() {
    health_->check();
    // Bound first: a listen address taken meanwhile refuses the start before any job is touched.
    const int port = http_->start();
    try {
        runtime_->start();
    } catch (...) {
        http_->stop();
        throw;
    }
    services::ServiceLog::line("listening on " + configuration_.http.host + ":" + std::to_string(port) +
                               (configuration_.http.tls ? " (TLS)" : " (plain HTTP behind a reverse proxy)"));
    return port;
}

void Scanner::stop() {
    if (http_)
        http_->stop();
    if (runtime_)
        runtime_->jobs().stop();
}

void Scanner::wait() { http_->wait(); }

}  // namespace gw::scanner
