#include "ui/kit/AccessibilityHidden.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace gw::AccessibilityHidden {

namespace {

constexpr const char* property = "gwAccessibilityHidden";

// Where a part of Qt's own lists it among its children (a text field lists its viewport), it reads
// as an empty filler that is not on screen: a role every reader knows to pass over, never the
// invalid role of an element without one.
class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}
    QAccessible::State state() const override {
        QAccessible::State hidden = QAccessibleWidget::state();
        hidden.invisible = true;
        return hidden;
    }
    QString text(QAccessible::Text) const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    if (object && object->isWidgetType() && isHidden(object))
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

void hide(QWidget* widget) {
    if (!widget) return;
    // Installed on first use, after the kit's other factories, so it is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(property, true);
}

bool isHidden(const QObject* object) { return object && object->property(property).toBool(); }

}  // namespace gw::AccessibilityHidden
