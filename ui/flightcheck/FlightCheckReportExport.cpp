/*
 * Turns a loaded report into a JSON file through two dialogs, one opened from the answer to the
 * other. The callbacks share one immutable snapshot, and each checks that the check is still
 * current before it goes on. The JSON text is built only after a path has been chosen, with the
 * report view's rule for the local assessment. Text that cannot be encoded produces no document,
 * and the flow then ends in the failure alert.
 */
#include "ui/flightcheck/FlightCheckReportExport.h"

#include <QByteArray>
#include <QDir>
#include <QPointer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>

#include "stores/Localization.h"
#include "stores/PrivateFile.h"
#include "ui/flightcheck/FlightCheckReportView.h"
#include "ui/kit/Alerts.h"

namespace gw {

namespace {

using nlohmann::json;

QString t(const char* english) { return QString::fromStdString(T(english)); }

json artifactObject(const FlightCheck::Artifact& artifact) {
    const QByteArray data(artifact.data.data(), qsizetype(artifact.data.size()));
    // Each inner pair starts with a string, which makes nlohmann build an object from the list and
    // not an array. Base64 turns every 3 image bytes into 4 characters, as JSON cannot hold raw
    // bytes.
    return {{"id", artifact.descriptor.id},
            {"media_type", artifact.descriptor.mediaType},
            {"sha256", artifact.descriptor.sha256},
            {"bytes", artifact.descriptor.bytes},
            {"pixel_width", artifact.pixelWidth},
            {"pixel_height", artifact.pixelHeight},
            {"data_base64", data.toBase64().toStdString()}};
}

// The document as the export has always written it: keys sorted (nlohmann's objects are ordered
// maps), two-space indentation, UTF-8 as is, and "/" escaped as "\/". A "/" can stand only inside
// a string of the serialised text, so escaping every one is exact.
std::string serialised(const json& document) {
    // The strict handler throws on invalid UTF-8 instead of replacing it; document catches that.
    const std::string text = document.dump(2, ' ', false, json::error_handler_t::strict);
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // For example, image/png becomes image\/png, which a JSON reader turns back into the same
        // string.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void showFailure(QWidget* parent) {
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = t("The Flight Check report could not be exported");
    alert.informativeText = t("Nothing was saved. Choose a writable location and try again.");
    alert.buttons = {t("OK")};
    alert.returnButton = 0;
    alert.escapeButton = 0;
    Dialogs::alerts().present(alert, parent, {});
}

}  // namespace

std::optional<FlightCheckExportSnapshot> FlightCheckReportExport::snapshot(
    const std::optional<std::string>& exactURL, const std::optional<FlightCheck::Report>& report,
    const std::optional<FlightCheck::Provenance>& provenance, const std::vector<FlightCheck::Artifact>& artifacts,
    const std::vector<std::string>& artifactFailures) {
    // Provenance, artifacts and failures may be missing or empty; only the address and the report
    // are required.
    if (!exactURL || !report) return std::nullopt;
    return FlightCheckExportSnapshot{*exactURL, *report, provenance, artifacts, artifactFailures};
}

std::string FlightCheckReportExport::exportedAt(std::chrono::system_clock::time_point now) {
    // Rounds down, so 16:05:09.9 is written as 16:05:09 and never as a second still to come.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    // A time that cannot be expressed as a calendar date gives an empty string, not an error.
    if (gmtime_r(&time, &utc) == nullptr) return {};
    char text[32];
    // With a four-digit year the text has 20 characters, well within the buffer. strftime returns
    // 0 if it does not fit, which also gives an empty string.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::optional<std::string> FlightCheckReportExport::document(const FlightCheckExportSnapshot& snapshot,
                                                             std::chrono::system_clock::time_point now) {
    try {
        json artifacts = json::array();
        for (const FlightCheck::Artifact& artifact : snapshot.artifacts) artifacts.push_back(artifactObject(artifact));
        json failures = json::array();
        for (const std::string& failure : snapshot.artifactFailures) failures.push_back(failure);
        // Missing provenance is written as null, so all nine members are present in each document.
        // The effective assessment stands beside the encoded report, and the two can differ when
        // the classification is not trusted.
        const json document = {
            {"contract", "deep_inspection.v1"},
            {"exported_at", exportedAt(now)},
            {"target_url", snapshot.exactURL},
            {"local_effective_assessment",
             FlightCheck::rawValue(FlightCheckReportView::effectiveAssessment(snapshot.report))},
            {"classification_matched_pinned_profile", snapshot.report.classificationTrusted},
            {"report", FlightCheck::encodeReport(snapshot.report)},
            {"verified_provenance",
             snapshot.provenance ? FlightCheck::encodeProvenance(*snapshot.provenance) : json(nullptr)},
            {"retrieved_artifacts", std::move(artifacts)},
            {"artifact_retrieval_failures", std::move(failures)},
        };
        return serialised(document);
    } catch (...) {
        // A text that is not UTF-8 cannot be serialised; the caller reports that nothing was saved.
        return std::nullopt;
    }
}

void FlightCheckReportExport::run(QWidget* parent, FlightCheckExportSnapshot snapshot,
                                  std::function<bool()> stillCurrent, Clock now) {
    const QPointer<QWidget> owner(parent);
    // Without a stillCurrent function the check counts as current throughout.
    const auto current = [stillCurrent = std::move(stillCurrent)] { return !stillCurrent || stillCurrent(); };
    // Shared, so that the nested callbacks can be copied without copying the screenshot bytes, and
    // the data lives until the last of them is gone.
    const auto taken = std::make_shared<const FlightCheckExportSnapshot>(std::move(snapshot));

    Alert warning;
    warning.style = Alert::Style::warning;
    warning.message = t("Export this sensitive Flight Check report?");
    warning.informativeText =
        t("The report can contain the complete address, bearer tokens or personal data from the page, and "
          "screenshot-related evidence. Anyone who can read the exported file may be able to use that "
          "information. Choose and protect its location carefully.");
    warning.buttons = {t("Cancel"), t("Choose Export Location…")};
    // Return and Escape both cancel; only button 1 leads on to the save panel.
    warning.returnButton = 0;
    warning.escapeButton = 0;

    Dialogs::alerts().present(warning, owner.data(), [owner, current, taken, now](int answer) {
        if (answer != 1 || !current()) return;
        SaveRequest request;
        request.title = t("Export Flight Check Report");
        request.suggestedName = QString::fromUtf8(suggestedFileName);
        request.defaultSuffix = QStringLiteral("json");
        request.nameFilters = {t("JSON files (*.json)")};
        request.directory = QDir::homePath();
        Dialogs::savePanel().present(
            request, owner.data(), [owner, current, taken, now](std::optional<std::filesystem::path> chosen) {
                if (!chosen || chosen->empty() || !current()) return;
                // Built here, so exported_at tells when the place was chosen, not when the export
                // began. Without a document the write is skipped and the alert follows.
                const auto bytes = document(*taken, now ? now() : std::chrono::system_clock::now());
                if (bytes && !PrivateFile::writeSensitiveExport(*bytes, *chosen)) return;
                showFailure(owner.data());
            });
    });
}

}  // namespace gw
