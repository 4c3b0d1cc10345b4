/*
 * Draws the chips and keeps one of them selected. A chip holds only its number and look and passes
 * clicks and arrow steps to the bar through callbacks; the bar updates all chips first and then
 * tells the pane through onSelect. The bar has no layout object: flow() both measures and places
 * the chips, so the size hints and the real positions follow the same rule.
 */
#include "ui/main/ChipBar.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw {

ChipItem::ChipItem(int index, const QString& title, QWidget* parent)
    : SelectableRowView(parent), index_(index), title_(title) {
    setAccessibleName(title);
    FormRowHeight::pin(this, defaultHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
}

void ChipItem::setTitle(const QString& title) {
    // Compared before title_ is overwritten: the cached width is dropped only for a different text
    // and measured again by the next sizeHint().
    if (title != title_) titleWidth_ = -1;
    title_ = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

QFont ChipItem::titleFont() const { return Fonts::system(11.5, isSelectedChip ? QFont::DemiBold : QFont::Medium); }

// Has to follow a change of isSelectedChip, which is a plain field and redraws nothing by itself.
void ChipItem::restyle() {
    selectionChanged();
    updateGeometry();
    update();
}

void ChipItem::activate() {
    if (onClick) onClick(index_);
}

void ChipItem::move(int step) {
    if (onMove) onMove(index_, step);
}

void ChipItem::adoptRowHeight(double height) { FormRowHeight::pin(this, height); }

QSize ChipItem::sizeHint() const {
    // Measured in the semibold face, so selecting a chip never moves its neighbours.
    if (titleWidth_ < 0) {
        const QFontMetricsF metrics(Fonts::system(11.5, QFont::DemiBold));
        // Rounded up so that the title is not cut: 50.2 of text plus 15 on each side is 80.2 and
        // gives 81.
        titleWidth_ = int(std::ceil(metrics.horizontalAdvance(title_) + 2 * titleInset));
    }
    // A pinned height shows up as the widget's maximum height; without one the default of 32
    // applies, and the result is at least 1.
    return QSize(titleWidth_,
                 std::max(1, maximumHeight() < QWIDGETSIZE_MAX ? maximumHeight() : int(defaultHeight)));
}

void ChipItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(999.0, height() / 2.0);
    // Half a pixel in on each side, so the 1-pixel outline falls inside the widget and is not
    // clipped.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isSelectedChip) {
        QColor fill = Theme::accent.color();
        fill.setAlphaF(0.13);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
    } else {
        painter.setPen(QPen(Theme::line.color(), 1));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(shape, radius, radius);
    const QFont font = Fonts::drawn(titleFont());
    painter.setFont(font);
    painter.setPen((isSelectedChip ? Theme::accent : Theme::inkSoft).color());
    const QRectF text = QRectF(rect()).adjusted(titleInset, 0, -titleInset, 0);
    // The extra pixel keeps a title from being elided over a rounding difference.
    painter.drawText(text, int(Qt::AlignCenter) | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(title_, Qt::ElideRight, text.width() + 1));
    drawFocusRing(painter, radius);
}

void ChipItem::changeEvent(QEvent* event) {
    SelectableRowView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

ChipBar::ChipBar(const std::vector<QString>& titles, QWidget* parent) : QWidget(parent) {
    // As high as the lines of chips need at the width given (a fixed height would be one line's).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The callbacks hold a guarded pointer and do nothing once the bar is gone. select() runs
    // before onSelect, so the pane already reads the new selectedIndex().
    QPointer<ChipBar> self(this);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* chip = new ChipItem(int(i), titles[i], this);
        chip->onClick = [self](int index) {
            if (!self) return;
            self->select(index);
            if (self->onSelect) self->onSelect(index);
        };
        chip->onMove = [self](int from, int step) {
            if (self) self->moveSelection(from, step);
        };
        chips_.push_back(chip);
    }
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        for (ChipItem* chip : chips_) chip->update();
    });
    // With no titles this returns at the range check, and selectedIndex_ stays 0 although there is
    // no chip.
    select(0);
}

void ChipBar::select(int k) {
    if (k < 0 || k >= int(chips_.size())) return;
    selectedIndex_ = k;
    for (ChipItem* chip : chips_) {
        chip->isSelectedChip = chip->index() == k;
        chip->restyle();
    }
}

void ChipBar::moveSelection(int from, int step) {
    if (chips_.empty()) return;
    const auto found = std::find_if(chips_.begin(), chips_.end(), [from](ChipItem* chip) { return chip->index() == from; });
    if (found == chips_.end()) return;
    const int n = int(chips_.size());
    const int position = int(found - chips_.begin());
    // The remainder keeps the sign of a negative number in C++, hence the second step: with five
    // chips, position 0 and step -1 give -1, then 4, the last chip.
    const int target = ((position + step) % n + n) % n;
    ChipItem* chip = chips_[std::size_t(target)];
    select(chip->index());
    // In a hidden bar the selection moves without taking the keyboard focus.
    if (isVisible()) {
        chip->setFocus(Qt::TabFocusReason);
        chip->setKeyFocused(true);
    }
    if (onSelect) onSelect(chip->index());
}

void ChipBar::setTitle(const QString& title, int k) {
    const auto found = std::find_if(chips_.begin(), chips_.end(), [k](ChipItem* chip) { return chip->index() == k; });
    if (found == chips_.end() || (*found)->title() == title) return;
    (*found)->setTitle(title);
}

void ChipBar::adoptRowHeight(double height) {
    // The chips take the height first, since the bar's own hints are computed from theirs.
    for (ChipItem* chip : chips_) chip->adoptRowHeight(height);
    updateGeometry();
}

namespace {

constexpr int chipGap = 8;

}  // namespace

int ChipBar::flow(int width, bool place) const {
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (ChipItem* chip : chips_) {
        const QSize size = chip->sizeHint();
        // A chip at the start of a line stays there even when it is wider than the bar, so no line
        // is left empty. At width 200, chips of 81, 90 and 60 put the third at x 187, past the
        // edge; it moves to y 40, and the height is 72.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += lineHeight + chipGap;
            lineHeight = 0;
        }
        if (place) chip->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + chipGap;
        lineHeight = std::max(lineHeight, size.height());
    }
    return y + lineHeight;
}

int ChipBar::heightForWidth(int width) const { return flow(width, false); }

QSize ChipBar::sizeHint() const {
    int width = 0;
    for (ChipItem* chip : chips_) width += chip->sizeHint().width() + (width > 0 ? chipGap : 0);
    // Practically unlimited width, so this is the height of a single line; heightForWidth()
    // answers for narrower bars.
    return {width, flow(QWIDGETSIZE_MAX, false)};
}

QSize ChipBar::minimumSizeHint() const {
    int widest = 0;
    // The bar can shrink to its widest chip, with the others wrapping below.
    for (ChipItem* chip : chips_) widest = std::max(widest, chip->sizeHint().width());
    return {widest, flow(QWIDGETSIZE_MAX, false)};
}

void ChipBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The one call that places chips; the others only measure.
    flow(width(), true);
}

}  // namespace gw
