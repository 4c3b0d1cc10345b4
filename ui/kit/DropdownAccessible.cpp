#include "ui/kit/DropdownAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <algorithm>
#include <memory>

#include "ui/kit/AccessibilityHidden.h"

namespace gw::DropdownAccessible {

namespace {

constexpr const char* property = "gwDropdownAccessible";

bool applied(const QObject* object) {
    return object != nullptr && object->property(property).toBool();
}

// The text a list shows: its item, else its placeholder.
QString shown(const QComboBox* list) {
    if (list->currentIndex() < 0) return list->placeholderText();
    return list->currentText();
}

bool open(const QComboBox* list) {
    return list->view() != nullptr && list->view()->isVisible();
}

// The dropdown whose list of choices `view` is (the view sits in the list's pop-up frame).
QComboBox* ownerOf(QObject* view) {
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (items == nullptr || items->parentWidget() == nullptr) return nullptr;
    auto* list = qobject_cast<QComboBox*>(items->parentWidget()->parentWidget());
    return list != nullptr && list->view() == items && applied(list) ? list : nullptr;
}

// One choice of the list: named by its text, selected when the list shows it, and on screen only
// while the list is open.
class Choice final : public QAccessibleInterface {
public:
    Choice(QComboBox* list, const QModelIndex& index) : list_(list), index_(index) {}

    int row() const { return index_.isValid() ? index_.row() : -1; }

    bool isValid() const override { return list_ != nullptr && list_->view() != nullptr && index_.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return list_ != nullptr && list_->view() != nullptr ? list_->view()->window()->windowHandle()
                                                            : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return isValid() ? QAccessible::queryAccessibleInterface(list_->view()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid() || kind != QAccessible::Name) return QString();
        const QString spoken = index_.data(Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? index_.data(Qt::DisplayRole).toString() : spoken;
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid() || !open(list_)) return QRect();
        QAbstractItemView* view = list_->view();
        const QRect area = view->visualRect(index_);
        return QRect(view->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override {
        QAccessible::State now;
        if (!isValid()) {
            now.invalid = true;
            return now;
        }
        now.selectable = true;
        now.focusable = true;
        now.selected = row() == list_->currentIndex();
        if (!open(list_)) {
            now.invisible = true;
            now.offscreen = true;
            return now;
        }
        QAbstractItemView* view = list_->view();
        now.focused = view->hasFocus() && view->currentIndex() == QModelIndex(index_);
        now.active = now.focused;
        return now;
    }

private:
    QPointer<QComboBox> list_;
    QPersistentModelIndex index_;
};

// The list of choices: a child of its dropdown, one choice a row.
class Choices final : public QAccessibleWidget {
public:
    Choices(QAbstractItemView* view, QComboBox* list)
        : QAccessibleWidget(view, QAccessible::List), list_(list) {}
    ~Choices() override {
        for (const QAccessible::Id id : made_) {
            if (QAccessible::accessibleInterface(id) != nullptr) QAccessible::deleteAccessibleInterface(id);
        }
    }

    QAccessibleInterface* parent() const override {
        return list_ != nullptr ? QAccessible::queryAccessibleInterface(list_.data())
                                : QAccessibleWidget::parent();
    }

    // Named as its dropdown is.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && list_ != nullptr) {
            if (QAccessibleInterface* owner = QAccessible::queryAccessibleInterface(list_.data()))
                return owner->text(QAccessible::Name);
        }
        return QAccessibleWidget::text(kind);
    }

    int childCount() const override { return list_ != nullptr ? list_->count() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (list_ == nullptr || index < 0 || index >= list_->count()) return nullptr;
        for (const QAccessible::Id id : made_) {
            auto* made = static_cast<Choice*>(QAccessible::accessibleInterface(id));
            if (made != nullptr && made->isValid() && made->row() == index) return made;
        }
        const QModelIndex index0 =
            list_->model()->index(index, list_->modelColumn(), list_->rootModelIndex());
        auto* choice = new Choice(list_, index0);
        made_ << QAccessible::registerAccessibleInterface(choice);
        return choice;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const QAccessible::Id id : made_) {
            if (QAccessible::accessibleInterface(id) == child)
                return static_cast<const Choice*>(child)->row();
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (QAccessibleInterface* choice = child(i); choice != nullptr && choice->rect().contains(x, y))
                return choice;
        }
        return nullptr;
    }

    QRect rect() const override {
        return list_ != nullptr && open(list_) ? QAccessibleWidget::rect() : QRect();
    }
    QAccessible::State state() const override {
        QAccessible::State now = QAccessibleWidget::state();
        if (list_ == nullptr || !open(list_)) {
            now.invisible = true;
            now.offscreen = true;
        }
        return now;
    }

private:
    QPointer<QComboBox> list_;
    mutable QList<QAccessible::Id> made_;
};

// A list read as a combo box: named by its caption, valued by its item (its text and its value),
// and opened by the reader's "show menu" or "press" as by a click. Its one child is the list of
// choices.
class Dropdown final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit Dropdown(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return shown(list());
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
        current.expanded = open(list());
        current.collapsed = !current.expanded;
        current.readOnly = true;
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
            if (open(list())) {
                list()->hidePopup();
            } else {
                list()->showPopup();
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    // The shown item as a read-only text, without a caret or a selection.
    QString text(int start, int end) const override {
        const QString all = shown(list());
        if (end < 0 || end > all.size()) end = int(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shown(list()).size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    int selectionCount() const override { return 0; }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }
};

QAccessibleInterface* dropdownFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType() || AccessibilityHidden::isHidden(object)) return nullptr;
    if (applied(object)) {
        auto* list = qobject_cast<QComboBox*>(object);
        return list != nullptr ? new Dropdown(list) : nullptr;
    }
    if (QComboBox* list = ownerOf(object)) return new Choices(static_cast<QAbstractItemView*>(object), list);
    return nullptr;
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
    // Elements a reader asked for earlier are made again, as the factory makes them.
    if (QAccessible::isActive()) {
        for (QObject* part : {static_cast<QObject*>(list), static_cast<QObject*>(list->view())}) {
            QAccessibleInterface* made = QAccessible::queryAccessibleInterface(part);
            if (made != nullptr && dynamic_cast<Dropdown*>(made) == nullptr &&
                dynamic_cast<Choices*>(made) == nullptr)
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
    }
    // The value read as text changes with the item shown.
    auto before = std::make_shared<QString>(shown(list));
    QObject::connect(list, &QComboBox::currentTextChanged, list, [list, before] {
        const QString now = shown(list);
        if (now == *before) return;
        QAccessibleTextUpdateEvent changed(list, 0, *before, now);
        *before = now;
        QAccessible::updateAccessibility(&changed);
    });
}

}  // namespace gw::DropdownAccessible
