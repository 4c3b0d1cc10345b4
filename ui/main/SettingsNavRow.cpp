/*
 * Draws one navigation row and hands its actions to the owner's callbacks. The owner sets
 * isSelectedRow and then calls restyle(), which derives the colours and the title's weight from
 * it; painting reads the same flag for the wash. Activating or moving changes no selection here,
 * it only passes the tab ID on.
 */
#include "ui/main/SettingsNavRow.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/ColorWithAlpha.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

SettingsNavRow::SettingsNavRow(const QString& tabID, const QString& title, const QString& symbol, QWidget* parent)
    : SelectableRowView(parent), tabID_(tabID), symbol_(symbol), titleColor_(Theme::ink), iconColor_(Theme::inkSoft) {
    titleLabel_ = new AttributedLabel(this);
    titleLabel_->setMaxLines(1);
    // Clicks on the title must fall through to the row, which handles them.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label is the only store of the title: restyle() reads it back from there, so it has to
    // be set before that call.
    titleLabel_->setText(AttributedText(title, Fonts::system(13), Theme::ink));
    setAccessibleName(title);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restyle();
}

QString SettingsNavRow::title() const {
    return titleLabel_->plainText();
}

QSize SettingsNavRow::sizeHint() const {
    return {164, 32};
}

void SettingsNavRow::restyle() {
    iconColor_ = isSelectedRow ? Theme::accent : Theme::inkSoft;
    titleColor_ = isSelectedRow ? Theme::accent : Theme::ink;
    semibold_ = isSelectedRow;
    AttributedText styled(title(), Fonts::system(13, semibold_ ? QFont::DemiBold : QFont::Normal), titleColor_);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    titleLabel_->setText(styled);
    selectionChanged();
    update();
}

void SettingsNavRow::activate() {
    if (onClick) onClick(tabID_);
}

void SettingsNavRow::move(int step) {
    if (onMove) onMove(tabID_, step);
}

void SettingsNavRow::changeEvent(QEvent* event) {
    SelectableRowView::changeEvent(event);
    // The icon's colour is resolved while painting, so a new palette needs a repaint.
    if (event->type() == QEvent::PaletteChange) update();
}

void SettingsNavRow::paintEvent(QPaintEvent*) {
    // The image 8 in and 17 wide; the title 12 after it, at least 8 before the trailing edge.
    const int titleLeft = 8 + 17 + 12;
    const int titleHeight = titleLabel_->sizeHint().height();
    // At a width of 164 the title gets 164 - 37 - 8 = 119; a row narrower than 45 gives 0, not a
    // negative width.
    const QRect titleFrame(titleLeft, (height() - titleHeight) / 2, std::max(0, width() - titleLeft - 8), titleHeight);
    if (titleLabel_->geometry() != titleFrame) titleLabel_->setGeometry(titleFrame);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelectedRow) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Theme::accent, 0.13));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    const QPixmap icon = Symbols::pixmap(symbol_, 13, SymbolWeight::medium, iconColor_.color(), devicePixelRatioF());
    if (!icon.isNull()) {
        // The pixmap counts device pixels: 26 at a ratio of 2 is 13 wide, drawn at x = 8 + (17 -
        // 13) / 2 = 10.
        const double side = icon.width() / icon.devicePixelRatio();
        painter.drawPixmap(QPointF(8 + (17 - side) / 2, (height() - side) / 2), icon);
    }
    drawFocusRing(painter, 7);
}

}  // namespace gw
