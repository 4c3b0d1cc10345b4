#include "ui/main/ElidingLabel.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace gw {

namespace PlainToolTip {

void show(const QPoint& globalPos, const QString& text, QWidget* widget) {
    // Escaped and wrapped, so a tool tip never takes the text for rich text.
    QToolTip::showText(globalPos, QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped()),
                       widget);
}

}  // namespace PlainToolTip

ElidingLabel::ElidingLabel(const QFont& font, DynamicColor color, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), font_(font), color_(color), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { update(); });
}

void ElidingLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    sizeHint_ = QSize();
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidingLabel::setColor(DynamicColor color) {
    color_ = color;
    update();
}

void ElidingLabel::setLabelFont(const QFont& font) {
    font_ = font;
    sizeHint_ = QSize();
    updateGeometry();
    update();
}

QString ElidingLabel::shownText() const {
    return QFontMetricsF(font_).elidedText(text_, mode_, width());
}

QSize ElidingLabel::sizeHint() const {
    if (!sizeHint_.isValid()) {
        const QFontMetricsF metrics(font_);
        sizeHint_ = QSize(int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height())));
    }
    return sizeHint_;
}

QSize ElidingLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_.color());
    painter.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shownText());
}

bool ElidingLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        if (isElided()) PlainToolTip::show(static_cast<QHelpEvent*>(event)->globalPos(), text_, this);
        else QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace gw
