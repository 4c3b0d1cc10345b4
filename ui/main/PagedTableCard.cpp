/*
 * Shows one page of rows as a table of cell widgets in a card, with a pager below. The columns are
 * set first; page then tells which rows to show, and reloadRows or updateRows takes a factory for
 * their cells. The model holds the row count, columns, sort and match texts, while the widgets sit
 * on its indexes. Page flips, sort clicks, page size changes and selections go out through
 * callbacks, which follow can tie to a pane. The flags quiet_ and fitting_ keep the card's own
 * selection and width changes from counting as the user's.
 */
#include "ui/main/PagedTableCard.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/AccessibleText.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/Theme.h"
#include "ui/main/ElidingLabel.h"
#include "ui/main/TablePagerBar.h"

namespace gw {

namespace {

// Cells are views over the rows; the delegate only gives each row its height.
class CellViewDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints nothing, because the model's display texts serve type-to-select and would otherwise
    // be drawn behind the cell widgets.
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The width is 0 because the header sections decide the column widths; the height alone
        // matters here.
        return QSize(0, PagedTableCard::rowHeight);
    }
    // A cell view covers its whole cell (what the styled delegate gives a view over a cell with no
    // icon or check box, without laying out the cell's text to find it).
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        if (editor != nullptr) editor->setGeometry(option.rect);
    }
};

constexpr double emptyStateMaxWidth = 500;
constexpr double emptyStateMinWidth = 136;
constexpr double emptyStateMargin = 36;

AttributedText emptyStateText(const QString& text) {
    AttributedText styled(text, Fonts::system(13), Theme::inkMute);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    styled.setAlignment(Qt::AlignHCenter);
    return styled;
}

}  // namespace

void PaneTableModel::setColumns(std::vector<PaneTableColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

int PaneTableModel::column(const QString& identifier) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].identifier == identifier) return int(i);
    }
    return -1;
}

// Builds a full grid of one entry per row and column even without a function, so data can index
// any cell. A cell without a match text holds nullopt.
void PaneTableModel::takeTexts(const std::function<std::optional<QString>(int, const QString&)>& typeSelect) {
    // The texts are taken now, so the model never calls back into a list that has changed.
    typeSelect_.assign(std::size_t(rows_), std::vector<std::optional<QString>>(columns_.size()));
    if (!typeSelect) return;
    for (int row = 0; row < rows_; ++row) {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            typeSelect_[std::size_t(row)][c] = typeSelect(row, columns_[c].identifier);
        }
    }
}

// The texts are taken between the begin and end calls, so a view that reads the model after the
// reset finds the new rows and texts together. A negative count becomes 0.
void PaneTableModel::reset(int rows, std::function<std::optional<QString>(int, const QString&)> typeSelect) {
    beginResetModel();
    rows_ = std::max(0, rows);
    takeTexts(typeSelect);
    endResetModel();
}

// Drops rows at the bottom, then adds rows at the top, as when newer entries push older ones off a
// page. The rows between keep their persistent indexes, and with them their cell widgets and
// selection, which a reset would lose.
void PaneTableModel::shift(int inserted, int removed,
                           std::function<std::optional<QString>(int, const QString&)> typeSelect) {
    // The count is limited to the rows there are, so the range given to beginRemoveRows stays
    // valid.
    removed = std::clamp(removed, 0, rows_);
    if (removed > 0) {
        beginRemoveRows({}, rows_ - removed, rows_ - 1);
        rows_ -= removed;
        // typeSelect_ changes together with rows_ inside each begin and end pair, so the two agree
        // whenever the view reads the model in between.
        typeSelect_.resize(std::size_t(rows_));
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, 0, inserted - 1);
        rows_ += inserted;
        typeSelect_.insert(typeSelect_.begin(), std::size_t(inserted), std::vector<std::optional<QString>>(columns_.size()));
        endInsertRows();
    }
    takeTexts(typeSelect);
    // Every text was taken anew, so the change covers the kept rows as well as the inserted ones.
    if (rows_ > 0 && !columns_.empty()) Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
}

