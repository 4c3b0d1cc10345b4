// A window as a keyboard user meets it: the stops Tab reaches from a starting control, what a
// screen reader names each, and whether each looks different with focus than without, measured
// as the contrast of the changed pixels with what was there before.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gw::test {

inline void settleEvents(int turns = 6) {
    for (int i = 0; i < turns; ++i) QApplication::processEvents();
}

// What a screen reader says for the view: its accessible name.
inline QString spokenName(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node != nullptr ? node->text(QAccessible::Name).trimmed() : QString();
}

inline QString describeStop(QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (widget->parentWidget() != nullptr)
        name += QStringLiteral(" in ") + QString::fromLatin1(widget->parentWidget()->metaObject()->className());
    return QStringLiteral("%1 \"%2\" %3x%4").arg(name, spokenName(widget)).arg(widget->width()).arg(widget->height());
}

// The stops Tab visits from `start` (included) until focus comes back round or leaves the window.
inline std::vector<QWidget*> tabStops(QWidget* start, int most = 80) {
    std::vector<QWidget*> stops{start};
    start->setFocus(Qt::TabFocusReason);
    settleEvents(3);
    for (int step = 0; step < most; ++step) {
        QWidget* current = QApplication::focusWidget();
        if (current == nullptr) break;
        QKeyEvent tabKey(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(current, &tabKey);
        settleEvents(3);
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr || focused == start || focused->window() != start->window()) break;
        if (std::find(stops.begin(), stops.end(), focused) != stops.end()) break;
        stops.push_back(focused);
    }
    return stops;
}

// The window's pixels around the view (a focus ring may be drawn just outside it).
inline QImage pixelsAround(QWidget* widget) {
    QWidget* window = widget->window();
    const QRect area = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).adjusted(-4, -4, 4, 4) & window->rect();
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// WCAG's relative luminance of a colour and the contrast ratio of two.
inline double relativeLuminance(QRgb colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour) / 255.0) + 0.7152 * linear(qGreen(colour) / 255.0) +
           0.0722 * linear(qBlue(colour) / 255.0);
}
inline double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The view's focus mark: the pixels that differ with keyboard focus and without, and how many of
// them stand out from what was there without focus by at least `ratio`.
struct FocusMark {
    int changed = 0;
    int standingOut = 0;
    double strongest = 1;
};
inline FocusMark measureFocusMark(QWidget* widget, double ratio = 3.0) {
    widget->setFocus(Qt::TabFocusReason);
    settleEvents(3);
    const QImage focused = pixelsAround(widget);
    widget->clearFocus();
    settleEvents(3);
    const QImage unfocused = pixelsAround(widget);
    FocusMark mark;
    if (focused.size() != unfocused.size()) return mark;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QRgb with = focused.pixel(x, y);
            const QRgb without = unfocused.pixel(x, y);
            if (with == without) continue;
            ++mark.changed;
            const double measured = contrastRatio(with, without);
            mark.strongest = std::max(mark.strongest, measured);
            if (measured >= ratio) ++mark.standingOut;
        }
    }
    return mark;
}

}  // namespace gw::test
