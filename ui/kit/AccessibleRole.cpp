/*
 * Stores the role as a number in a dynamic property of the widget, from which the factory builds
 * the accessible element when Qt first asks for one. A widget without the property, or one hidden
 * from assistive technology, is passed on to the other factories.
 */
#include "ui/kit/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>

#include "ui/kit/AccessibilityHidden.h"

namespace gw::AccessibleRole {

namespace {

constexpr const char* property = "gwAccessibleRole";

// A picture has no parts of its own to read.
class PictureAccessible final : public QAccessibleWidget {
public:
    explicit PictureAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || AccessibilityHidden::isHidden(object)) return nullptr;
    const QVariant role = object->property(property);
    if (!role.isValid()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // The role is fixed as the element is made: a later set() changes the property but not an
    // element that already exists. Pictures get their own class so that their child widgets are
    // not listed.
    if (role.toInt() == QAccessible::Graphic) return new PictureAccessible(widget);
    return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}

}  // namespace

void set(QWidget* widget, QAccessible::Role role) {
    if (!widget) return;
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(property, int(role));
}

// Tests that a role was stored, not which one; AccessibleWindow's factory leaves such widgets
// alone because of it.
bool isSet(const QObject* object) { return object != nullptr && object->property(property).isValid(); }

}  // namespace gw::AccessibleRole
