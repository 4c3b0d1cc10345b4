#include "ui/kit/StateDotView.h"

#include <QPainter>

#include "ui/kit/AccessibilityHidden.h"

namespace gw {

StateDotView::StateDotView(DynamicColor color, QWidget* parent) : QWidget(parent), color_(color) {
    // Decoration: the text beside it says the same in words.
    AccessibilityHidden::hide(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(8, 14);
}

void StateDotView::setColor(DynamicColor color) {
    color_ = color;
    update();
}

void StateDotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_.color());
    const double x = layoutDirection() == Qt::RightToLeft ? width() - 8 : 0;
    painter.drawEllipse(QRectF(x, (height() - 8) / 2.0, 8, 8));
}

}  // namespace gw
