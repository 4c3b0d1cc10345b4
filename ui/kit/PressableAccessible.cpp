#include "ui/kit/PressableAccessible.h"

#include <QWidget>

#include "ui/kit/AccessibilityHidden.h"

namespace gw {

QStringList PressableAccessible::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    names.prepend(pressAction());
    return names;
}

void PressableAccessible::doAction(const QString& name) {
    if (name == pressAction()) {
        if (widget()->isEnabled()) press();
        return;
    }
    QAccessibleWidget::doAction(name);
}

QWidget* PressableAccessible::widgetFor(const QString& className, QObject* object, QLatin1StringView wanted) {
    if (className == wanted && object && object->isWidgetType() && !AccessibilityHidden::isHidden(object))
        return static_cast<QWidget*>(object);
    return nullptr;
}

}  // namespace gw
