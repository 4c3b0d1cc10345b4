// The problem-report form: as it opens with what a user typed, with the preview open and the log
// included, and with the form's own refusal in the status line.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>

#include "app/reports/ProblemReport.h"
#include "tools/gw-shots/Scene.h"
#include "tools/gw-shots/WindowStill.h"
#include "ui/kit/AlertDialog.h"
#include "ui/setup/ProblemReportWindow.h"

namespace {

using gw::ProblemReport;
using gw::ProblemReportView;
using gw::ProblemReportWindow;

// A host that never sends: the scenes only look.
class StillHost final : public gw::ProblemReportHost {
public:
    explicit StillHost(bool server = true) : server_(server) {}
    bool problemReportServerAvailable() const override { return server_; }
    // Drops the report and leaves the completion uncalled, so no answer from a server can change
    // what a scene shows.
    void sendProblemReport(const std::string&, const std::string&, const ProblemReport&, Completion) override {}
    void problemReportWindowDidClose() override {}

private:
    bool server_;
};

const ProblemReport::Diagnostics& diagnostics() {
    // Static because the function returns a reference: the list is built on the first call and
    // shared by the scenes after that.
    static const ProblemReport::Diagnostics facts = {
        {"app", "1.4.2 (318)"},
        {"macos", "Debian GNU/Linux 12 (bookworm)"},
        {"mac_model", "ThinkPad X1 Carbon Gen 11"},
        {"default_handler", "Glintwatch"},
        {"target_browser", "firefox-esr"},
        {"threat_data", "2026.12.09"},
        {"locale", "en_GB"},
    };
    return facts;
}

const char* const sampleLog =
    "2026-12-14T09:12:03Z launch 1.4.2 (318)\n"
    "2026-12-14T09:12:03Z threat data 2026.12.09 loaded from ~/.local/share/glintwatch\n"
    "2026-12-14T09:40:51Z link held: 2 signals\n"
    "2026-12-14T09:41:07Z hand-off refused by firefox-esr \u202Eexit 1\n"
    "2026-12-14T10:02:19Z link opened quietly";

enum class Shape { typed, previewWithLog, error, noServer };

gw::shots::SceneBuild form(Shape shape) {
    // The window takes a plain pointer to its host, so both hosts are static and outlive every
    // window built here.
    static StillHost served;
    static StillHost serverless(false);
    StillHost& host = shape == Shape::noServer ? serverless : served;
    const ProblemReport sansLog(diagnostics(), "");
    const ProblemReport withLog(diagnostics(), sampleLog);
    ProblemReportWindow window(&host, sansLog, withLog, std::string("A link was held that I believe is fine."));
    ProblemReportView* page = window.page();
    if (shape != Shape::error) page->emailField()->setText(QStringLiteral("sam@example.org"));
    if (shape == Shape::previewWithLog) {
        page->includeLogButton()->setChecked(true);
        page->toggleDisclosure();
    }
    if (shape == Shape::error) page->emailField()->setText(QStringLiteral("sam@"));
    window.show();
    // Delivers the pending show and layout events first, because the scroll position below is
    // computed from where the preview has been laid out.
    QApplication::processEvents();
    // The address "sam@" has no domain, so the status line gets the form's own refusal.
    if (shape == Shape::error) page->submit();
    if (shape == Shape::previewWithLog) {
        QScrollBar* bar = window.scrollView()->verticalScrollBar();
        // Leaves 24 pixels above the preview's parent widget: at y = 500 the bar goes to 476.
        // QScrollBar clamps the value to its range, so a short page needs no check.
        bar->setValue(int(page->previewView()->parentWidget()->y()) - 24);
    }
    gw::shots::SceneBuild build;
    // Taken while the window still exists. The window is a local and is gone on return, so the
    // scene hands over the still instead.
    build.widget = gw::shots::windowStill(window.window());
    return build;
}

}  // namespace

GW_SHOTS_SCENE("report-form", "problem report: the form with an address and a prefilled description",
               [] { return form(Shape::typed); });
GW_SHOTS_SCENE("report-form-preview-log", "problem report: the preview open, with the recent log included",
               [] { return form(Shape::previewWithLog); });
GW_SHOTS_SCENE("report-form-no-server", "problem report: a build that names no server says so at the top",
               [] { return form(Shape::noServer); });
GW_SHOTS_SCENE("report-form-error", "problem report: the form's refusal of an address in the status line",
               [] { return form(Shape::error); });
GW_SHOTS_SCENE("report-form-discard", "problem report: Escape with something typed asks before discarding it", [] {
    gw::shots::SceneBuild build;
    auto dialog = std::make_unique<gw::AlertDialog>(gw::ProblemReportView::discardQuestion());
    // The dialog is handed over as an ordinary widget to be shown and grabbed, so it must not
    // block other windows.
    dialog->setWindowModality(Qt::NonModal);
    build.widget = std::move(dialog);
    return build;
});