void PaneTableModel::setSortDescriptor(std::optional<SortDescriptor> sort) {
    sort_ = std::move(sort);
    // All columns are announced, since the arrow may leave one title and appear on another.
    if (!columns_.empty()) Q_EMIT headerDataChanged(Qt::Horizontal, 0, int(columns_.size()) - 1);
}

// A valid parent has no rows: the model is a flat list, and no row can be expanded.
int PaneTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int PaneTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant PaneTableModel::data(const QModelIndex& index, int role) const {
    // An empty accessible text falls through to the match text below, so a cell with no readable
    // view can still have a name.
    if (role == Qt::AccessibleTextRole && index.isValid() && accessibleText) {
        const QString text = accessibleText(index.row(), index.column());
        if (!text.isEmpty()) return text;
    }
    // The display text is what type-to-select matches; the cell views show the rows.
    if ((role != Qt::DisplayRole && role != Qt::AccessibleTextRole) || !index.isValid()) return {};
    if (index.row() >= int(typeSelect_.size()) || index.column() >= int(columns_.size())) return {};
    const std::optional<QString>& text = typeSelect_[std::size_t(index.row())][std::size_t(index.column())];
    return text ? QVariant(*text) : QVariant();
}

QVariant PaneTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
    const PaneTableColumn& column = columns_[std::size_t(section)];
    if (role == Qt::DisplayRole) {
        // The sorted column shows its direction after its title.
        if (sort_ && !column.sortKey.isEmpty() && sort_->key == column.sortKey) {
            return column.title + (sort_->ascending ? QStringLiteral(" ▴") : QStringLiteral(" ▾"));
        }
        return column.title;
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags PaneTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Returns a table without a parent; the caller has to place it in one. Both scroll bars are off,
// so the rows have to be paged to the height and the columns fitted to the width.
PaneTableView* makeTable(const QString& accessibilityLabel, PaneTableModel* model) {
    auto* table = new PaneTableView;
    table->setModel(model);
    // The table is the delegate's parent, which is how paintCells knows that it may delete it.
    table->setItemDelegate(new CellViewDelegate(table));
    table->setAlternatingRowColors(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    table->header()->setSectionsMovable(false);
    table->header()->setSectionsClickable(true);
    table->header()->setStretchLastSection(false);
    table->setAccessibleName(accessibilityLabel);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette colors = table->palette();
    // A transparent base and an unfilled viewport let the surface behind the table show through.
    colors.setColor(QPalette::Base, Qt::transparent);
    table->setPalette(colors);
    table->viewport()->setAutoFillBackground(false);
    return table;
}

// An explicit colour wins over muted, which only chooses between the two default inks. The object
// name is what textCellLabel searches for, so the two have to stay the same.
QWidget* textCell(const QString& text, bool muted, std::optional<DynamicColor> color, QFont::Weight weight) {
    auto* cell = new QWidget;
    auto* label = new ElidingLabel(Fonts::system(11.5, weight),
                                   color.value_or(muted ? Theme::inkMute : Theme::inkSoft), Qt::ElideRight, cell);
    label->setObjectName(QStringLiteral("textCellLabel"));
    label->setText(text);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    return cell;
}

// Gives null for a null cell and for a cell that holds no label of that name.
ElidingLabel* textCellLabel(QWidget* cell) {
    return cell ? cell->findChild<ElidingLabel*>(QStringLiteral("textCellLabel")) : nullptr;
}

QWidget* twoLineTextCell(const QString& text, DynamicColor color, QFont::Weight weight) {
    auto* cell = new QWidget;
    AttributedText styled(text, Fonts::system(11.5, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    auto* label = new AttributedLabel(styled, cell);
    label->setObjectName(QStringLiteral("twoLineTextCellLabel"));
    // The text wraps at the column width, but a long one stops at two lines to stay within the
    // fixed row height.
    label->setMaxLines(2);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    return cell;
}

AttributedLabel* twoLineTextCellLabel(QWidget* cell) {
    return cell ? cell->findChild<AttributedLabel*>(QStringLiteral("twoLineTextCellLabel")) : nullptr;
}

PagedTableCard::PagedTableCard(const QString& accessibilityLabel, QWidget* parent) : QWidget(parent) {
    card_ = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true);
    model_ = new PaneTableModel(this);
    table_ = makeTable(accessibilityLabel, model_);
    // A cell reads as the texts of its view: the labels it shows and the names of its buttons.
    model_->accessibleText = [this](int row, int column) -> QString {
        if (column < 0 || column >= int(model_->columns().size())) return {};
        return AccessibleText::of(cell(row, model_->columns()[std::size_t(column)].identifier));
    };
    card_->contain(table_, tableInset);

    empty_ = new AttributedLabel(emptyStateText({}), table_);
    empty_->setPreferredMaxWidth(emptyStateMaxWidth);
    empty_->hide();
    table_->installEventFilter(this);

    pager_ = new TablePagerBar;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(card_, 1);
    layout->addWidget(pager_, 0);

    // The index is stored before the callback, so a refresh that calls page gets the page just
    // chosen.
    pager_->onPage = [this](int index) {
        pageIndex_ = index;
        if (onPage) onPage();
    };
    connect(table_->header(), &QHeaderView::sectionClicked, this, [this](int section) { sortRequested(section); });
    // A column the user resizes keeps that width while the table has room for it.
    connect(table_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Widths set by fitColumns are skipped through fitting_. If they were stored, a column
        // narrowed for a small table would not widen again with it. Column 0 is left out because
        // it stretches.
        if (!fitting_ && section > 0 && section < int(wantedWidths_.size())) wantedWidths_[std::size_t(section)] = size;
    });
    // The connection is made after makeTable has set the model, since setModel gives the view a
    // new selection model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!quiet_ && onSelectionChanged) onSelectionChanged();
    });
}

