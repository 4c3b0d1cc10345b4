// gw-shots flightcheck-report-lines: every line of a trusted Flight Check report, the whole
// column at the window's width without the scroll view, so each section can be looked at.
#include <QPainter>
#include <QVBoxLayout>

#include "stores/Localization.h"
#include "tools/gw-shots/FlightCheckSamples.h"
#include "tools/gw-shots/Scene.h"
#include "ui/flightcheck/FlightCheckReportView.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Theme.h"

namespace {

class Column : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), gw::Theme::ground.color());
    }
};

gw::shots::SceneBuild buildReportLines() {
    auto column = std::make_unique<Column>();
    auto* content = new QVBoxLayout(column.get());
    content->setContentsMargins(28, 26, 28, 28);
    content->setSpacing(14);
    content->addWidget(new gw::AttributedLabel(
        gw::Theme::tightTitle(QString::fromStdString(gw::T("Flight Check")), 25)));
    const gw::FlightCheck::Progress progress = gw::shots::flightCheckReportProgress(true);
    gw::FlightCheckReportView::render(*content, *progress.report, progress, progress.provenance, progress.artifacts);
    content->addStretch();
    column->setFixedWidth(700);
    column->setFixedHeight(column->heightForWidth(700) > 0 ? column->heightForWidth(700)
                                                           : content->totalHeightForWidth(700));
    return {std::move(column), {}};
}

GW_SHOTS_SCENE("flightcheck-report-lines", "Every line of a trusted Flight Check report, unscrolled", buildReportLines);

}  // namespace
