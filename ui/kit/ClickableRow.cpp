#include "ui/kit/ClickableRow.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/PressableAccessible.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// A clickable row is one button to assistive technology: its name says what it shows and where it
// leads, and its press action clicks it.
class ClickableRowAccessible final : public PressableAccessible {
public:
    explicit ClickableRowAccessible(QWidget* widget) : PressableAccessible(widget, QAccessible::Button) {}

    // The name covers what the row shows: the labels inside are not read again.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

protected:
    void press() override { static_cast<ClickableRow*>(widget())->click(); }
};

QAccessibleInterface* clickableRowFactory(const QString& className, QObject* object) {
    return PressableAccessible::make<ClickableRowAccessible>(className, object, QLatin1StringView("gw::ClickableRow"));
}

}  // namespace

ClickableRow::ClickableRow(QWidget* content, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)) {
    static const bool accessible = [] {
        QAccessible::installFactory(clickableRowFactory);
        return true;
    }();
    (void)accessible;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    layout->addWidget(content);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ClickableRow::click() {
    if (onClick_) onClick_();
}

void ClickableRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::groundSunken.color());
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    if (showsFocusRing_ && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent.color(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void ClickableRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        showsFocusRing_ = false;
        update();
        click();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ClickableRow::keyPressEvent(QKeyEvent* event) {
    if (!showsFocusRing_) {
        showsFocusRing_ = true;
        update();
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: click(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void ClickableRow::focusInEvent(QFocusEvent* event) {
    showsFocusRing_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void ClickableRow::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void ClickableRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void ClickableRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

QMenu* ClickableRow::makeContextMenu() {
    if (contextActions.empty()) return nullptr;
    auto* menu = new QMenu(this);
    for (const auto& [title, action] : contextActions) {
        QAction* item = menu->addAction(title);
        connect(item, &QAction::triggered, this, [action] {
            if (action) action();
        });
    }
    return menu;
}

void ClickableRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    if (menu == nullptr) {
        QWidget::contextMenuEvent(event);
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace gw
