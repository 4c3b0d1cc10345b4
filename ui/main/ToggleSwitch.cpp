#include "ui/main/ToggleSwitch.h"

#include <QAccessible>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

#include "ui/kit/PressableAccessible.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// A switch reads as a check box that is on or off. Its toggle action flips it as a click does, so
// what a click applies applies the same way when assistive technology flips it.
class SwitchAccessible final : public PressableAccessible {
public:
    explicit SwitchAccessible(QWidget* widget) : PressableAccessible(widget, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = PressableAccessible::actionNames();
        names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString& name) override {
        PressableAccessible::doAction(name == toggleAction() ? pressAction() : name);
    }

protected:
    void press() override { button()->click(); }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* switchFactory(const QString& className, QObject* object) {
    return PressableAccessible::make<SwitchAccessible>(className, object, QLatin1StringView("gw::ToggleSwitch"));
}

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    static const bool accessible = [] {
        QAccessible::installFactory(switchFactory);
        return true;
    }();
    (void)accessible;
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor fill = Theme::accent.color();
    if (!isChecked()) fill = Theme::inkMute.color(), fill.setAlphaF(0.35f);
    // A disabled switch (a setting the organization pins) fades as a whole, knob included, so it
    // reads as locked on a dark card as well as on a light one.
    if (!isEnabled()) painter.setOpacity(disabledOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    painter.setOpacity(1);
    if (focusRing_ && hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent.color(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    focusRing_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    focusRing_ = false;
    QAbstractButton::focusOutEvent(event);
}

void ToggleSwitch::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
}

}  // namespace gw
