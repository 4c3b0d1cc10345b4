#include "ui/kit/SelectableRowView.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "ui/kit/PressableAccessible.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

class RowAccessible final : public PressableAccessible {
public:
    explicit RowAccessible(QWidget* widget) : PressableAccessible(widget, QAccessible::RadioButton) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = row()->isSelected();
        return state;
    }

protected:
    void press() override { row()->activate(); }

private:
    SelectableRowView* row() const { return static_cast<SelectableRowView*>(widget()); }
};

// Every subclass is a row: the factory is asked with each class name up the chain and answers at
// this one.
QAccessibleInterface* rowFactory(const QString& className, QObject* object) {
    // A widget hidden from assistive technology reads as the hidden element instead.
    return PressableAccessible::make<RowAccessible>(className, object, QLatin1StringView("gw::SelectableRowView"));
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

SelectableRowView::SelectableRowView(QWidget* parent) : QWidget(parent) {
    installAccessibleFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void SelectableRowView::setKeyFocused(bool focused) {
    if (keyFocused_ == focused) return;
    keyFocused_ = focused;
    update();
}

void SelectableRowView::selectionChanged() {
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void SelectableRowView::drawFocusRing(QPainter& painter, double radius) const {
    if (!isKeyFocused() || !hasFocus()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::accent.color(), 2));
    const double ring = std::max(1.0, radius - 2);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), ring, ring);
    painter.restore();
}

void SelectableRowView::focusInEvent(QFocusEvent* event) {
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: setKeyFocused(true); break;
    // Focus that comes back with the window or after a popup keeps what it had.
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason: break;
    default: setKeyFocused(false); break;
    }
    update();
    QWidget::focusInEvent(event);
}

void SelectableRowView::focusOutEvent(QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        setKeyFocused(false);
    update();
    QWidget::focusOutEvent(event);
}

void SelectableRowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    activate();
    event->accept();
}

void SelectableRowView::keyPressEvent(QKeyEvent* event) {
    if (!isKeyFocused()) setKeyFocused(true);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: activate(); break;
    case Qt::Key_Left:
    case Qt::Key_Up: move(-1); break;
    case Qt::Key_Right:
    case Qt::Key_Down: move(+1); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace gw
