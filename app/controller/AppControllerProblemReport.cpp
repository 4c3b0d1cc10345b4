// Problem reports: gathering the facts of this installation into the two reports, the report form
// (one at a time), sending through the problem-report client once the network disclosure is
// accepted, and "Copy Diagnostics". The client writes the only log line (a failure's shape).
#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "platform/AppPaths.h"
#include "stores/Localization.h"
#include "stores/Log.h"

namespace gw {

namespace {

// Runs a completion on a later turn of the main loop, through the application object, so that it
// runs exactly once even when the controller is gone by then.
void later(ProblemReportHost::Completion completion, std::optional<std::string> message) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !completion) return;
    QMetaObject::invokeMethod(
        application, [completion = std::move(completion), message = std::move(message)] { completion(message); },
        Qt::QueuedConnection);
}

}  // namespace

ReportFacts AppController::reportFacts() const {
    const Settings& effective = settingsOverlay_->effective();
    ReportFacts facts;
    if (*build::version != '\0') facts.version = build::version;
    if (*build::buildNumber != '\0') facts.build = build::buildNumber;
    facts.operatingSystem = ReportFacts::currentOperatingSystem();
    facts.hardwareModel = ReportFacts::hardwareModelIdentifier();
    facts.isDefaultBrowser = isDefaultBrowser_;
    facts.targetBrowser = effective.targetBrowserBundleID;
    if (facts.targetBrowser && environment_.installedBrowsers) {
        for (const Interception::Browser& browser : environment_.installedBrowsers()) {
            if (browser.bundleID == *facts.targetBrowser) facts.targetBrowserName = browser.name;
        }
    }
    facts.threatDataVersion = threatLists_.version();
    facts.locale = effective.languageOverride.value_or(QLocale::system().name().toStdString());
    facts.state = state();
    return facts;
}

std::pair<ProblemReport, ProblemReport> AppController::buildProblemReports() const {
    const ProblemReport::Diagnostics diagnostics = reportFacts().diagnostics();
    // The excerpt names the home folder "~" before it is bounded, so the preview shows exactly
    // what is sent.
    std::string log;
    for (const std::string& line : Log::tail(60)) {
        if (!log.empty()) log += "\n";
        log += line;
    }
    return {ProblemReport(diagnostics, ""), ProblemReport(diagnostics, ProblemReport::withHomeAsTilde(log, AppPaths::home()))};
}

void AppController::openProblemReport(const std::optional<std::string>& prefill) {
    auto [sansLog, withLog] = buildProblemReports();
    if (reportWindow_) {
        reportWindow_->update(sansLog, withLog);
        reportWindow_->show();
        return;
    }
    if (!environment_.windows.makeProblemReportWindow) return;
    reportWindow_ = environment_.windows.makeProblemReportWindow(this, sansLog, withLog, prefill);
    if (!reportWindow_) return;
    reportWindow_->show();
    updateActivationPolicy();
}

void AppController::sendProblemReport(const std::string& email, const std::string& description,
                                      const ProblemReport& report, Completion completion) {
    if (!settingsOverlay_->effective().networkDisclosureAccepted) {
        later(std::move(completion),
              T("Finish setup and accept the network disclosure before using this online service."));
        return;
    }
    if (!problemReportClient_) {
        later(std::move(completion), ProblemReportClient::unavailableMessage());
        return;
    }
    problemReportClient_->sendInBackground(email, description, report.diagnostics(), report.logTail(),
                                           [completion = std::move(completion)](ProblemReportClient::Answer answer) {
                                               later(completion, std::move(answer));
                                           });
}

void AppController::problemReportWindowDidClose() {
    // The window may still be running the code that closed it: released on a later turn.
    std::shared_ptr<ProblemReportWindowInterface> closing(std::move(reportWindow_));
    QTimer::singleShot(0, QCoreApplication::instance(), [closing] {});
    updateActivationPolicy();
}

void AppController::copyDiagnostics() {
    const std::string text = reportFacts().copiedText();
    AlertContent alert;
    alert.style = AlertContent::Style::informational;
    alert.message = T("Diagnostics copied");
    alert.informativeText =
        T("The app version, Linux version, computer model, which app handles links and which browser they open "
          "in, and the threat-data version are on the clipboard. Nothing about any link you clicked is included.");
    alert.buttons = {T("OK")};
    if (environment_.copyToClipboard) environment_.copyToClipboard(text);
    if (environment_.alerts) environment_.alerts->present(alert, [](int) {});
}

}  // namespace gw
