#include "ui/main/MainWindowAccessibility.h"

#include <QAccessible>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "stores/Localization.h"
#include "ui/kit/PaneHeader.h"

namespace gw::MainWindowAccessibility {

namespace {

bool isHeading(const QWidget* widget) {
    if (widget->objectName() != QLatin1String(PaneHeader::navigationTargetName)) return false;
    // A widget hidden on purpose is not offered to assistive technology.
    if (widget->isHidden()) return false;
    return QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget)) != nullptr;
}

FocusSink& focusSink() {
    static FocusSink sink;
    return sink;
}

void postFocus(QWidget* view, QWidget* heading) {
    QAccessibleEvent layout(view, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&layout);
    QAccessibleEvent focus(heading, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

}  // namespace

void setFocusSink(FocusSink sink) { focusSink() = std::move(sink); }

QWidget* firstHeading(QWidget* view) {
    if (view == nullptr) return nullptr;
    if (isHeading(view)) return view;
    for (QObject* child : view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        if (QWidget* found = firstHeading(widget)) return found;
    }
    return nullptr;
}

void focusFirstHeading(QWidget* view) {
    if (view == nullptr || view->window() == nullptr || !view->window()->isVisible()) return;
    QWidget* heading = firstHeading(view);
    if (heading == nullptr) return;
    QPointer<QWidget> weakView(view);
    QPointer<QWidget> weakHeading(heading);
    QTimer::singleShot(0, view, [weakView, weakHeading] {
        if (!weakView || !weakHeading) return;
        QWidget* window = weakView->window();
        if (window == nullptr || !window->isVisible() || weakHeading->window() != window) return;
        if (focusSink()) {
            focusSink()(weakView.data(), weakHeading.data());
        } else {
            postFocus(weakView.data(), weakHeading.data());
        }
    });
}

QString chartValue(const std::vector<int>& points, const QStringList& labels) {
    const std::size_t pairs = std::min(points.size(), static_cast<std::size_t>(labels.size()));
    QStringList pieces;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string count = TP("%d links checked", points[i]);
        pieces << QString::fromStdString(
            TF("%1$@: %2$@", labels[static_cast<qsizetype>(i)].toStdString(), count));
    }
    return pieces.join(QStringLiteral("; "));
}

}  // namespace gw::MainWindowAccessibility
