#include "ui/kit/DismissMonitor.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>

namespace gw {

DismissMonitor::DismissMonitor(std::function<void(QPoint)> onClick, QObject* parent)
    : QObject(parent), onClick_(std::move(onClick)) {}

DismissMonitor::~DismissMonitor() { stop(); }

void DismissMonitor::start(QWidget* popup) {
    if (running_ || !QCoreApplication::instance()) return;
    running_ = true;
    pressSeen_ = false;
    popup_ = popup;
    QCoreApplication::instance()->installEventFilter(this);
}

void DismissMonitor::stop() {
    if (!running_) return;
    running_ = false;
    popup_.clear();
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool DismissMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (!running_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press reaches the application's top-level window first and is then handed to widgets
        // (and on to their parents); counting it at the window reports each press once.
        if (watched->isWindowType()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint where = mouse->globalPosition().toPoint();
            pressSeen_ = true;
            if (onClick_) onClick_(where);
            return false;
        }
        break;
    case QEvent::Hide:
        if (popup_ && watched == popup_.data()) {
            // The popup ended without a press we saw (the compositor closed it).
            if (!pressSeen_ && onClick_) onClick_(QCursor::pos());
            pressSeen_ = false;
        }
        break;
    default: break;
    }
    return false;
}

}  // namespace gw
