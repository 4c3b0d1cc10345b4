// The Flight Check window's report view and its export: the window's frame around the report
// view's lines, and the export started from a snapshot of what the window holds.
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/flightcheck/FlightCheckReportExport.h"
#include "ui/flightcheck/FlightCheckReportView.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/Announce.h"
#include "stores/Localization.h"

namespace gw {

void FlightCheckWindow::renderReport(const FlightCheck::Report& report, const FlightCheck::Progress& progress) {
    resetContent();
    const int visible = scrollView_ ? scrollView_->viewport()->width() : 0;
    const int lineWidth = visible > 56 ? visible - 56 : FlightCheckReportView::defaultLineWidth;
    FlightCheckReportView::render(*stack_, report, progress, provenance_, artifacts_, lineWidth, exactURL_.value_or(""));
    Offers offers;
    offers.exportReport = true;
    offers.startNew = true;
    addButtons(offers);
    if (scrollView_) scrollView_->verticalScrollBar()->setValue(0);
    if (announcedReport_ != generation_) {
        announcedReport_ = generation_;
        Announce::post(QString::fromStdString(T("The Flight Check report has arrived.")), window(), false);
    }
}

void FlightCheckWindow::exportReport() {
    // Everything the document holds is taken now; the flow ends by itself if this check goes.
    std::optional<FlightCheckExportSnapshot> snapshot =
        FlightCheckReportExport::snapshot(exactURL_, report_, provenance_, artifacts_, artifactFailures_);
    if (!snapshot) return;
    QPointer<FlightCheckWindow> weak(this);
    const QUuid generation = generation_;
    FlightCheckReportExport::run(window(), std::move(*snapshot),
                                 [weak, generation] { return weak && weak->generation_ == generation; });
}

}  // namespace gw
