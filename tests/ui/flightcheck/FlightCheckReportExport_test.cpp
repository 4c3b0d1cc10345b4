// Export Report…: the document (nine members, keys sorted at every level, pretty UTF-8, the local
// assessment) and the flow on real files in a temporary folder with scripted dialogs: warning,
// save panel in the home folder, private write, the critical alert, cancellation at either
// dialog, and the silent end when the window moves on while a dialog is open.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/flightcheck/FlightCheckReportSamples.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/flightcheck/FlightCheckReportExport.h"
#include "ui/kit/Alerts.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace FlightCheck;
using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// 2026-12-14T16:05:09Z and a fraction.
const Clock::time_point exportTime = Clock::from_time_t(1797264309) + std::chrono::milliseconds(750);

// The address carries "&token=abc", which the final address in fullReport() lacks, so a check on
// target_url can tell the snapshot's own address from the one inside the report. Its values are
// fixed, so a second call can stand for the same export when the written file is compared.
FlightCheckExportSnapshot sample() {
    return {"https://example.test/login?next=/wallet&token=abc",
            test::fullReport(),
            test::fullProvenance(),
            {test::pngArtifact("shot-1", 40, 30)},
            {"shot-2: not retrieved"}};
}

// Whether every object in the text lists its keys in sorted order.
bool sortedEverywhere(const ordered_json& value) {
    // The value has to be an ordered_json, which keeps keys in the order of the text. Plain json
    // sorts them itself and would pass for any input. Scalars and empty containers count as
    // sorted.
    if (value.is_object()) {
        std::string previous;
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            // Keys must strictly rise, byte by byte. The flag is needed because previous starts
            // out empty, and an empty first key would otherwise fail against it.
            if (!first && !(previous < key)) return false;
            previous = key;
            first = false;
            if (!sortedEverywhere(member)) return false;
        }
    } else if (value.is_array()) {
        // The order of array elements is data and is not judged; only objects nested inside them
        // are.
        for (const auto& element : value)
            if (!sortedEverywhere(element)) return false;
    }
    return true;
}

