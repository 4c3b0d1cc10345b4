#include "ui/kit/TextLink.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/kit/ColorWithAlpha.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw {

TextLink::TextLink(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setFont(Fonts::system(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextLink::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 4, int(std::ceil(metrics.height())) + 4};
}

QSize TextLink::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 40), sizeHint().height()};
}

void TextLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    QColor color = Theme::accent.color();
    if (!isEnabled()) color.setAlphaF(0.5f);
    if (isDown()) color = color.darker(130);
    painter.setPen(color);
    const QFontMetricsF metrics(font());
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const Qt::Alignment align = (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    painter.drawText(box, align, metrics.elidedText(text(), Qt::ElideRight, box.width()));
    if (hasFocus() && focusRing_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withAlpha(Theme::accent, 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

void TextLink::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
}

void TextLink::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
}

void TextLink::focusInEvent(QFocusEvent* event) {
    focusRing_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void TextLink::focusOutEvent(QFocusEvent* event) {
    focusRing_ = false;
    QAbstractButton::focusOutEvent(event);
}

}  // namespace gw
