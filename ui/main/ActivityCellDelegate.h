// The cells of Activity's table, painted by the table's delegate: a page of rows costs no views.
// In each 44-high row:
//   Link    the verdict symbol in a 26-square well, the domain in semibold over the full link
//           (cut at its end and in its middle); the full link as the cell's tool tip;
//   Result  the outcome word in its verdict tint, on up to two lines;
//   From    the source application's 16-pixel icon when it has one, and its name;
//   When    how long ago, with the exact moment as its tool tip.
// A one-line text that is cut shows its whole text as a tool tip. Assistive technology reads each
// cell's texts whole. Every text is outside text, shown as plain text with hidden characters made
// visible. Main thread.
#pragma once

#include <QDateTime>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

class PaneTableModel;

class ActivityCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // A text cut to a width, kept until the width changes (laying text out is the costly part).
    struct Cut {
        int width = -1;
        QString shown;
    };

    // One row's texts as shown.
    struct Row {
        QString domain;
        QString link;
        QString symbol;
        DynamicColor tint;
        QString outcome;
        QString source;
        QPixmap sourceIcon;  // null: none
        QString when;
        QDateTime at;  // when the entry was recorded: the tool tip tells the exact moment
        mutable Cut domainCut, linkCut, sourceCut, whenCut;
    };

    ActivityCellDelegate(PaneTableModel* model, QObject* parent);

    // The rows of the page, top first. A row kept from the page before keeps its cuts.
    void setRows(std::vector<std::shared_ptr<Row>> rows);
    const std::vector<std::shared_ptr<Row>>& rows() const { return rows_; }
    // The row at `row` of the page (null when none).
    Row* row(int row) const;

    // What assistive technology reads for a cell: its texts, whole.
    QString accessibleText(int row, int column) const;
    // The tool tip at `point` (viewport coordinates) over the cell at `index`, if any.
    QString toolTip(const QModelIndex& index, const QRect& cell, QPoint point) const;
    // What a cell of `cell` shows of its text (the link cell: its domain), without line breaks.
    QString shownText(int row, const QString& column, const QRect& cell) const;
    // The Result cell's text, styled as drawn.
    AttributedText outcome(int row) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    QString columnAt(int column) const;
    // Where a cell's one-line text sits (the link cell: its domain).
    QRect textRect(const Row& row, const QString& column, const QRect& cell) const;
    // A one-line text of the row cut to `width` (kept in the row until the width changes).
    const QString& cut(const Row& row, const QString& column, int width) const;

    PaneTableModel* model_;
    std::vector<std::shared_ptr<Row>> rows_;
    QFont domainFont_;
    QFont linkFont_;
    QFont cellFont_;
    QFont outcomeFont_;
    int domainHeight_ = 0;
    int linkHeight_ = 0;
    int cellHeight_ = 0;
};

}  // namespace gw