std::string readAll(const fs::path& path) {
    // Binary mode keeps the bytes as written, so the result can be compared exactly with what
    // document() returns. A file that cannot be opened yields an empty string rather than an
    // error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    // Hidden files are listed too, so a temporary file left next to the export would break the
    // exact comparisons made with this list.
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make the comparison stable.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(FlightCheckReportExportDocument, NineSortedMembersPrettyUTF8) {
    FlightCheckExportSnapshot snapshot = sample();
    snapshot.report.evidence.page.title = "Café ✓";
    const auto text = FlightCheckReportExport::document(snapshot, exportTime);
    ASSERT_TRUE(text);
    // The same text is parsed twice: here with its key order kept, to judge the sorting, and below
    // as plain json, for simple lookups by name.
    const ordered_json inOrder = ordered_json::parse(*text);
    EXPECT_TRUE(sortedEverywhere(inOrder));
    std::vector<std::string> keys;
    for (const auto& [key, member] : inOrder.items()) keys.push_back(key);
    // Comparing the whole list checks the names, their number and their order at once, so an added
    // member fails here as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"artifact_retrieval_failures", "classification_matched_pinned_profile",
                                              "contract", "exported_at", "local_effective_assessment", "report",
                                              "retrieved_artifacts", "target_url", "verified_provenance"}));

    const json document = json::parse(*text);
    EXPECT_EQ(document["contract"], "deep_inspection.v1");
    // exportTime lies 750 ms past the second. The fraction is dropped, not rounded, or this would
    // read 16:05:10.
    EXPECT_EQ(document["exported_at"], "2026-12-14T16:05:09Z");
    EXPECT_EQ(document["target_url"], snapshot.exactURL);
    EXPECT_EQ(document["local_effective_assessment"], "high_concern");
    EXPECT_EQ(document["classification_matched_pinned_profile"], true);
    EXPECT_EQ(document["report"], encodeReport(snapshot.report));
    // The trust flag belongs to the local side. It appears at the top level as
    // classification_matched_pinned_profile and must not look like something the report itself
    // said.
    EXPECT_FALSE(document["report"].contains("classification_trusted"));
    EXPECT_EQ(document["verified_provenance"], encodeProvenance(*snapshot.provenance));
    // The digests in fullProvenance() repeat a different digit each, so a 5 here shows that the
    // profile's digest was not mixed up with another one.
    EXPECT_EQ(document["verified_provenance"]["profile_digest"], std::string(64, '5'));
    EXPECT_EQ(document["artifact_retrieval_failures"], json::array({"shot-2: not retrieved"}));

    ASSERT_EQ(document["retrieved_artifacts"].size(), 1u);
    const json& artifact = document["retrieved_artifacts"][0];
    EXPECT_EQ(artifact.size(), 7u);
    EXPECT_EQ(artifact["id"], "shot-1");
    EXPECT_EQ(artifact["media_type"], "image/png");
    // The sample digest is filler, not the hash of the image, so this also shows that the exporter
    // copies the descriptor's value instead of computing one from the bytes.
    EXPECT_EQ(artifact["sha256"], std::string(64, 'a'));
    EXPECT_EQ(artifact["bytes"], std::int64_t(snapshot.artifacts[0].data.size()));
    EXPECT_EQ(artifact["pixel_width"], 40);
    EXPECT_EQ(artifact["pixel_height"], 30);
    const std::string base64 = artifact["data_base64"];
    // The image has to be one unbroken base64 string, without the line wrapping that some encoders
    // add.
    EXPECT_EQ(base64.find('\n'), std::string::npos);
    // With AbortOnBase64DecodingErrors a foreign character makes the whole result empty. The
    // default would skip it and could hide a malformed string.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors)
                  .toStdString(),
              snapshot.artifacts[0].data);

    // Pretty printed, UTF-8 as is, slashes escaped.
    EXPECT_EQ(text->rfind("{\n  \"artifact_retrieval_failures\": [\n    \"shot-2: not retrieved\"\n  ],", 0), 0u);
    EXPECT_NE(text->find("\"title\": \"Café ✓\""), std::string::npos);
    // An escaped slash parses to a plain one, so this too can only be seen in the raw text.
    EXPECT_NE(text->find("https:\\/\\/example.test\\/login?next=\\/wallet"), std::string::npos);
    EXPECT_EQ(text->find("https://"), std::string::npos);
}

TEST(FlightCheckReportExportDocument, UntrustedNoProvenanceNoArtifacts) {
    FlightCheckExportSnapshot snapshot = sample();
    snapshot.report.assessment = Assessment::caution;
    // Trust is withdrawn after the assessment is set. The report keeps "caution" as its own claim,
    // while the local assessment falls to "inconclusive"; the checks below read both from the same
    // document.
    snapshot.report = snapshot.report.withClassificationTrusted(false);
    snapshot.provenance.reset();
    snapshot.artifacts.clear();
    snapshot.artifactFailures.clear();
    const auto text = FlightCheckReportExport::document(snapshot, exportTime);
    ASSERT_TRUE(text);
    const json document = json::parse(*text);
    // Missing parts do not shrink the document: provenance becomes null and the two lists become
    // empty arrays, so a reader can count on the same nine names.
    EXPECT_EQ(document.size(), 9u);
    EXPECT_EQ(document["local_effective_assessment"], "inconclusive");
    EXPECT_EQ(document["classification_matched_pinned_profile"], false);
    EXPECT_EQ(document["report"]["assessment"], "caution");
    EXPECT_TRUE(document["verified_provenance"].is_null());
    EXPECT_EQ(document["retrieved_artifacts"], json::array());
    EXPECT_EQ(document["artifact_retrieval_failures"], json::array());

    // Every assessment maps to its wire value when trusted.
    for (const auto& [assessment, wire] : std::vector<std::pair<Assessment, std::string>>{
             {Assessment::highConcern, "high_concern"},
             {Assessment::caution, "caution"},
             {Assessment::noNamedIndicators, "no_named_indicators_observed_in_this_visit"},
             {Assessment::inconclusive, "inconclusive"}}) {
        // The snapshot comes into the loop untrusted from the checks above. Without this line each
        // assessment would come out as "inconclusive".
        snapshot.report = snapshot.report.withClassificationTrusted(true);
        snapshot.report.assessment = assessment;
        EXPECT_EQ(json::parse(*FlightCheckReportExport::document(snapshot, exportTime))["local_effective_assessment"],
                  wire);
    }
}

