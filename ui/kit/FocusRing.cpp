#include "ui/kit/FocusRing.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/Theme.h"

namespace gw::FocusRing {

namespace {

// Lies over the control, passes clicks through and is shown only while the ring is.
class Ring final : public QWidget {
public:
    explicit Ring(QWidget* control) : QWidget(control) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        AccessibilityHidden::hide(this);
        hide();
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) return false;
        switch (event->type()) {
        case QEvent::FocusIn:
            setGeometry(parentWidget()->rect());
            setVisible(static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason);
            raise();
            break;
        case QEvent::FocusOut: hide(); break;
        case QEvent::Resize: setGeometry(parentWidget()->rect()); break;
        default: break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent.color(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
};

}  // namespace

void apply(QWidget* control) {
    if (control != nullptr) new Ring(control);
}

}  // namespace gw::FocusRing
