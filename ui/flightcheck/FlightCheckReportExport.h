// Export Report… of the Flight Check window: the loaded report, with what the window verified
// around it and the local assessment, saved as one JSON document where the user chooses. The
// document can hold the complete address, tokens or personal data from the page and screenshot
// data, so the export warns first, then asks for the place, and writes the file privately (0600,
// atomically). The application never reads the document back.
//
// The flow runs on window-modal dialogs answered through callbacks, never a nested event loop.
// Its inputs are taken all at once when it starts; if the window moves on to another check while a
// dialog is open, the export ends silently.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"

class QWidget;

namespace gw {

// What the export writes, taken from the window at once.
struct FlightCheckExportSnapshot {
    std::string exactURL;
    FlightCheck::Report report;
    std::optional<FlightCheck::Provenance> provenance;
    std::vector<FlightCheck::Artifact> artifacts;
    std::vector<std::string> artifactFailures;
};

class FlightCheckReportExport {
public:
    FlightCheckReportExport() = delete;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* suggestedFileName = "Glintwatch-Flight-Check-report.json";

    // The snapshot of a window that holds an exact address and a report; nothing otherwise (then
    // the export does nothing).
    static std::optional<FlightCheckExportSnapshot> snapshot(const std::optional<std::string>& exactURL,
                                                             const std::optional<FlightCheck::Report>& report,
                                                             const std::optional<FlightCheck::Provenance>& provenance,
                                                             const std::vector<FlightCheck::Artifact>& artifacts,
                                                             const std::vector<std::string>& artifactFailures);

    // The document: one JSON object of nine members, keys sorted at every level, pretty-printed
    // UTF-8. Nothing when a text cannot be encoded.
    static std::optional<std::string> document(const FlightCheckExportSnapshot& snapshot,
                                               std::chrono::system_clock::time_point now);

    // "2026-12-14T16:05:09Z": the moment in UTC, in whole seconds.
    static std::string exportedAt(std::chrono::system_clock::time_point now);

    // The flow of Export Report…: the warning, the save panel (starting in the home folder), the
    // private write, and the critical alert when nothing could be saved. Dialogs are window-modal
    // over `parent`. When `stillCurrent` turns false while a dialog is open, the flow ends without
    // writing or showing anything more. `now` is asked once, when the document is built.
    static void run(QWidget* parent, FlightCheckExportSnapshot snapshot, std::function<bool()> stillCurrent,
                    Clock now = {});
};

}  // namespace gw
