// The report view of the Flight Check window: a read-only, selectable account of what one
// isolated browser observed in one visit, from the headline with the local assessment through
// the lifecycle, provenance, notes, findings, observations, stages, limitations and evidence to the
// sanitized screenshot. It is rebuilt from scratch each time a report is applied; it sends
// nothing, reads no file and keeps no state of its own.
//
// It never upgrades a result: a report whose classification is not trusted shows all its evidence
// under the assessment "Inconclusive", its findings without severity. Everything taken from the
// report is plain text with control and bidirectional characters made visible; the screenshot is
// shown only when it decodes, within a memory limit, as its declared media type and pixel size.
#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "online/flightcheck/Session.h"

class QVBoxLayout;

namespace gw {

class FlightCheckReportView {
public:
    FlightCheckReportView() = delete;

    // The width of the window's content column at its default size (700 less the insets of 28 on
    // each side): the screenshot's width and the lines' initial width.
    static constexpr int defaultLineWidth = 644;

    // Appends the report's lines to the window's content column, after the header and address the
    // window has put there and before its action row: headline, scope note, lifecycle, provenance
    // (when given), notes, findings, observations, stages, limitations, evidence and screenshot.
    // `lineWidth` is the width of the column inside its insets. `address` is the address checked:
    // when the scanner refused to visit it, a line under the headline says why.
    static void render(QVBoxLayout& content, const FlightCheck::Report& report, const FlightCheck::Progress& progress,
                       const std::optional<FlightCheck::Provenance>& provenance,
                       const std::vector<FlightCheck::Artifact>& artifacts, int lineWidth = defaultLineWidth,
                       const std::string& address = {});

    // The assessment shown and exported: the report's own when its classification is trusted,
    // otherwise inconclusive.
    static FlightCheck::Assessment effectiveAssessment(const FlightCheck::Report& report);

    // The screenshot decoded for display, or nothing when the bytes do not decode within the
    // memory limit as exactly the descriptor's media type ("image/png" or "image/jpeg") at exactly
    // the artifact's pixel size.
    static std::optional<QImage> decodedScreenshot(const FlightCheck::Artifact& artifact);
};

}  // namespace gw
