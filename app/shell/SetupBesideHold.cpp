#include "app/shell/SetupBesideHold.h"

#include <QEvent>

#include "ui/kit/WindowPlacement.h"

namespace gw {

void SetupBesideHold::watch(QPointer<QWidget>& slot, QWidget* window) {
    if (slot) slot->removeEventFilter(this);
    slot = window;
    if (window) window->installEventFilter(this);
}

bool SetupBesideHold::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes before the window is mapped: placed now, it appears in its place.
    if (event->type() == QEvent::Show && hold_ && setup_ && (watched == hold_ || watched == setup_)) {
        QWidget* other = watched == hold_ ? setup_.data() : hold_.data();
        if (other->isVisible()) WindowPlacement::placeBesideEachOther(setup_, hold_);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace gw
