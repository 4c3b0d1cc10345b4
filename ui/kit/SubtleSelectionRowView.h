// The quiet selection of table rows: a rounded Theme::accent tint at 13% inset 6 pixels from the
// row's sides and 2 from its top and bottom, the same whether or not the table has keyboard focus
// (never the strong emphasized colour). Tables paint it per row (PaneTableView does); the delegate
// keeps cells from painting a selection or focus frame of their own.
#pragma once

#include <QRectF>
#include <QStyledItemDelegate>

class QPainter;

namespace gw {

namespace SubtleSelectionRowView {

inline constexpr double horizontalInset = 6;
inline constexpr double verticalInset = 2;
inline constexpr double radius = 7;
inline constexpr double opacity = 0.13;

// The selection is never emphasized.
constexpr bool isEmphasized() { return false; }

QRectF selectionRect(const QRectF& row);
// Paints the selection of a row in `row` when selected; nothing otherwise.
void paint(QPainter& painter, const QRectF& row, bool selected);

}  // namespace SubtleSelectionRowView

// Cells of a table with the subtle selection: no selection or focus frame of their own, Theme::ink
// text, and their content 8 pixels in from the cell's sides (in line with the header's titles).
class SubtleSelectionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int cellInset = 8;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace gw