TEST(FlightCheckReportExportDocument, TimesAndUnencodableText) {
    EXPECT_EQ(FlightCheckReportExport::exportedAt(Clock::from_time_t(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FlightCheckReportExport::exportedAt(exportTime), "2026-12-14T16:05:09Z");
    FlightCheckExportSnapshot snapshot = sample();
    // C3 opens a two-byte sequence and needs a byte from 80 to BF after it, but 28 is a plain "(".
    // The document is refused as a whole rather than written with a replacement character.
    snapshot.report.evidence.page.title = "\xC3\x28";  // not UTF-8
    EXPECT_FALSE(FlightCheckReportExport::document(snapshot, exportTime));
}

TEST(FlightCheckReportExportDocument, SnapshotNeedsAddressAndReport) {
    const Report report = test::fullReport();
    // The address and the report are left out in turn, and either gap alone means there is nothing
    // to export. Artifacts may be empty, as the successful call below shows.
    EXPECT_FALSE(FlightCheckReportExport::snapshot(std::nullopt, report, std::nullopt, {}, {}));
    EXPECT_FALSE(FlightCheckReportExport::snapshot(std::string("https://example.test/"), std::nullopt, std::nullopt, {}, {}));
    const auto taken = FlightCheckReportExport::snapshot(std::string("https://example.test/"), report,
                                                         test::fullProvenance(), {}, {"x"});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->report, report);
    EXPECT_EQ(taken->artifactFailures, std::vector<std::string>{"x"});
}

// Dialogs that stay open until the test answers them, as window-modal dialogs do.
class HeldAlerts final : public AlertPresenter {
public:
    // The callback is only stored, so run() returns with the dialog still open and the test can
    // change things before it answers. Nothing goes on until answer() is called.
    void present(const Alert& alert, QWidget* parent, std::function<void(int)> done) override {
        shown.push_back({alert, parent});
        pending.push_back(std::move(done));
    }
    void answer(int index) {
        ASSERT_FALSE(pending.empty());
        // Dialogs are answered oldest first. The callback is moved out and its entry erased before
        // it runs, because it may present another alert and so grow this same vector while it is
        // executing.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        if (done) done(index);
    }
    // Entries are never removed, so the size counts the alerts since SetUp, answered or not. The
    // flow tests rely on that running total.
    std::vector<ScriptedAlertPresenter::Presented> shown;
    std::vector<std::function<void(int)>> pending;
};

class HeldSavePanel final : public SavePanel {
public:
    void present(const SaveRequest& request, QWidget*, std::function<void(std::optional<fs::path>)> done) override {
        shown.push_back(request);
        pending.push_back(std::move(done));
    }
    // A value stands for a chosen file and nullopt for a cancelled panel. As with the alerts, the
    // entry is gone before the callback runs.
    void answer(std::optional<fs::path> chosen) {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(chosen));
    }
    std::vector<SaveRequest> shown;
    std::vector<std::function<void(std::optional<fs::path>)>> pending;
};

class FlightCheckReportExportFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first QWidget is made, so this has to come
        // first.
        test::kitApp();
        window_ = std::make_unique<QWidget>();
        alerts_ = std::make_shared<HeldAlerts>();
        panel_ = std::make_shared<HeldSavePanel>();
        // The fixture keeps its own shared pointers to the presenters, so a test can inspect and
        // answer them while the export code reaches them through Dialogs.
        Dialogs::setAlerts(alerts_);
        Dialogs::setSavePanel(panel_);
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
    }
    void TearDown() override {
        // The presenters are installed outside the fixture and would otherwise still hold this
        // test's dialogs when the next test runs.
        Dialogs::setAlerts(nullptr);
        Dialogs::setSavePanel(nullptr);
    }

    // The clock returns exportTime plus the number of earlier readings: 16:05:09 for the first
    // export and 16:05:10 for the second. It also counts, so exports_ tells whether the time was
    // read at all. An empty stillCurrent lets the export run to its end.
    void start(std::function<bool()> stillCurrent = {}) {
        FlightCheckReportExport::run(window_.get(), sample(), std::move(stillCurrent), [this] {
            return exportTime + std::chrono::seconds(exports_++);
        });
    }

    std::unique_ptr<QWidget> window_;
    std::shared_ptr<HeldAlerts> alerts_;
    std::shared_ptr<HeldSavePanel> panel_;
    QTemporaryDir folder_;
    fs::path root_;
    int exports_ = 0;
};

