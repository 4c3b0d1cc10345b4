// Turns what one visit recorded (the broker's record, the browser's observation, the sanitized
// screenshot and its text) into the report: its twelve stages with their provenance, the
// limitations met, findings and observations drawn only from the configured code tables, each
// citing the evidence it rests on, and the assessment those call for. Nothing is inferred beyond
// what was recorded; evidence that could not be written in its strict form is left out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "services/scanner/ArtifactCell.h"
#include "services/scanner/BrowserCell.h"
#include "services/scanner/EgressBroker.h"
#include "services/scanner/EvidenceForms.h"

namespace gw::scanner {

struct VisitRecord {
    std::string targetURL;
    std::chrono::system_clock::time_point reportedAt;
    bool browserStarted = false;
    BrokerRecord broker;
    BrowserObservation browser;
    std::optional<SanitizedImage> screenshot;
    std::string screenshotArtifactID;  // unpadded base64url of 16 random bytes
    OCRResult ocr;
    std::vector<std::string> brands;  // the threat data's brand names
};

struct ComposedReport {
    FlightCheck::Report report;
    std::optional<std::chrono::system_clock::time_point> navigationCommittedAt;
    std::optional<std::chrono::system_clock::time_point> contactObservedAt;
};

ComposedReport composeReport(const VisitRecord& visit);

// How far the browser reached the destination, as the report says it: the contact state with the
// moment the navigation committed and the moment contact was observed. The same while the visit
// runs as at its end.
struct Reach {
    FlightCheck::ContactState state = FlightCheck::ContactState::notCommitted;
    std::optional<std::chrono::system_clock::time_point> navigationCommittedAt;
    std::optional<std::chrono::system_clock::time_point> contactObservedAt;
};
Reach reachOf(const BrowserObservation& seen);

// The stage table: code, provenance and analyzer version, in report order.
struct StageDefinition {
    const char* code;
    const char* provenance;
    const char* analyzerVersion;
};
const std::vector<StageDefinition>& stageDefinitions();

// "2026-12-14T21:40:16Z": whole seconds, UTC.
std::string internetTime(std::chrono::system_clock::time_point time);

}  // namespace gw::scanner
