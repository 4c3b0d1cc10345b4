// One whole visit, the three cells in turn: a broker for this visit only, the browser cell through
// it, the artifact cell on the screenshot, then the report composed from what they recorded.
// Whatever happens inside (a crash, a hang, a cancel), it returns within the visit's time limit
// plus a few seconds, with the browser gone and its profile removed. What it cannot record (a
// connection its broker had no thread for, a thread or memory not to be had) it throws, with the
// browser gone all the same.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/ArtifactCell.h"
#include "services/scanner/BrowserCell.h"
#include "services/scanner/EgressBroker.h"
#include "services/scanner/ReportComposer.h"

namespace gw::scanner {

struct VisitSettings {
    BrowserCellSettings browser;
    BrokerLimits limits;
    bool allowLoopbackTargets = false;  // tests only
    std::vector<std::string> dnsServers;
    std::vector<std::string> brands;
    std::string tesseractPath = "/usr/bin/tesseract";
    std::chrono::milliseconds ocrTimeLimit = std::chrono::seconds(10);  // tests that need the text may wait longer
};

struct VisitOutcome {
    ComposedReport composed;
    std::optional<SanitizedImage> screenshot;
    std::string screenshotArtifactID;
    BrokerRecord broker;
};

// Told how far the visit has reached its destination as it gets further (see reachOf).
using VisitProgress = std::function<void(const Reach&)>;

VisitOutcome runVisit(const std::string& address, const VisitSettings& settings, const std::atomic<bool>& cancel,
                      const std::function<std::chrono::system_clock::time_point()>& clock, const VisitProgress& progress = {});

}  // namespace gw::scanner
