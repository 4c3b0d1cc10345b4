#include "services/scanner/VisitRunner.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace gw::scanner {

namespace {

std::string randomArtifactID() {
    unsigned char raw[16];
    RAND_bytes(raw, sizeof raw);
    std::string text(24, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), raw, sizeof raw)));
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

}  // namespace

VisitOutcome runVisit(const std::string& address, const VisitSettings& settings, const std::atomic<bool>& cancel,
                      const std::function<std::chrono::system_clock::time_point()>& clock) {
    VisitOutcome outcome;
    VisitRecord record;
    record.targetURL = address;
    record.brands = settings.brands;
    EgressBroker broker(AddressPolicy(settings.allowLoopbackTargets), NameResolver(settings.dnsServers), settings.limits);
    if (broker.start()) {
        record.browserStarted = true;
        broker.requireAnnouncements();
        BrowserCell cell(settings.browser);
        record.browser = cell.visit(address, broker.proxyURL(), cancel,
                                    [&](const std::string& host, int port) { broker.expect(host, port); });
        broker.stop();
        record.broker = broker.record();
    }
    if (!record.browser.screenshotPNG.empty() && !cancel) {
        outcome.screenshot = sanitizeScreenshot(record.browser.screenshotPNG);
        record.browser.screenshotPNG.clear();
        if (outcome.screenshot) {
            outcome.screenshotArtifactID = randomArtifactID();
            record.screenshot = outcome.screenshot;
            record.screenshotArtifactID = outcome.screenshotArtifactID;
            record.ocr = recognizeText(*outcome.screenshot, std::chrono::seconds(10), settings.tesseractPath);
        }
    }
    record.reportedAt = clock();
    outcome.composed = composeReport(record);
    outcome.broker = std::move(record.broker);
    return outcome;
}

}  // namespace gw::scanner
