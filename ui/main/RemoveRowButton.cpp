/*
 * Keeps no pixmap of its own: each repaint asks for the glyph again at the current colour and
 * screen scale.
 */
#include "ui/main/RemoveRowButton.h"

#include <QPainter>

#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

RemoveRowButton::RemoveRowButton() {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(24, 24);
    setFocusPolicy(Qt::TabFocus);
}

void RemoveRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap glyph = Symbols::pixmap(QStringLiteral("xmark.circle"), 16, SymbolWeight::regular,
                                          (isDown() ? Theme::ink : Theme::inkMute).color(), devicePixelRatioF());
    // The 16-wide glyph starts at (4, 4) in the 24 square; a missing symbol draws nothing.
    if (!glyph.isNull()) painter.drawPixmap(QPoint((width() - 16) / 2, (height() - 16) / 2), glyph);
}

}  // namespace gw
