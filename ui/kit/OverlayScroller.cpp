#include "ui/kit/OverlayScroller.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace gw::OverlayScroller {

void apply(QAbstractScrollArea* area) {
    if (!area) return;
    area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 6px 2px 6px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

}  // namespace gw::OverlayScroller