// A column without a sort key ignores the click. One that starts descending sorts descending on
// the first click and ascending on the second.
void PagedTableCard::sortRequested(int section) {
    const auto& columns = model_->columns();
    if (section < 0 || section >= int(columns.size())) return;
    const PaneTableColumn& column = columns[std::size_t(section)];
    if (column.sortKey.isEmpty()) return;
    // A click on the sorted column turns its order around; another column starts with its own.
    const std::optional<SortDescriptor> current = model_->sortDescriptor();
    SortDescriptor next{column.sortKey, column.ascending};
    if (current && current->key == column.sortKey) next.ascending = !current->ascending;
    model_->setSortDescriptor(next);
    if (onSortChanged) onSortChanged();
}

// The callbacks hold the pane through a QPointer, so they do nothing once it is destroyed, even if
// the card lives longer. They replace any set before. Since updatePageSize also calls onPage,
// refresh runs on a changed page size as well as on a page flip.
void PagedTableCard::follow(QObject* pane, std::function<void()> refresh, std::function<void()> selectionChanged) {
    const QPointer<QObject> alive(pane);
    onPage = [alive, refresh] {
        if (alive) refresh();
    };
    onSortChanged = [alive, refresh] {
        if (alive) refresh();
    };
    onSelectionChanged = [alive, selectionChanged = std::move(selectionChanged)] {
        if (alive) selectionChanged();
    };
}

