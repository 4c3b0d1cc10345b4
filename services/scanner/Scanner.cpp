#include "services/scanner/Scanner.h"

#include "services/common/ConfigurationFile.h"
#include "services/common/ServiceLog.h"

namespace gw::scanner {

namespace {

std::string statusCode(int status) {
    switch (status) {
    case 404: return "not_found";
    case 503: return "service_unavailable";
    default: return status >= 500 ? "internal_error" : "invalid_request";
    }
}

}  // namespace

std::optional<ScannerPins> Scanner::pinsOf(const ScannerConfiguration& configuration) {
    const VisitSettings settings = ScannerRuntime::visitSettings(configuration);
    return ScannerPins::of(BrowserCell(settings.browser), settings.browser.chromiumPath);
}

Scanner::Scanner(ScannerConfiguration configuration) : Scanner(std::move(configuration), Options{}) {}

Scanner::Scanner(ScannerConfiguration configuration, Options options)
    : configuration_(std::move(configuration)), options_(std::move(options)) {
    const services::SecretText pem = services::KeyFile::read(configuration_.reportKeyFile);
    auto key = FlightCheckCrypto::Ed25519PrivateKey::fromPEM(pem.text());
    if (!key)
        throw services::ConfigurationError("the report signing key file does not hold an Ed25519 private key");
    const auto signingKey = std::make_shared<const FlightCheckCrypto::Ed25519PrivateKey>(std::move(*key));
    const auto pins = pinsOf(configuration_);
    if (!pins)
        throw services::ConfigurationError("the browser at " + ScannerRuntime::visitSettings(configuration_).browser.chromiumPath +
                                           " cannot be read");
    pins_ = *pins;
    const JobSealer sealer(signingKey, configuration_.reportKeyID, pins_);
    runtime_ = std::make_unique<ScannerRuntime>(configuration_, sealer, options_.clock);
    // Receipts of refused admissions are signed with the report signing key, under its ID.
    operations_ = std::make_unique<JobOperations>(configuration_, pins_, runtime_->jobs(), runtime_->store(),
                                                  signingKey, configuration_.reportKeyID, options_.clock);

    services::HttpService::Settings settings = configuration_.http;
    if (options_.portOverride)
        settings.port = *options_.portOverride;
    http_ = std::make_unique<services::HttpService>(settings);
    http_->setErrorBody([](int status) { return JobOperations::error(status, statusCode(status), "The request was not served."); });
    // A scanner whose visits cannot be isolated says so and admits nothing: a grant it refuses
    // here is not spent, and its reservation returns to the caller when it expires.
    const bool isolated = runtime_->isolation().available;
    http_->setHealthDetails(isolated ? R"("isolation":"bubblewrap","network":"own namespace","browser_sandbox":true)"
                                     : R"("isolation":"unavailable")");
    http_->setHealth([isolated] { return isolated; });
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
    const int port = http_->start();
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
