#include "ui/kit/FormRow.h"

#include <cmath>

#include "ui/kit/PillButton.h"

namespace gw {

namespace FormRowHeight {

void pin(QWidget* view, double height) {
    if (!view || !(height >= 0)) return;
    view->setFixedHeight(int(std::lround(height)));
}

void adopt(QWidget* view, double height) {
    if (!view) return;
    if (auto* control = dynamic_cast<FormRowControl*>(view)) {
        control->adoptRowHeight(height);
    } else if (auto* pill = qobject_cast<PillButton*>(view)) {
        if (pill->pillHeight() != height || std::isnan(height)) pill->setPillHeight(height);
        pin(pill, height);
    }
}

}  // namespace FormRowHeight

FormRow::FormRow(const std::vector<QWidget*>& views, double height, double spacing, QWidget* parent)
    : QWidget(parent), controlHeight_(height), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(int(std::lround(spacing)));
    for (QWidget* view : views) addArrangedView(view);
}

void FormRow::addArrangedView(QWidget* view) { insertArrangedView(view, -1); }

void FormRow::insertArrangedView(QWidget* view, int index) {
    if (!view) return;
    FormRowHeight::adopt(view, controlHeight_);
    row_->insertWidget(index, view, 0, Qt::AlignVCenter);
}

}  // namespace gw