// The model gets its columns first, because the header has no sections to configure until then. At
// least one column is needed, as section 0 is made the stretching one.
void PagedTableCard::setColumns(std::vector<PaneTableColumn> columns, SortDescriptor sort, int minimumSectionWidth) {
    model_->setColumns(std::move(columns));
    model_->setSortDescriptor(std::move(sort));
    QHeaderView* header = table_->header();
    header->setMinimumSectionSize(minimumSectionWidth);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // Entry 0 stays 0 and is not used: the first column takes what the others leave.
    wantedWidths_.assign(model_->columns().size(), 0);
    for (int column = 1; column < int(model_->columns().size()); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        wantedWidths_[std::size_t(column)] = model_->columns()[std::size_t(column)].width;
    }
    // The first column never collapses to a bare "…" beside the others.
    table_->setMinimumWidth(minimumTableWidth());
    fitColumns();
}

namespace {

// The narrowest a column after the first gets when it wants `wanted`.
int narrowest(const PaneTableColumn& column, int wanted) {
    // A minimum of 0 means that the column gives up nothing. A column the user has already made
    // narrower than its minimum keeps that width: wanted 80 with a minimum of 100 gives 80.
    return column.minimumWidth > 0 ? std::min(column.minimumWidth, wanted) : wanted;
}

}  // namespace

// Adds the narrowest widths, hidden columns included. A first column of at least 120, one of 200
// that may shrink to 100 and one of 160 without a minimum give 120 + 100 + 160 = 380.
int PagedTableCard::minimumTableWidth() const {
    const auto& columns = model_->columns();
    int width = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) width += c == 0 ? columns[c].minimumWidth : narrowest(columns[c], columns[c].width);
    return width;
}

int PagedTableCard::fullTableWidth() const {
    const auto& columns = model_->columns();
    int width = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) width += c == 0 ? columns[c].minimumWidth : columns[c].width;
    return width;
}

// Narrows the columns after the first in proportion to what each can give up. With a first minimum
// of 120, a column of 200 that may shrink to 100 and a fixed one of 160, 480 is wanted and 100 can
// yield. In 430 of room, 50 is over and the share is 0.5, so the widths become 150 and 160 and
// leave the first its 120.
void PagedTableCard::fitColumns() {
    const auto& columns = model_->columns();
    if (columns.size() < 2 || wantedWidths_.size() != columns.size()) return;
    int wanted = columns[0].minimumWidth;
    int yielding = 0;  // what the shown columns can give up together
    for (std::size_t c = 1; c < columns.size(); ++c) {
        // A hidden column takes no room, so it counts neither as wanted nor as yielding.
        if (table_->isColumnHidden(int(c))) continue;
        wanted += wantedWidths_[c];
        yielding += wantedWidths_[c] - narrowest(columns[c], wantedWidths_[c]);
    }
    // The table never shows scroll bars, so its columns have the width inside its frame.
    const int over = std::max(0, wanted - (table_->width() - 2 * table_->frameWidth()));
    // Capped at 1, so no column goes below its narrowest width however small the table is.
    const double share = yielding > 0 ? std::min(1.0, double(over) / yielding) : 0.0;
    const QScopedValueRollback<bool> fitting(fitting_, true);
    QHeaderView* header = table_->header();
    for (std::size_t c = 1; c < columns.size(); ++c) {
        const int want = wantedWidths_[c];
        // Rounding the reduction up keeps leftover fractions from adding up to a pixel too many,
        // which would cut into the first column.
        const int width = want - int(std::ceil((want - narrowest(columns[c], want)) * share));
        if (header->sectionSize(int(c)) != width) header->resizeSection(int(c), width);
    }
}

// Settles the page to show for a total and tells the pager. A focus row picks the page that holds
// it: row 45 at 20 a page is page 2, counted from 0. The index is then limited to the last page,
// which is 2 for 41 rows, 1 for 40 and 0 for none.
TablePage PagedTableCard::page(int total, std::optional<int> focus) {
    if (focus && *focus >= 0) pageIndex_ = *focus / std::max(1, pageSize_);
    const int n = std::max(0, total);
    const int size = std::max(1, pageSize_);
    const int last = std::max(0, (n - 1) / size);
    pageIndex_ = std::min(last, std::max(0, pageIndex_));
    const TablePage shown{pageIndex_, size, n};
    pager_->showPage(shown);
    return shown;
}

