#include "ui/kit/SubtleSelectionRowView.h"

#include <QPainter>

#include "ui/kit/Theme.h"

namespace gw {

namespace SubtleSelectionRowView {

QRectF selectionRect(const QRectF& row) {
    return row.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
}

void paint(QPainter& painter, const QRectF& row, bool selected) {
    if (!selected) return;
    const QRectF shape = selectionRect(row);
    if (shape.isEmpty()) return;
    QColor tint = Theme::accent.color();
    tint.setAlphaF(float(opacity));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(shape, radius, radius);
    painter.restore();
}

}  // namespace SubtleSelectionRowView

namespace {
// The style already keeps this much room inside a cell's text.
constexpr int styleTextMargin = 3;
constexpr int extraInset = SubtleSelectionDelegate::cellInset - styleTextMargin;
}  // namespace

void SubtleSelectionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem inset(option);
    inset.rect.adjust(extraInset, 0, -extraInset, 0);
    QStyledItemDelegate::paint(painter, inset, index);
}

QSize SubtleSelectionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * extraInset, 0);
}

void SubtleSelectionDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The row paints the selection; cells draw their text as in an unselected row.
    option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    option->palette.setColor(QPalette::Text, Theme::ink.color());
    option->palette.setColor(QPalette::HighlightedText, Theme::ink.color());
}

}  // namespace gw
