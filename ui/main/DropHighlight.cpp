#include "ui/main/DropHighlight.h"

#include <QPainter>

#include "ui/kit/Theme.h"

namespace gw {

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void DropHighlight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::accent.color();
    fill.setAlphaF(0.06);
    painter.setBrush(fill);
    painter.setPen(QPen(Theme::accent.color(), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
}

}  // namespace gw
