// What assistive technology sees of a widget that acts as one button (a pill, a selectable row, a
// clickable row, a switch): the press action listed first, run only while the widget is enabled.
// Main thread only.
#pragma once

#include <QAccessibleWidget>
#include <QLatin1StringView>

namespace gw {

class PressableAccessible : public QAccessibleWidget {
public:
    PressableAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QStringList actionNames() const override;
    void doAction(const QString& name) override;

    // The widget an accessibility factory asked about `className` answers for: `object` when it is
    // a widget, `className` is `wanted` (the factory is asked with each class name up the chain)
    // and it was not hidden from assistive technology; else null.
    static QWidget* widgetFor(const QString& className, QObject* object, QLatin1StringView wanted);
    // The factory's answer: a new `Accessible` for that widget, or null.
    template <class Accessible>
    static QAccessibleInterface* make(const QString& className, QObject* object, QLatin1StringView wanted) {
        QWidget* widget = widgetFor(className, object, wanted);
        return widget ? new Accessible(widget) : nullptr;
    }

protected:
    // What pressing does: a click, or the row's activation.
    virtual void press() = 0;
};

}  // namespace gw