// Replaces all rows. The cells come after the reset, because it discards the old index widgets and
// the new ones need indexes of the new rows. The selection is lost without onSelectionChanged
// being called.
void PagedTableCard::reloadRows(int count, const CellFactory& cell,
                                std::function<std::optional<QString>(int, const QString&)> typeSelect) {
    // A column shown or hidden since the last reload changes what the others may take.
    fitColumns();
    const QScopedValueRollback<bool> quiet(quiet_, true);
    model_->reset(count, std::move(typeSelect));
    placeCells(0, count, cell);
}

// Tries to keep the cells already on screen and returns how many rows came in at the top, or
// nullopt after a full reload. A reload happens without a same function, after a column was shown
// or hidden, when no old row can be kept, and for a count of 0.
std::optional<int> PagedTableCard::updateRows(int count, const SameRow& same, const CellFactory& cell,
                                              std::function<std::optional<QString>(int, const QString&)> typeSelect) {
    const int shown = model_->rowCount();
    std::vector<bool> hidden(model_->columns().size());
    for (std::size_t c = 0; c < hidden.size(); ++c) hidden[c] = table_->isColumnHidden(int(c));
    // The fewest rows come in at the top such that every row under them was on screen, in order.
    std::optional<int> inserted;
    if (hidden != renderedHidden_) fitColumns();
    if (same && hidden == renderedHidden_) {
        // Old rows 0 to 9 with two new ones on top and a count of 10: fresh 0 and 1 fail, then
        // fresh 2 matches new rows 2 to 9 with old rows 0 to 7. Two rows are inserted and 10 - (10
        // - 2) = 2 removed.
        for (int fresh = 0; fresh < count && !inserted; ++fresh) {
            bool kept = count - fresh <= shown;
            for (int row = fresh; kept && row < count; ++row) kept = same(row, row - fresh);
            if (kept) inserted = fresh;
        }
    }
    if (!inserted) {
        reloadRows(count, cell, std::move(typeSelect));
        return std::nullopt;
    }
    // Removing a selected row changes the selection, which is not reported; selectedRow gives the
    // state afterwards.
    const QScopedValueRollback<bool> quiet(quiet_, true);
    const int removed = shown - (count - *inserted);
    model_->shift(*inserted, removed, std::move(typeSelect));
    placeCells(0, *inserted, cell);
    return inserted;
}

// Switches to cells drawn by a delegate, with names from accessible in place of the texts of cell
// widgets. The previous delegate is deleted if the table is its parent; any other stays with its
// owner.
void PagedTableCard::paintCells(QAbstractItemDelegate* delegate, std::function<QString(int row, int column)> accessible) {
    QAbstractItemDelegate* before = table_->itemDelegate();
    table_->setItemDelegate(delegate);
    if (before != nullptr && before != delegate && before->parent() == table_) before->deleteLater();
    model_->accessibleText = std::move(accessible);
}

void PagedTableCard::placeCells(int fromRow, int toRow, const CellFactory& cell) {
    const auto& columns = model_->columns();
    // Remembers which columns were hidden when the cells were made. A column shown later has no
    // widgets in the kept rows, so updateRows compares against this and reloads.
    renderedHidden_.assign(columns.size(), false);
    for (std::size_t c = 0; c < columns.size(); ++c) renderedHidden_[c] = table_->isColumnHidden(int(c));
    for (int row = fromRow; row < toRow; ++row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (renderedHidden_[c]) continue;
            // A null factory or a null result leaves the cell without a widget. The table takes
            // ownership of the widgets it is given.
            if (QWidget* view = cell ? cell(row, columns[c].identifier) : nullptr) {
                table_->setIndexWidget(model_->index(row, int(c)), view);
            }
        }
    }
}

