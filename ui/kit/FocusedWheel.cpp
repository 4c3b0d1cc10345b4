#include "ui/kit/FocusedWheel.h"

#include <QApplication>
#include <QObject>
#include <QWheelEvent>
#include <QWidget>

namespace gw::FocusedWheel {

namespace {

class Filter final : public QObject {
public:
    explicit Filter(QWidget* control) : QObject(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = static_cast<QWidget*>(watched);
        if (control->hasFocus()) return false;
        // Passed on by hand rather than left to the application's propagation, which carries only
        // the events the window system delivers: every wheel event takes the same way.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPointF global = wheel->globalPosition();
        bool taken = false;
        for (QWidget* at = control->parentWidget(); at != nullptr && !taken; at = at->parentWidget()) {
            QWheelEvent passed(at->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                               wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                               wheel->source(), wheel->pointingDevice());
            passed.setTimestamp(wheel->timestamp());
            passed.setAccepted(false);
            QApplication::sendEvent(at, &passed);
            taken = passed.isAccepted();
            if (at->isWindow() || at->testAttribute(Qt::WA_NoMousePropagation)) break;
        }
        // The control itself never sees it; accepted, it travels no further.
        event->setAccepted(true);
        return true;
    }
};

}  // namespace

void apply(QWidget* control) {
    if (control == nullptr) return;
    if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new Filter(control));
}

}  // namespace gw::FocusedWheel
