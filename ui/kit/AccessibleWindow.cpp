#include "ui/kit/AccessibleWindow.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <QWidget>

#include <vector>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AccessiblePopups.h"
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

// A window of the application's own: a plain widget or made directly from one (a main window;
// Qt's own popups, such as a list's, are made from frames), and not a tooltip.
bool isOwnWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    const QMetaObject* kind = widget->metaObject();
    const bool plain = kind == &QWidget::staticMetaObject || kind->superClass() == &QWidget::staticMetaObject;
    const Qt::WindowType type = widget->windowType();
    return plain && type != Qt::ToolTip && type != Qt::Desktop && type != Qt::SplashScreen;
}

// A plain widget as a reader meets it, decided each time it is asked: a part is often asked about
// (by its first name, say) before its owner takes it in, while it is still a window of its own.
// While it is one of the application's windows it is a frame (a dialog when it is one), named by
// its title in every state and not on screen while minimised; otherwise a filler holding its
// readable parts.
class Container final : public QAccessibleWidget {
public:
    explicit Container(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QAccessible::Role role() const override {
        if (!isOwnWindow(widget())) return QAccessible::Client;
        const Qt::WindowType type = widget()->windowType();
        return type == Qt::Dialog || type == Qt::Sheet ? QAccessible::Dialog : QAccessible::Window;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isOwnWindow(widget())) return QAccessibleWidget::text(kind);
        if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        // The title, also while the window is minimised; the modified mark as the title bar shows it.
        QString title = widget()->windowTitle();
        title.replace(QLatin1String("[*]"), widget()->isWindowModified() ? QStringLiteral("*") : QString());
        return title;
    }

    // A minimised window is not on screen, though Qt still counts it as shown.
    QAccessible::State state() const override {
        QAccessible::State now = QAccessibleWidget::state();
        if (isOwnWindow(widget()) && widget()->isMinimized()) now.offscreen = true;
        return now;
    }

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

// A dialog of the application's own, as Qt reads a dialog, that also says whether it is modal: a
// reader then knows that nothing else of the application answers until it is closed.
class Dialog final : public QAccessibleWidget {
public:
    explicit Dialog(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Dialog) {}

    QAccessible::State state() const override {
        QAccessible::State now = QAccessibleWidget::state();
        if (widget()->isModal()) now.modal = true;
        return now;
    }
};

// The application as a reader names it: the name people know it by, whatever name the desktop
// files it under.
QString& applicationName() {
    static QString name;
    return name;
}

// The application's element, the one of the whole process: named as above, its windows as Qt
// lists them followed by the popups shown (AccessiblePopups), which Qt leaves out.
class Application final : public QAccessibleApplication {
public:
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && !applicationName().isEmpty()) return applicationName();
        return QAccessibleApplication::text(kind);
    }

    int childCount() const override {
        return QAccessibleApplication::childCount() + int(AccessiblePopups::shown().size());
    }

    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleApplication::childCount();
        if (index < own) return QAccessibleApplication::child(index);
        const std::vector<QWidget*> popups = AccessiblePopups::shown();
        const std::size_t extra = std::size_t(index - own);
        return extra < popups.size() ? QAccessible::queryAccessibleInterface(popups[extra]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleApplication::indexOfChild(child);
        if (own >= 0 || child == nullptr) return own;
        const std::vector<QWidget*> popups = AccessiblePopups::shown();
        for (std::size_t i = 0; i < popups.size(); ++i) {
            if (child->object() == popups[i]) return QAccessibleApplication::childCount() + int(i);
        }
        return -1;
    }
};

// Asked with "QWidget" only when nothing more particular answered for the widget's own classes; a
// main window (a QMainWindow itself, not a class of its own) reads as the other windows do.
QAccessibleInterface* plainFactory(const QString& className, QObject* object) {
    if (object != nullptr && object == QCoreApplication::instance() &&
        className == QLatin1String(object->metaObject()->className())) {
        return new Application;
    }
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Our own dialogs, asked by their own class name before Qt's factory is asked for QDialog's.
    if (qobject_cast<QDialog*>(widget) != nullptr && className.startsWith(QLatin1String("gw::")) &&
        className == QLatin1String(object->metaObject()->className())) {
        return new Dialog(widget);
    }
    if (className == QLatin1String("QMainWindow"))
        return object->metaObject() == &QMainWindow::staticMetaObject ? new Container(widget) : nullptr;
    if (className != QLatin1String("QWidget")) return nullptr;
    // Hidden parts and parts given a role of their own read as those.
    if (AccessibilityHidden::isHidden(object) || AccessibleRole::isSet(object)) return nullptr;
    return new Container(widget);
}

}  // namespace

// The application's element is this file's Application: one made before (the accessibility
// bridge makes it as the application object is made, when a reader is already listening) is made
// again, the next time it is asked for.
void ownApplicationElement() {
    if (QCoreApplication::instance() == nullptr) return;
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
        made != nullptr && dynamic_cast<Application*>(made) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void install() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(plainFactory);
        installed = true;
    }
    ownApplicationElement();
}

void nameApplication(const QString& name) {
    applicationName() = name;
    install();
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
