/*
 * Marks a button as a disclosure through one dynamic property, whose presence makes it one and
 * whose value says whether it is expanded. apply() installs the factory and sets the property, the
 * factory answers marked buttons with a Disclosure, and that element reads the property afresh
 * each time its state is asked. setExpanded() changes the value and then announces it.
 */
#include "ui/kit/AccessibleDisclosure.h"

#include <QAbstractButton>
#include <QAccessible>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/PressableAccessible.h"

namespace gw::AccessibleDisclosure {

namespace {

constexpr const char* property = "gwDisclosureExpanded";

class Disclosure final : public PressableAccessible {
public:
    explicit Disclosure(QAbstractButton* button) : PressableAccessible(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        QString read = PressableAccessible::text(kind);
        // Named by its title when nothing else names it.
        if (kind == QAccessible::Name && read.isEmpty()) read = button()->text().trimmed();
        return read;
    }

    QAccessible::State state() const override {
        QAccessible::State now = PressableAccessible::state();
        now.expandable = true;
        now.expanded = button()->property(property).toBool();
        now.collapsed = !now.expanded;
        return now;
    }

protected:
    void press() override { button()->click(); }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A null answer lets Qt go on to the other factories, so unmarked buttons keep their usual element
// and hidden ones are left to theirs.
QAccessibleInterface* disclosureFactory(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button == nullptr || !button->property(property).isValid() || AccessibilityHidden::isHidden(button))
        return nullptr;
    return new Disclosure(button);
}

}  // namespace

void apply(QAbstractButton* button) {
    if (button == nullptr) return;
    static const bool installed = [] {
        QAccessible::installFactory(disclosureFactory);
        return true;
    }();
    (void)installed;
    // A state that setExpanded() stored earlier is kept; otherwise the button starts collapsed.
    if (!button->property(property).isValid()) button->setProperty(property, false);
    if (QAccessible::isActive()) {
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
        // Qt caches one element per object, so one made before the button was marked would stay in
        // use. Once it is deleted, the next query goes through the factories again.
        if (made != nullptr && dynamic_cast<Disclosure*>(made) == nullptr)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void setExpanded(QAbstractButton* button, bool expanded) {
    if (button == nullptr) return;
    const QVariant before = button->property(property);
    button->setProperty(property, expanded);
    // Repeating the same state announces nothing; the first value ever stored is announced, even
    // false.
    if (before.isValid() && before.toBool() == expanded) return;
    QAccessible::State changed;
    // These bits say which states changed, not their new values: expanded and collapsed always
    // flip together.
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace gw::AccessibleDisclosure
