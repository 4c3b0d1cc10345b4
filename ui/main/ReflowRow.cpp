#include "ui/main/ReflowRow.h"

#include <QBoxLayout>
#include <QResizeEvent>

#include <algorithm>

namespace gw {

ReflowRow::ReflowRow(QWidget* main, QWidget* side, int mainMinimum, int spacing, QWidget* parent)
    : QWidget(parent), main_(main), side_(side), mainMinimum_(mainMinimum) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    // The row's minimum is its stacked one (below), not the side-by-side one the layout would set.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    layout_->addWidget(main_, 1);
    layout_->addWidget(side_, 0);
}

QSize ReflowRow::minimumSizeHint() const {
    const QSize main = main_->minimumSizeHint().expandedTo(main_->minimumSize());
    // A hidden column takes no room, beside the main view or under it.
    if (side_->isHidden()) return main;
    const QSize side = side_->minimumSizeHint().expandedTo(side_->minimumSize());
    if (isStacked()) return {std::max(main.width(), side.width()), main.height() + layout_->spacing() + side.height()};
    return {std::max(main.width(), side.width()), std::max(main.height(), side.height())};
}

bool ReflowRow::isStacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

void ReflowRow::setMainMinimum(int width) {
    mainMinimum_ = width;
    reflow(this->width());
}

void ReflowRow::setMainKeepsItsWidth() {
    mainKeepsWidth_ = true;
    layout_->setStretchFactor(main_, 0);
    layout_->setStretchFactor(side_, 1);
    layout_->setAlignment(main_, Qt::AlignLeft);
}

void ReflowRow::reflow(int width) {
    const int sideWidth = std::max(side_->minimumWidth(), side_->minimumSizeHint().width());
    const bool stack = width > 0 && width < mainMinimum_ + layout_->spacing() + sideWidth;
    if (stack == isStacked()) return;
    layout_->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Under the table the column keeps its width at the leading edge.
    layout_->setAlignment(side_, stack ? Qt::AlignLeft | Qt::AlignTop : Qt::Alignment());
    if (mainKeepsWidth_) layout_->setAlignment(main_, Qt::AlignLeft);
    Q_EMIT stackedChanged(stack);
}

void ReflowRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reflow(width());
}

}  // namespace gw
