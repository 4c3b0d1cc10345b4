// The Flight Check window: the disclosure asked before the address is sent, a running job, the
// failure of an admission whose outcome is unknown (with its recovery controls), and a report whose
// classification did not match the pinned profile. The window's service never answers: the
// scenes only look.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>

#include <memory>

#include "tools/gw-shots/Scene.h"
#include "ui/flightcheck/FlightCheckConsent.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/AlertDialog.h"

namespace {

using namespace gw;

const char* const sampleAddress =
    "https://accounts.examp1e-wallet.test/signin/recover?session=7f3a9c2e&next=%2Fwallet%2Fseed-backup&lang=en";

// A service that never answers.
class StillService final : public FlightCheckServing {
public:
    void stop(std::function<void()>) override {}
    void availability(Completion<FlightCheck::Availability>) override {}
    void submit(std::string, FlightCheck::Availability, Completion<FlightCheck::Session>) override {}
    void poll(FlightCheck::Session, Completion<FlightCheck::Progress>) override {}
    void cancel(FlightCheck::Session, Completion<FlightCheck::Progress>) override {}
    void forget(FlightCheck::Session, std::function<void()>) override {}
    void discardPendingSubmission(std::function<void()>) override {}
};

FlightCheck::Availability sampleAvailability() {
    FlightCheck::Availability availability;
    availability.reason = FlightCheck::AvailabilityReason::available;
    availability.processorName = "Glintwatch Scanning GmbH";
    availability.region = "eu-central";
    availability.retentionSeconds = 3600;
    FlightCheck::Allowance allowance;
    allowance.visitsMonthRemaining = 18;
    allowance.visitsDayRemaining = 3;
    allowance.attemptsMonthRemaining = 37;
    allowance.attemptsDayRemaining = 6;
    availability.allowance = allowance;
    return availability;
}

std::unique_ptr<QWidget> still(QWidget* window) {
    window->show();
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    const QPixmap picture = window->grab();
    auto label = std::make_unique<QLabel>();
    label->setContentsMargins(0, 0, 0, 0);
    label->setPixmap(picture);
    label->setFixedSize(window->size());
    window->hide();
    return label;
}

shots::SceneBuild consent() {
    std::optional<Alert> alert = FlightCheckConsent::alert(sampleAddress, sampleAvailability());
    auto dialog = std::make_unique<AlertDialog>(*alert);
    shots::SceneBuild build;
    build.widget = std::move(dialog);
    return build;
}

// A made-up sign-in page as the scanner's screenshot.
FlightCheck::Artifact screenshot() {
    QImage page(640, 400, QImage::Format_RGB32);
    page.fill(QColor(0xF4, 0xF6, 0xFA));
    QPainter painter(&page);
    painter.fillRect(0, 0, 640, 56, QColor(0x1F, 0x3A, 0x8A));
    painter.fillRect(200, 110, 240, 200, Qt::white);
    painter.fillRect(224, 150, 192, 28, QColor(0xE2, 0xE8, 0xF3));
    painter.fillRect(224, 196, 192, 28, QColor(0xE2, 0xE8, 0xF3));
    painter.fillRect(224, 250, 192, 32, QColor(0x25, 0x63, 0xEB));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    FlightCheck::Artifact artifact;
    artifact.data = bytes.toStdString();
    artifact.descriptor = {"shot-1", "image/png", std::string(43, 'a'), std::int64_t(bytes.size())};
    artifact.pixelWidth = 640;
    artifact.pixelHeight = 400;
    return artifact;
}

FlightCheck::Progress untrustedReport() {
    using namespace FlightCheck;
    Report report;
    report.version = "deep_inspection.v1";
    report.runStatus = RunStatus::complete;
    report.contactState = ContactState::contactObserved;
    report.assessment = Assessment::highConcern;
    report.classificationTrusted = false;
    for (std::string_view code : Report::mandatoryStageCodesV1)
        report.stages.push_back({std::string(code), StageStatus::complete, "2026-12-14T10:00:05Z", "scanner", "1.0"});
    report.limitations = {};
    report.findings = {{"seed_phrase_request", Severity::high, {"page"}, {"dom_text"}}};
    report.observations = {{"credential_form_present", {"forms"}, {"forms"}}};
    Evidence& e = report.evidence;
    e.redirects = {{"https://accounts.examp1e-wallet.test/signin/recover", "initial", 302},
                   {"https://accounts.examp1e-wallet.test/seed", "server_redirect", 200}};
    e.finalURL = "https://accounts.examp1e-wallet.test/seed";
    e.dnsResolutions = {{"accounts.examp1e-wallet.test", {{"192.0.2.44", 300}}}};
    e.tlsConnections = {{"https://accounts.examp1e-wallet.test", "valid", "TLS 1.3", "CN=accounts.examp1e-wallet.test",
                         "CN=Example Issuing CA", {"accounts.examp1e-wallet.test"}, "2026-11-01T00:00:00Z",
                         "2027-02-01T00:00:00Z"}};
    e.finalResponse.status = 200;
    e.finalResponse.contentType = "text/html; charset=utf-8";
    e.page.renderStatus = "rendered";
    e.page.title = "Restore your wallet";
    e.page.language = "en";
    e.page.brandClaims = {"ExampleWallet"};
    e.page.domAnalyzed = true;
    e.page.visibleTextAnalyzed = true;
    e.page.framesAnalyzed = true;
    e.formsAnalyzed = true;
    e.forms = {{{"text", "text", "text"}, "https://collect.examp1e-wallet.test", "post"}};
    e.screenshotArtifactID = "shot-1";
    const Artifact shot = screenshot();
    report.artifacts = {shot.descriptor};

    Progress progress;
    progress.runStatus = report.runStatus;
    progress.contactState = report.contactState;
    progress.report = report;
    progress.artifacts = {shot};
    Provenance p;
    p.acceptedAt = "2026-12-14T10:00:00Z";
    p.navigationCommittedAt = "2026-12-14T10:00:02Z";
    p.contactObservedAt = "2026-12-14T10:00:03Z";
    p.reportedAt = "2026-12-14T10:00:09Z";
    p.browserVersion = "chromium-131.0";
    p.browserImageDigest = std::string(43, 'b');
    p.rulesetVersion = "rules-2026.12";
    p.rulesetDigest = std::string(43, 'r');
    p.stageManifestVersion = "stages-3";
    p.stageManifestDigest = std::string(43, 's');
    p.processorManifestVersion = "pm-1.4.0";
    p.processorManifestDigest = std::string(43, 'p');
    p.profileVersion = "profile-7";
    p.profileDigest = std::string(43, 'f');
    progress.provenance = p;
    return progress;
}

enum class Shape { running, unknownAdmission, report, reportEnd };

shots::SceneBuild window(Shape shape) {
    static StillService service;
    FlightCheckWindow window(service, {}, [](std::chrono::milliseconds, std::function<void()>) {});
    window.begin(sampleAddress);
    switch (shape) {
    case Shape::running: {
        FlightCheck::Progress running;
        running.runStatus = FlightCheck::RunStatus::running;
        running.contactState = FlightCheck::ContactState::navigationCommitted;
        window.apply(running);
        break;
    }
    case Shape::unknownAdmission: window.renderFailure(FlightCheck::Failure::admissionOutcomeUnknown); break;
    case Shape::report:
    case Shape::reportEnd: window.apply(untrustedReport()); break;
    }
    if (shape == Shape::reportEnd) {
        window.window()->show();
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        window.scrollView()->verticalScrollBar()->setValue(window.scrollView()->verticalScrollBar()->maximum());
    }
    shots::SceneBuild build;
    build.widget = still(window.window());
    return build;
}

}  // namespace

GW_SHOTS_SCENE("flightcheck-consent", "Flight Check: the disclosure asked before the exact address is sent", consent);
GW_SHOTS_SCENE("flightcheck-running", "Flight Check: a job the scanner is running, with Cancel Remote Check",
               [] { return window(Shape::running); });
GW_SHOTS_SCENE("flightcheck-failure-unknown-admission",
               "Flight Check: admission could not be confirmed; recovery and forgetting it offered",
               [] { return window(Shape::unknownAdmission); });
GW_SHOTS_SCENE("flightcheck-report-untrusted",
               "Flight Check: a report whose classification did not match the pinned profile",
               [] { return window(Shape::report); });
GW_SHOTS_SCENE("flightcheck-report-untrusted-end",
               "Flight Check: the end of that report, with the screenshot and the report's action row",
               [] { return window(Shape::reportEnd); });
