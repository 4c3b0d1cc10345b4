#include "ui/kit/DropdownAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>

#include "ui/kit/AccessibilityHidden.h"

namespace gw::DropdownAccessible {

namespace {

constexpr const char* property = "gwDropdownAccessible";

// A list read as a combo box: named by its caption, valued by its item, and opened by the
// reader's "show menu" or "press" as by a click. Its one child is the list of choices.
class Dropdown final : public QAccessibleWidget {
public:
    explicit Dropdown(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            if (list()->currentIndex() < 0) return list()->placeholderText();
            return list()->currentText();
        }
        if (kind == QAccessible::Name) {
            if (!list()->accessibleName().isEmpty()) return list()->accessibleName();
            // The label the list is the buddy of names it when nothing else does.
            for (const auto& [label, relation] : relations(QAccessible::Label)) {
                if (label != nullptr) return label->text(QAccessible::Name);
            }
            return QString();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State current = QAccessibleWidget::state();
        current.expandable = true;
        const bool open = list()->view() != nullptr && list()->view()->isVisible();
        current.expanded = open;
        current.collapsed = !open;
        return current;
    }

    int childCount() const override { return list()->view() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index != 0 || list()->view() == nullptr) return nullptr;
        return QAccessible::queryAccessibleInterface(list()->view());
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && list()->view() != nullptr && child->object() == list()->view() ? 0 : -1;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (list()->isEnabled()) names << showMenuAction() << pressAction();
        return names;
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            if (!list()->isEnabled()) return;
            if (list()->view() != nullptr && list()->view()->isVisible()) {
                list()->hidePopup();
            } else {
                list()->showPopup();
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* dropdownFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType() || !object->property(property).toBool()) return nullptr;
    if (AccessibilityHidden::isHidden(object)) return nullptr;
    auto* list = qobject_cast<QComboBox*>(object);
    return list != nullptr ? new Dropdown(list) : nullptr;
}

}  // namespace

void apply(QComboBox* list) {
    if (list == nullptr) return;
    static const bool installed = [] {
        QAccessible::installFactory(dropdownFactory);
        return true;
    }();
    (void)installed;
    list->setProperty(property, true);
}

}  // namespace gw::DropdownAccessible
