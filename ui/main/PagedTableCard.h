// The paged table of the main window's panes. A list may hold thousands of rows, but the table
// never scrolls: the card shows as many 44-high rows as fit its height, and a pager bar under it
// moves between pages. The card holds no data: the owning pane keeps the whole (filtered, sorted)
// list, asks the card which page to show, slices that page out and hands the card one cell view
// per row and column of the page.
//
// A pane refresh: page(total, focus) with the list's count, slice the list with the page, then
// reloadRows() with the slice's count and a cell factory, then setEmptyState(). `onPage` runs when
// the page index or the page size changes, so the pane refreshes again.
#pragma once

#include <QAbstractTableModel>
#include <QAbstractItemDelegate>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ui/kit/DynamicColor.h"
#include "ui/main/TablePage.h"

namespace gw {

class AttributedLabel;
class CardSurface;
class ElidingLabel;
class PaneTableView;
class TablePagerBar;

// A column of a pane table and its sort descriptor prototype (a click on its header sorts by
// `sortKey`, first in `ascending` order, then the other way). The first column takes the room the
// others leave, at least `minimumWidth`. Another column is `width` wide; one with a `minimumWidth`
// gives up width down to that minimum while the table is too narrow for it (0: it keeps its width).
struct PaneTableColumn {
    QString identifier;
    QString title;
    int width = 100;
    int minimumWidth = 0;
    QString sortKey;
    bool ascending = true;
};

struct SortDescriptor {
    QString key;
    bool ascending = true;
    bool operator==(const SortDescriptor&) const = default;
};

// The table's model: columns, a row count and, per row, the text type-to-select matches. Cells are
// views the card places over the rows; the model paints nothing itself.
class PaneTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(std::vector<PaneTableColumn> columns);
    const std::vector<PaneTableColumn>& columns() const { return columns_; }
    int column(const QString& identifier) const;  // -1 when there is none

    // Empties the model and gives it `rows` rows; typeSelect answers a row's text for a column.
    void reset(int rows, std::function<std::optional<QString>(int row, const QString& column)> typeSelect);
    // Rows come in at the top and leave at the bottom, the rows between keeping their views: the
    // last `removed` rows go, then `inserted` rows come in at the top; then every row's texts are
    // taken again.
    void shift(int inserted, int removed, std::function<std::optional<QString>(int row, const QString& column)> typeSelect);

    std::optional<SortDescriptor> sortDescriptor() const { return sort_; }
    void setSortDescriptor(std::optional<SortDescriptor> sort);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // What assistive technology reads for a cell (the text of the view over it); set by the card.
    std::function<QString(int row, int column)> accessibleText;

private:
    void takeTexts(const std::function<std::optional<QString>(int row, const QString& column)>& typeSelect);

    std::vector<PaneTableColumn> columns_;
    int rows_ = 0;
    std::vector<std::vector<std::optional<QString>>> typeSelect_;  // by row, then column
    std::optional<SortDescriptor> sort_;
};

// The table every pane uses: no alternating rows, horizontal lines only, single selection, fixed
// column order, 44-high rows, the flat header and `accessibilityLabel`; never a vertical scroll bar.
PaneTableView* makeTable(const QString& accessibilityLabel, PaneTableModel* model);

// A cell holding one label: the system font at 11.5 of `weight`; `color`, else Theme::inkMute when
// muted, else Theme::inkSoft; cut at its end with the full text as a tool tip; 4 from the leading
// edge, centred vertically. `text` is shown as plain text.
QWidget* textCell(const QString& text, bool muted, std::optional<DynamicColor> color,
                  QFont::Weight weight = QFont::Normal);
// The label of a text cell.
ElidingLabel* textCellLabel(QWidget* cell);
// A text cell for a column that gives up width: like textCell, but a text wider than the column
// goes on to a second line (at words), and only what does not fit two lines is cut.
QWidget* twoLineTextCell(const QString& text, DynamicColor color, QFont::Weight weight = QFont::Normal);
// The label of a two-line text cell.
AttributedLabel* twoLineTextCellLabel(QWidget* cell);

class PagedTableCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    // The table's distance from the card's edges.
    static constexpr int tableInset = 8;

    explicit PagedTableCard(const QString& accessibilityLabel, QWidget* parent = nullptr);

    PaneTableView* table() const { return table_; }
    PaneTableModel* model() const { return model_; }
    CardSurface* card() const { return card_; }
    AttributedLabel* empty() const { return empty_; }
    TablePagerBar* pager() const { return pager_; }
    int pageIndex() const { return pageIndex_; }
    int pageSize() const { return pageSize_; }

    // Set by the pane: runs when the page index or the page size changes, and when the user picks
    // another sort order.
    std::function<void()> onPage;
    std::function<void()> onSortChanged;
    // Set by the pane: runs when the user changes the selection, never while the card reloads its
    // rows or the pane selects a row through selectRow().
    std::function<void()> onSelectionChanged;
    // The wiring every paged pane does: `refresh` on a page or sort change, `selectionChanged` on a
    // change of the selection, each only while `pane` still exists.
    void follow(QObject* pane, std::function<void()> refresh, std::function<void()> selectionChanged);

    // Sets the table's columns and its first sort order: the first column takes the room left, the
    // others start at their width and can be resized, none narrower than `minimumSectionWidth`.
    void setColumns(std::vector<PaneTableColumn> columns, SortDescriptor sort, int minimumSectionWidth);
    // The narrowest the table gets: every column at its minimum.
    int minimumTableWidth() const;
    // The width at which no column gives up width: the first column at its minimum beside the
    // others at their widths (a pane puts its side column under the table when narrower).
    int fullTableWidth() const;

    // Clamps the page index into a list of `total` rows (after moving it to the page of `focus`
    // when given), shows the page in the pager and returns it.
    TablePage page(int total, std::optional<int> focus = std::nullopt);

    // Replaces the rows: `count` rows, each cell made by `cell` for a row and a column identifier
    // (null: an empty cell). Hidden columns get no cells.
    using CellFactory = std::function<QWidget*(int row, const QString& column)>;
    void reloadRows(int count, const CellFactory& cell,
                    std::function<std::optional<QString>(int row, const QString& column)> typeSelect = {});
    // The same, keeping what is already shown: `same(row, shownRow)` tells whether a row of the new
    // page shows what row `shownRow` of the page on screen shows. When the new page is the old one
    // with rows come in at its top (and as many gone at its bottom, as when a link is recorded),
    // only the new rows get cell views; a page already on screen is left as it is; any other page
    // is made again. Columns shown or hidden since the last reload make the page again, too.
    // Returns how many rows came in at the top when the rows under them were kept, or nothing when
    // the page was made again.
    using SameRow = std::function<bool(int row, int shownRow)>;
    std::optional<int> updateRows(int count, const SameRow& same, const CellFactory& cell,
                                  std::function<std::optional<QString>(int row, const QString& column)> typeSelect = {});
    // Replaces the cells of one column only (the rest, the selection and the page are untouched).
    void reloadColumn(const QString& column, const CellFactory& cell);
    // The cell view at a row and column (null when none).
    QWidget* cell(int row, const QString& column) const;
    // A pane that paints its cells rather than placing views: `delegate` draws the rows (each
    // 44 high), `accessible` gives what assistive technology reads for a cell. The pane then reloads
    // and updates rows without a cell factory. The table owns the delegate.
    void paintCells(QAbstractItemDelegate* delegate, std::function<QString(int row, int column)> accessible);

    // The selected row of the page (none when nothing is selected).
    std::optional<int> selectedRow() const;
    // Selects `row` of the page, or clears the selection for none, without running onSelectionChanged.
    void selectRow(std::optional<int> row);
    // Selects `row` unless it already is (a row's context menu acts on the row under the pointer);
    // onSelectionChanged runs as for a click.
    void selectForMenu(int row);

    // Shows `text` in the middle of the table, or hides the empty-state label for an empty text.
    void setEmptyState(const QString& text);
    bool showsEmptyState() const;

    // The layout pass: the columns' widths, the empty-state label's wrap width and the page size
    // (tests call it after resizing offscreen).
    void updatePageSize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeEmptyState();
    void sortRequested(int section);
    // Gives the columns after the first their widths, or as much of them as the table's width
    // leaves beside the first column's minimum, each column giving up in proportion to what it can.
    void fitColumns();

    PaneTableModel* model_;
    PaneTableView* table_;
    CardSurface* card_;
    AttributedLabel* empty_;
    TablePagerBar* pager_;
    void placeCells(int fromRow, int toRow, const CellFactory& cell);

    std::vector<bool> renderedHidden_;  // the columns hidden when the rows were made
    std::vector<int> wantedWidths_;     // by column: its width, or the width the user dragged it to
    bool fitting_ = false;              // the card itself is resizing columns
    int pageIndex_ = 0;
    int pageSize_ = 1;
    bool quiet_ = false;  // selection changes made by the card itself
};

}  // namespace gw
