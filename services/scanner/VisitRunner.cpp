/*
 * Runs one visit from start to report: it starts a broker on a socket path from the browser cell,
 * makes the visit through it, takes the broker's record, sanitizes the screenshot and reads its
 * text, and composes the report. Without a socket path or a started broker no visit is made, yet a
 * report is still composed from the bare record. A broker failure is thrown, so the caller gets no
 * outcome at all.
 */
#include "services/scanner/VisitRunner.h"

#include <stdexcept>

#include "services/scanner/ScannerText.h"
#include "services/scanner/VisitDownloads.h"

namespace gw::scanner {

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
                                    [&](const std::string& host, int port) { broker.expect(host, port); }, reached,
                                    [&] { broker.shut(); });
        broker.stop();
        record.broker = broker.record();
        // Needs the broker's list of ended connections, so it follows the taking of the record,
        // and it has to precede the report, which is composed from these downloads.
        dropDigestsOfCutDownloads(record.browser.downloads, record.broker.endedUnderBrowser);
        // A broker that could not serve a connection leaves a visit whose record is not whole.
        if (record.broker.failed)
            throw std::runtime_error("the broker could not serve a connection");
    }
    if (!record.browser.screenshotPNG.empty() && !cancel) {
        outcome.screenshot = sanitizeScreenshot(record.browser.screenshotPNG);
        record.browser.screenshotPNG.clear();
        // Without an ID nobody can guess, the artifact is not kept.
        const auto artifactID = outcome.screenshot ? randomText(16) : std::nullopt;
        // Picture and ID stand or fall together: when the generator fails, the picture is dropped
        // and no text is recognized.
        if (!artifactID) outcome.screenshot.reset();
        if (outcome.screenshot) {
            outcome.screenshotArtifactID = *artifactID;
            record.screenshot = outcome.screenshot;
            record.screenshotArtifactID = outcome.screenshotArtifactID;
            record.ocr = recognizeText(*outcome.screenshot, settings.ocrTimeLimit, settings.tesseractPath);
        }
    }
    record.reportedAt = clock();
    // Has to come before the broker's record is moved out of `record` below.
    outcome.composed = composeReport(record);
    outcome.broker = std::move(record.broker);
    return outcome;
}

}  // namespace gw::scanner
