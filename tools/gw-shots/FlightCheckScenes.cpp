// The Flight Check window: the disclosure asked before the address is sent, a running job, the
// failure of an admission whose outcome is unknown (with its recovery controls), a report whose
// classification did not match the pinned profile, and the report of a private address the scanner
// would not visit. The window's service never answers: the scenes only look.
#include <QApplication>
#include <QScrollBar>

#include <memory>
#include <string_view>

#include "tools/gw-shots/FlightCheckSamples.h"
#include "tools/gw-shots/Scene.h"
#include "tools/gw-shots/WindowStill.h"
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

shots::SceneBuild consent(const std::string& address) {
    std::optional<Alert> alert = FlightCheckConsent::alert(address, sampleAvailability());
    auto dialog = std::make_unique<AlertDialog>(*alert);
    shots::SceneBuild build;
    build.widget = std::move(dialog);
    return build;
}

enum class Shape { running, unknownAdmission, report, reportEnd, privateAddress };

// What the scanner reports of an address no visit may reach: kept from it at navigation.
FlightCheck::Progress refusedAtNavigation() {
    FlightCheck::Report report;
    report.version = "deep_inspection.v1";
    report.runStatus = FlightCheck::RunStatus::complete;
    report.contactState = FlightCheck::ContactState::notCommitted;
    report.assessment = FlightCheck::Assessment::inconclusive;
    report.classificationTrusted = true;
    for (const char* stage : {"dns", "navigation", "tls", "render"}) {
        FlightCheck::Stage shown;
        shown.code = stage;
        shown.status = std::string_view(stage) == "dns" ? FlightCheck::StageStatus::complete
                                                         : FlightCheck::StageStatus::limited;
        report.stages.push_back(shown);
    }
    report.limitations.push_back({"essential_resource_blocked", "navigation", "2026-12-16T23:00:00Z"});
    report.evidence.redirects.push_back({"http://192.168.10.5/login", "initial", 0});
    FlightCheck::Progress progress;
    progress.runStatus = report.runStatus;
    progress.contactState = report.contactState;
    progress.report = report;
    return progress;
}

shots::SceneBuild window(Shape shape) {
    static StillService service;
    FlightCheckWindow window(service, {}, [](std::chrono::milliseconds, std::function<void()>) {});
    window.begin(shape == Shape::privateAddress ? "http://192.168.10.5/login" : sampleAddress);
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
    case Shape::reportEnd: window.apply(shots::flightCheckReportProgress(false)); break;
    case Shape::privateAddress: window.apply(refusedAtNavigation()); break;
    }
    if (shape == Shape::reportEnd) {
        window.window()->show();
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        window.scrollView()->verticalScrollBar()->setValue(window.scrollView()->verticalScrollBar()->maximum());
    }
    shots::SceneBuild build;
    build.widget = gw::shots::windowStill(window.window());
    return build;
}

}  // namespace

GW_SHOTS_SCENE("flightcheck-consent", "Flight Check: the disclosure asked before the exact address is sent",
               [] { return consent(sampleAddress); });
GW_SHOTS_SCENE("flightcheck-consent-long-address", "Flight Check: the disclosure of a very long address, which scrolls",
               [] {
                   std::string address = std::string(sampleAddress) + "&state=";
                   for (int i = 0; i < 60; ++i) address += "c2Vzc2lvbi1ibG9i";
                   return consent(address);
               });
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
GW_SHOTS_SCENE("flightcheck-report-private-address",
               "Flight Check: the report of a private address, which the scanner does not visit",
               [] { return window(Shape::privateAddress); });