TEST_F(FlightCheckReportExportFlow, WarnsAsksAndWritesPrivately) {
    start();
    ASSERT_EQ(alerts_->shown.size(), 1u);
    // This reference points into shown and may dangle once another alert is added, so the checks
    // on it come before the next start().
    const Alert& warning = alerts_->shown[0].alert;
    EXPECT_EQ(alerts_->shown[0].parent, window_.get());
    EXPECT_EQ(warning.style, Alert::Style::warning);
    EXPECT_EQ(warning.modality, Alert::Modality::window);
    EXPECT_EQ(warning.message, "Export this sensitive Flight Check report?");
    EXPECT_EQ(warning.informativeText,
              "The report can contain the complete address, bearer tokens or personal data from the page, and "
              "screenshot-related evidence. Anyone who can read the exported file may be able to use that "
              "information. Choose and protect its location carefully.");
    EXPECT_EQ(warning.buttons, (QStringList{"Cancel", "Choose Export Location…"}));
    // Return is bound to button 0, Cancel, so pressing it by reflex does not go on with the
    // export.
    EXPECT_EQ(warning.returnButton, 0);
    EXPECT_TRUE(panel_->shown.empty());

    alerts_->answer(1);
    ASSERT_EQ(panel_->shown.size(), 1u);
    EXPECT_EQ(panel_->shown[0].suggestedName, "Glintwatch-Flight-Check-report.json");
    EXPECT_EQ(panel_->shown[0].directory, QDir::homePath());

    const fs::path target = root_ / "Glintwatch-Flight-Check-report.json";
    panel_->answer(target);
    EXPECT_EQ(alerts_->shown.size(), 1u);  // success is silent
    EXPECT_EQ(readAll(target), *FlightCheckReportExport::document(sample(), exportTime));
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask keeps the permission, set-ID and sticky bits and drops the file type, so the
    // comparison means read and write for the owner and nothing else.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(names(root_), std::vector<std::string>{"Glintwatch-Flight-Check-report.json"});

    // A second export replaces the file with its own time.
    ::chmod(target.c_str(), 0644);
    // The file was just opened up to 0644. Replacing it must bring back 0600, not take over the
    // mode of the old file.
    start();
    alerts_->answer(1);
    panel_->answer(target);
    EXPECT_EQ(json::parse(readAll(target))["exported_at"], "2026-12-14T16:05:10Z");
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(names(root_), std::vector<std::string>{"Glintwatch-Flight-Check-report.json"});
}

TEST_F(FlightCheckReportExportFlow, CancelAtEitherDialogWritesNothing) {
    start();
    alerts_->answer(0);  // Cancel
    EXPECT_TRUE(panel_->shown.empty());

    start();
    alerts_->answer(1);
    panel_->answer(std::nullopt);
    // The two alerts are the warnings of the two rounds.
    EXPECT_EQ(alerts_->shown.size(), 2u);  // no alert after a cancelled panel
    EXPECT_TRUE(names(root_).empty());
    // The clock was never read, so the export time is not taken before a location has been chosen.
    EXPECT_EQ(exports_, 0);
}