// Renews the cells of one visible column and leaves the rows and the selection alone. Setting an
// index widget deletes the one it replaces; where the factory returns null, the old one stays.
void PagedTableCard::reloadColumn(const QString& column, const CellFactory& cell) {
    const int c = model_->column(column);
    if (c < 0 || table_->isColumnHidden(c) || !cell) return;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (QWidget* view = cell(row, column)) table_->setIndexWidget(model_->index(row, c), view);
    }
}

// Gives null for an unknown column, for a row out of range and for a cell that has no widget.
QWidget* PagedTableCard::cell(int row, const QString& column) const {
    const int c = model_->column(column);
    if (c < 0 || row < 0 || row >= model_->rowCount()) return nullptr;
    return table_->indexWidget(model_->index(row, c));
}

std::optional<int> PagedTableCard::selectedRow() const {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front().row();
}

// Selects on behalf of the program, so onSelectionChanged stays silent.
void PagedTableCard::selectRow(std::optional<int> row) {
    const QScopedValueRollback<bool> quiet(quiet_, true);
    QItemSelectionModel* selection = table_->selectionModel();
    if (row) {
        selection->select(model_->index(*row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The current index moves along, so that the arrow keys go on from the selected row.
        selection->setCurrentIndex(model_->index(*row, 0), QItemSelectionModel::NoUpdate);
    } else {
        selection->clearSelection();
    }
}

// Unlike selectRow this is not quiet: choosing another row for a menu reports the change as a
// click would. A row already selected is left as it is.
void PagedTableCard::selectForMenu(int row) {
    if (selectedRow() == row) return;
    table_->selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PagedTableCard::setEmptyState(const QString& text) {
    empty_->setText(emptyStateText(text));
    empty_->setVisible(!text.isEmpty());
    placeEmptyState();
}

// Asks isHidden rather than isVisible, which would also be false while the window itself is not
// shown.
bool PagedTableCard::showsEmptyState() const { return !empty_->isHidden(); }

void PagedTableCard::placeEmptyState() {
    // Centred on the table itself (it stays put while rows change), at most 36 narrower.
    const double wrap = std::min(emptyStateMaxWidth, std::max(emptyStateMinWidth, table_->width() - emptyStateMargin));
    if (std::abs(wrap - empty_->preferredMaxWidth()) > 0.5) empty_->setPreferredMaxWidth(wrap);
    // The label can be narrower than the wrap width: in a table 100 wide the wrap is 136 and the
    // label 64, so it stays inside the table.
    const int width = int(std::min(wrap, std::max(0.0, table_->width() - emptyStateMargin)));
    const int height = empty_->heightForWidth(width);
    empty_->setGeometry((table_->width() - width) / 2, (table_->height() - height) / 2, width, height);
}

// Refits what depends on the table's size, then counts the whole rows that fit under the header,
// at least one. onPage is called only when that count changes. The page index is left for page to
// limit: with 41 rows, page 4 at 10 a page becomes page 2 at 20.
void PagedTableCard::updatePageSize() {
    fitColumns();
    placeEmptyState();
    const int header = table_->header()->isHidden() ? 0 : table_->header()->sizeHint().height();
    const int available = table_->height() - header;
    const int size = std::max(1, int(std::floor(double(available) / rowHeight)));
    if (size == pageSize_) return;
    pageSize_ = size;
    if (onPage) onPage();
}

// The filter sees the resize before the table handles it, when the table already has its new size.
// The event is passed on, so the table still does its own layout.
bool PagedTableCard::eventFilter(QObject* watched, QEvent* event) {
    // The table's own size, not the card's: while the card is resized its layout has yet to size
    // the table, and a page size taken from the table's old height would be shown once for nothing.
    if (watched == table_ && event->type() == QEvent::Resize) updatePageSize();
    return QWidget::eventFilter(watched, event);
}

}  // namespace gw
