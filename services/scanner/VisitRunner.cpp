#include "services/scanner/VisitRunner.h"

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckRequestProof.h"

namespace gw::scanner {

namespace {

// 16 secure random bytes in base64url, or nothing when the generator fails.
std::optional<std::string> randomArtifactID() {
    const auto raw = FlightCheck::randomBytes(16);
    if (!raw) return std::nullopt;
    return FlightCheckBase64URL::encode(*raw);
}

}  // namespace

VisitOutcome runVisit(const std::string& address, const VisitSettings& settings, const std::atomic<bool>& cancel,
                      const std::function<std::chrono::system_clock::time_point()>& clock, const VisitProgress& progress) {
    VisitOutcome outcome;
    VisitRecord record;
    record.targetURL = address;
    record.brands = settings.brands;
    EgressBroker broker(AddressPolicy(settings.allowLoopbackTargets), NameResolver(settings.dnsServers), settings.limits);
    BrowserCell cell(settings.browser);
    const auto brokerSocket = cell.newBrokerSocketPath();
    if (brokerSocket && broker.start(*brokerSocket)) {
        record.browserStarted = true;
        broker.requireAnnouncements();
        BrowserCell::Progress reached;
        if (progress)
            reached = [&](const BrowserObservation& sofar) { progress(reachOf(sofar)); };
        record.browser = cell.visit(address, broker.socketPath(), cancel,
                                    [&](const std::string& host, int port) { broker.expect(host, port); }, reached);
        broker.stop();
        record.broker = broker.record();
    }
    if (!record.browser.screenshotPNG.empty() && !cancel) {
        outcome.screenshot = sanitizeScreenshot(record.browser.screenshotPNG);
        record.browser.screenshotPNG.clear();
        // Without an ID nobody can guess, the artifact is not kept.
        const auto artifactID = outcome.screenshot ? randomArtifactID() : std::nullopt;
        if (!artifactID) outcome.screenshot.reset();
        if (outcome.screenshot) {
            outcome.screenshotArtifactID = *artifactID;
            record.screenshot = outcome.screenshot;
            record.screenshotArtifactID = outcome.screenshotArtifactID;
            record.ocr = recognizeText(*outcome.screenshot, settings.ocrTimeLimit, settings.tesseractPath);
        }
    }
    record.reportedAt = clock();
    outcome.composed = composeReport(record);
    outcome.broker = std::move(record.broker);
    return outcome;
}

}  // namespace gw::scanner
