#include "ui/kit/AccessibleWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AccessibleRole.h"

namespace gw::AccessibleWindow {

namespace {

// The widget's own child widgets a reader may meet, in Qt's order: not windows, not hidden.
QList<QWidget*> readableChildren(const QWidget* widget) {
    QList<QWidget*> found;
    for (QObject* child : widget->children()) {
        auto* part = qobject_cast<QWidget*>(child);
        if (part == nullptr || part->isWindow() || AccessibilityHidden::isHidden(part)) continue;
        // Qt's own parts that it never lists either.
        if (part->inherits("QFocusFrame") || part->inherits("QMenu") ||
            part->objectName() == QLatin1String("qt_rubberband") ||
            part->objectName() == QLatin1String("qt_spinbox_lineedit"))
            continue;
        found << part;
    }
    return found;
}

class Container : public QAccessibleWidget {
public:
    Container(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(readableChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> parts = readableChildren(widget());
        return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts.at(index))
                                                  : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->object() == nullptr || !child->object()->isWidgetType()) return -1;
        return int(readableChildren(widget()).indexOf(static_cast<QWidget*>(child->object())));
    }
};

class Window final : public Container {
public:
    explicit Window(QWidget* window)
        : Container(window, window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet
                                ? QAccessible::Dialog
                                : QAccessible::Window) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return Container::text(kind);
        if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        // The title, also while the window is minimised; the modified mark as the title bar shows it.
        QString title = widget()->windowTitle();
        title.replace(QLatin1String("[*]"), widget()->isWindowModified() ? QStringLiteral("*") : QString());
        return title;
    }
};

// A window of the application's own: a plain widget or made directly from one (Qt's own popups,
// such as a list's, are made from frames), and not a tooltip.
bool isOwnWindow(const QWidget* widget) {
    const QMetaObject* kind = widget->metaObject();
    const bool plain = kind == &QWidget::staticMetaObject || kind->superClass() == &QWidget::staticMetaObject;
    const Qt::WindowType type = widget->windowType();
    return plain && type != Qt::ToolTip && type != Qt::Desktop && type != Qt::SplashScreen;
}

// Asked with "QWidget" only when nothing more particular answered for the widget's own classes.
QAccessibleInterface* plainFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType()) return nullptr;
    // Hidden parts and parts given a role of their own read as those.
    if (AccessibilityHidden::isHidden(object) || AccessibleRole::isSet(object)) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->isWindow() && isOwnWindow(widget)) return new Window(widget);
    return new Container(widget, QAccessible::Client);
}

}  // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(plainFactory);
        return true;
    }();
    (void)installed;
}

void apply(QWidget* window) {
    install();
    if (window == nullptr || !QAccessible::isActive()) return;
    // An element made before the factory was there is made again, as the factory makes it.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
        made != nullptr && dynamic_cast<Container*>(made) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace gw::AccessibleWindow
