#include "ui/flightcheck/FlightCheckReportView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/flightcheck/FlightCheckWording.h"

namespace gw {

using namespace FlightCheck;

Assessment FlightCheckReportView::effectiveAssessment(const Report& report) {
    return report.classificationTrusted ? report.assessment : Assessment::inconclusive;
}

std::optional<QImage> FlightCheckReportView::decodedScreenshot(const Artifact&) { return std::nullopt; }

void FlightCheckReportView::render(QVBoxLayout& content, const Report& report, const Progress&,
                                   const std::optional<Provenance>&, const std::vector<Artifact>&, int) {
    auto* headline = new QLabel(FlightCheckWording::assessmentName(effectiveAssessment(report)));
    headline->setTextFormat(Qt::PlainText);
    content.addWidget(headline);
}

}  // namespace gw
