#include "ui/kit/CleanFieldStyle.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>
#include <QPainterPath>

#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw::CleanFieldStyle {

DynamicColor borderColor(bool focused) { return focused ? Theme::accent : Theme::line; }

double borderWidth(bool focused) { return focused ? 2 : 1; }

namespace {

// The field draws no ground of its own: the well painted under it shows through.
void applyColors(QLineEdit& field) {
    QPalette colors = field.palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Window, Qt::transparent);
    colors.setColor(QPalette::Text, Theme::ink.color());
    colors.setColor(QPalette::PlaceholderText, Theme::inkMute.color());
    field.setPalette(colors);
    field.update();
}

}  // namespace

void prepare(QLineEdit& field) {
    field.setFrame(false);
    field.setFont(Fonts::system(13.5));
    field.setAttribute(Qt::WA_MacShowFocusRect, false);
    QObject::connect(&Appearance::shared(), &Appearance::changed, &field, [&field] { applyColors(field); });
    applyColors(field);
}

void paint(QPainter& painter, const QRectF& bounds, bool focused) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = borderWidth(focused);
    // The outline lies inside the bounds, as a layer border does.
    const QRectF edge = bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const double radius = std::max(0.0, cornerRadius - width / 2);
    QPainterPath outer;
    outer.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(outer, Theme::groundRaised.color());
    painter.setPen(QPen(borderColor(focused).color(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(edge, radius, radius);
    painter.restore();
}

bool focusIn(const QWidget& field, bool& focused) {
    if (!field.hasFocus() || focused) return false;
    focused = true;
    return true;
}

bool focusOut(const QFocusEvent& event, bool& focused) {
    const Qt::FocusReason reason = event.reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || !focused) return false;
    focused = false;
    return true;
}

}  // namespace gw::CleanFieldStyle