TEST_F(FlightCheckReportExportFlow, UnwritablePlacesShowTheCriticalAlertAndChangeNothing) {
    fs::create_directory(root_ / "folder");
    fs::create_directory(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "linked");
    std::vector<fs::path> places = {
        root_ / "missing" / "report.json",   // no such folder
        root_ / "folder",                    // a folder at the chosen name
        root_ / "linked" / "report.json",    // a folder reached through a symbolic link
    };
    // Root may write whatever the permission bits say, so for root this place would not fail and
    // is left out.
    if (::geteuid() != 0) {
        fs::create_directory(root_ / "locked");
        // Read and execute let the folder be listed and entered, but no file can be created in it.
        fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        places.push_back(root_ / "locked" / "report.json");
    }
    for (const fs::path& place : places) {
        const std::size_t before = alerts_->shown.size();
        start();
        alerts_->answer(1);
        panel_->answer(place);
        // Each round adds two alerts, the warning and the critical one, to those already counted.
        ASSERT_EQ(alerts_->shown.size(), before + 2) << place;
        const Alert& failure = alerts_->shown.back().alert;
        EXPECT_EQ(failure.style, Alert::Style::critical);
        EXPECT_EQ(failure.message, "The Flight Check report could not be exported");
        EXPECT_EQ(failure.informativeText, "Nothing was saved. Choose a writable location and try again.");
        EXPECT_EQ(failure.buttons.size(), 1);
        EXPECT_EQ(alerts_->shown.back().parent, window_.get());
        // The failure alert must be answered too. It would otherwise stay first in line and take
        // the answer meant for the next round's warning.
        alerts_->answer(0);
    }
    EXPECT_TRUE(fs::is_empty(root_ / "folder"));
    // The folder behind the link stays empty, so the refusal came before anything was written
    // through the link.
    EXPECT_TRUE(fs::is_empty(root_ / "real"));
    EXPECT_FALSE(fs::exists(root_ / "missing"));
    if (::geteuid() != 0) {
        EXPECT_TRUE(fs::is_empty(root_ / "locked"));
        fs::permissions(root_ / "locked", fs::perms::owner_all);
    }
}

TEST_F(FlightCheckReportExportFlow, UnencodableReportShowsTheCriticalAlert) {
    FlightCheckExportSnapshot snapshot = sample();
    // The byte FF never occurs in UTF-8, so no document can be made even though the chosen place
    // is writable.
    snapshot.report.evidence.finalURL = "\xFF";
    FlightCheckReportExport::run(window_.get(), snapshot, {}, {});
    alerts_->answer(1);
    panel_->answer(root_ / "report.json");
    ASSERT_EQ(alerts_->shown.size(), 2u);
    EXPECT_EQ(alerts_->shown.back().alert.style, Alert::Style::critical);
    EXPECT_TRUE(names(root_).empty());
}

TEST_F(FlightCheckReportExportFlow, EndsSilentlyWhenTheWindowMovesOn) {
    bool current = true;
    // The flag is captured by reference, so changing it between two dialogs changes what the
    // export sees at its next check.
    const auto stillCurrent = [&current] { return current; };

    // While the warning is open.
    start(stillCurrent);
    current = false;
    alerts_->answer(1);
    // The check is made after the answer and before the next dialog, so agreeing to the warning no
    // longer opens the panel.
    EXPECT_TRUE(panel_->shown.empty());

    // While the save panel is open.
    current = true;
    start(stillCurrent);
    alerts_->answer(1);
    ASSERT_EQ(panel_->shown.size(), 1u);
    current = false;
    panel_->answer(root_ / "report.json");
    // Both alerts are the warnings of the two rounds. A window that has moved on is not a failure
    // and is not reported as one.
    EXPECT_EQ(alerts_->shown.size(), 2u);  // no critical alert either
    EXPECT_TRUE(names(root_).empty());

    // The snapshot was taken when the export started: later changes to the window do not reach it.
    current = true;
    FlightCheckExportSnapshot snapshot = sample();
    FlightCheckReportExport::run(window_.get(), snapshot, stillCurrent, [] { return exportTime; });
    // run() has already returned and its warning is still open. The export must hold its own copy,
    // or the changed address would reach the file.
    snapshot.exactURL = "https://changed.test/";
    alerts_->answer(1);
    panel_->answer(root_ / "report.json");
    EXPECT_EQ(json::parse(readAll(root_ / "report.json"))["target_url"], sample().exactURL);
}

}  // namespace
}  // namespace gw
