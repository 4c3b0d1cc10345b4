/*
 * Draws one sidebar row in two stages. The owner's flags go through restyle(), which stores the
 * colours and weight, prepares the title label and asks for a repaint; paintEvent() then draws the
 * background, icon and focus ring from that state. Clicks and key moves leave through activate()
 * and move(), which only report the section to the owner's callbacks and select nothing
 * themselves. A changed flag therefore needs another restyle() to show fully.
 */
#include "ui/main/SidebarRow.h"

#include <QPainter>

#include <algorithm>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/ColorWithAlpha.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/MainSection.h"

namespace gw {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

SidebarRow::SidebarRow(MainSection section, QWidget* parent)
    : SelectableRowView(parent), section_(section), titleColor_(Theme::inkSoft), iconColor_(Theme::inkSoft) {
    titleLabel_ = new AttributedLabel(this);
    titleLabel_->setMaxLines(1);
    // The label covers part of the row, so mouse events have to pass through it to reach the row.
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(title());
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restyle();
}

QString SidebarRow::title() const {
    return qt(mainSectionTitle(section_));
}

QSize SidebarRow::sizeHint() const {
    return {182, 36};
}

void SidebarRow::restyle() {
    // Selection wins over dimming: a row that is both gets the accent.
    const DynamicColor base = isActivationDimmed && !isSelectedRow ? Theme::inkMute : Theme::inkSoft;
    iconColor_ = isSelectedRow ? Theme::accent : base;
    // The title is laid out again only when its words, colour or weight change.
    const QString name = title();
    // This compares with the previous colour and weight, so it must run before the two assignments
    // below. Afterwards those comparisons would find no difference.
    const bool restyled = titleLabel_->plainText() != name ||
                          titleColor_ != (isSelectedRow ? Theme::accent : base) || semibold_ != isSelectedRow;
    titleColor_ = isSelectedRow ? Theme::accent : base;
    semibold_ = isSelectedRow;
    if (restyled) {
        AttributedText text(name, Fonts::system(13.5, semibold_ ? QFont::DemiBold : QFont::Normal),
                            titleColor_);
        text.setLineBreak(AttributedText::LineBreak::truncateTail);
        titleLabel_->setText(text);
    }
    // Icon 14 in, 22 wide; the title 12 after it, at most 14 from the trailing edge.
    const int titleLeft = 14 + 22 + 12;
    const int titleHeight = titleLabel_->sizeHint().height();
    // The title begins at 48; in a row 182 wide that leaves 182 - 48 - 14 = 120. The max() keeps a
    // very narrow row from giving a negative width.
    titleLabel_->setGeometry(titleLeft, (36 - titleHeight) / 2, std::max(0, width() - titleLeft - 14), titleHeight);
    selectionChanged();
    update();
}

void SidebarRow::activate() {
    if (onClick) onClick(section_);
}

void SidebarRow::move(int step) {
    if (onMove) onMove(section_, step);
}

void SidebarRow::changeEvent(QEvent* event) {
    SelectableRowView::changeEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent*) {
    // Keep the title placed for the current width.
    const int titleLeft = 14 + 22 + 12;
    const int titleHeight = titleLabel_->sizeHint().height();
    const QRect titleFrame(titleLeft, (height() - titleHeight) / 2, std::max(0, width() - titleLeft - 14), titleHeight);
    // Setting the geometry only on a difference avoids needless layout work in each paint.
    if (titleLabel_->geometry() != titleFrame) titleLabel_->setGeometry(titleFrame);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelectedRow) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Theme::accent, 0.13));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    const double ratio = devicePixelRatioF();
    const QPixmap icon = Symbols::pixmap(MainSections::symbol(section_), 16, SymbolWeight::medium, iconColor_.color(), ratio);
    if (!icon.isNull()) {
        const double side = icon.width() / icon.devicePixelRatio();
        // Centres the icon in its 22-wide column: a side of 16 gives x = 14 + 3 = 17 and, at
        // height 36, y = 10.
        painter.drawPixmap(QPointF(14 + (22 - side) / 2, (height() - side) / 2), icon);
    }
    drawFocusRing(painter, 7);
}

}  // namespace gw
