/*
 * Shows the link history as a filtered, searched, sorted and paged table with a detail card beside
 * or under it. Nearly every change, whether of chip, search text, sort order or page, ends in
 * refresh(), which recomputes the chip counts, the matching positions and the page's rows from the
 * host's history. rows_ holds the page's entries and the delegate holds their painted form at the
 * same indexes, so the two must be replaced together, as renderRows does. The selection is kept as
 * an entry's id, because row numbers change with each refresh. A timer that runs only while the
 * pane is visible keeps the relative times current.
 */
#include "ui/main/ActivityPane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "ui/kit/AccessibleRole.h"
#include "ui/kit/ActivityEmptyCopy.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/FieldText.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/ChipBar.h"
#include "ui/main/HistoryCells.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/PaneUI.h"
#include "ui/main/ReflowRow.h"
#include "ui/main/SourceAppIcons.h"

namespace gw {

namespace {

}  // namespace

// The widgets that build() arranges are created first, and build() comes last because it uses them
// all. The timer gets its interval here but is started by showEvent.
ActivityPane::ActivityPane(QWidget* parent) : QWidget(parent) {
    std::vector<QString> titles;
    for (ActivityFilter filter : ActivityRows::chipOrder) titles.push_back(ActivityRows::chipTitle(filter));
    chipBar_ = new ChipBar(titles);
    AccessibleRole::set(chipBar_, QAccessible::Grouping);
    countLabel_ = lineLabel({}, 11.5, Theme::inkMute);
    paged_ = new PagedTableCard(text("Link history"));
    searchField_ = new CleanSearchField;
    retentionPopup_ = new CleanDropdown;
    timeRefreshTimer_ = new QTimer(this);
    timeRefreshTimer_->setInterval(timeTickMilliseconds);
    connect(timeRefreshTimer_, &QTimer::timeout, this, [this] { timeColumnTick(); });
    build();
}

ActivityPane::~ActivityPane() = default;

void ActivityPane::setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

// Row texts and the timer's pace both read the time here, so a clock set through setClock governs
// them together. Without one, the system time is used.
QDateTime ActivityPane::now() const { return now_ ? now_() : QDateTime::currentDateTime(); }

// The order matters: the detail card must exist before the ReflowRow that takes it, the columns
// before their full width is measured, and the delegate before paintCells installs it.
void ActivityPane::build() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    stack->addLayout(PaneHeader::header(text("Activity"), text("A history of links Glintwatch has checked.")));
    stack->addWidget(buildFilterRow());

    buildDetailCard();
    paged_->table()->setMinimumHeight(160);
    // The table's readable width is known once its columns are set, below.
    body_ = new ReflowRow(paged_, detailCard_, 0);
    connect(body_, &ReflowRow::stackedChanged, this, [this] { fitDetailToBody(); });
    stack->addWidget(body_, 1);
    stack->addWidget(buildFooter());

    // The table: columns, the first sort order (newest first) and the hooks, all holding the pane
    // weakly through QPointer.
    QPointer<ActivityPane> self(this);
    PaneTableView* table = paged_->table();
    paged_->setColumns(
        {
            {QStringLiteral("link"), text("Link"), 300, 150, QStringLiteral("domain"), true},
            // In a narrow window the result takes two lines and a long source name is cut.
            {QStringLiteral("outcome"), text("Result"), 190, 110, QStringLiteral("outcome"), true},
            {QStringLiteral("source"), text("From"), 100, 90, QStringLiteral("source"), true},
            {QStringLiteral("time"), text("When"), 80, 0, QStringLiteral("date"), false},
        },
        SortDescriptor{QStringLiteral("date"), false}, 60);
    // The table is passed as the delegate's parent for more than ownership: the delegate reads the
    // layout spacing from its parent's style and needs a widget there.
    cells_ = new ActivityCellDelegate(paged_->model(), table);
    paged_->paintCells(cells_, [self](int row, int column) { return self ? self->cells_->accessibleText(row, column) : QString(); });
    // The detail card goes under the table before any column gives up width beside it.
    body_->setMainMinimum(paged_->fullTableWidth() + 2 * PagedTableCard::tableInset);
    // These hooks are stored in the table, not in a connection that ends with the pane, so each
    // checks the QPointer before touching the pane.
    table->onDeleteSelection = [self] {
        if (self) self->removeSelectedEntry();
    };
    table->copyableSelection = [self]() -> std::optional<QString> {
        if (!self) return std::nullopt;
        return HistoryCells::copyText(self->selectedEntry());
    };
    paged_->follow(this, [this] { refresh(); }, [this] { selectionChanged(); });
    connect(table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { rowDoubleClicked(index.row()); });
    rowMenu_ = buildRowMenu();
    table->setRowMenu([this](int row) { return prepareRowMenu(row); });
    // Nothing is selected yet, so the pane starts without its detail card.
    setDetailVisible(false);
}

QWidget* ActivityPane::buildFilterRow() {
    chipBar_->setAccessibleName(text("Filter the link history"));
    QPointer<ActivityPane> self(this);
    chipBar_->onSelect = [self](int position) {
        // The chip's position indexes chipOrder, the same list that supplied the titles, so bar
        // and filter stay in step. A position outside the list is ignored.
        if (!self || position < 0 || position >= int(ActivityRows::chipOrder.size())) return;
        self->filter_ = ActivityRows::chipOrder[std::size_t(position)];
        self->refresh();
    };
    // 220 wide; narrower windows take room from the search field before the chips are cut.
    searchField_->setMinimumWidth(140);
    searchField_->setMaximumWidth(220);
    searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    searchField_->setPlaceholderText(text("Search activity"));
    searchField_->setAccessibleName(text("Search the link history"));
    // textEdited fires only for the user's typing. The setText and clear calls elsewhere in the
    // pane therefore do not come back through here and cause a second refresh.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& value) { setSearchText(value); });
    // The expanding spacer takes up the free width and pushes the count and the search field to
    // the trailing edge.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The chips on one line beside the count and the search field while they fit; in a narrow
    // window the count and search go under them and the chips wrap rather than being cut.
    auto* controls = new FormRow({spacer, countLabel_, searchField_}, 36, 8);
    return new ReflowRow(chipBar_, controls, chipBar_->sizeHint().width(), 8);
}

QWidget* ActivityPane::buildFooter() {
    auto* clear = new PillButton(text("Clear History"), PillButton::Style::quiet, 32);
    clear->setAccessibleName(text("Remove every entry from the link history"));
    connect(clear, &QAbstractButton::clicked, this, [this] { clearHistory(); });
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Shown while a managed policy pins the retention.
    retentionNote_ = lineLabel(PaneUI::managedNote(), 11.5, Theme::inkMute);
    retentionNote_->hide();
    auto* keep = lineLabel(text("Keep history:"), 13.5, Theme::inkSoft);
    keep->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    PaneUI::configureRetentionDropdown(retentionPopup_, [this] { retentionChanged(); });
    // The list's own name is the period it shows: it is named by the caption beside it.
    retentionPopup_->setLabel(text("Keep history"));
    retentionPopup_->setFixedWidth(130);
    return new FormRow({clear, spacer, retentionNote_, keep, retentionPopup_}, 36, 8);
}

// Without a host there are no settings to ask, and the answer is no.
bool ActivityPane::showsSourceApp() const {
    return host_ != nullptr && host_->settingsOverlay().effective().showSourceApp;
}

// Runs from settings to counts, matching positions, page, rows and finally selection; each step
// uses the result of the one before. Until a host is set it does nothing, and a pending reveal
// then waits for the next call.
void ActivityPane::refresh() {
    if (host_ == nullptr) return;
    const ManagedSettingsOverlay& overlay = host_->settingsOverlay();
    const Settings& effective = overlay.effective();
    PaneTableView* table = paged_->table();
    table->setColumnHidden(paged_->model()->column(QStringLiteral("source")), !effective.showSourceApp);
    PaneUI::showRetention(retentionPopup_, overlay);
    retentionNote_->setVisible(PaneUI::retentionIsManaged(overlay));

    // The chips count the whole history, whatever the search; one pass counts them and picks the
    // entries shown.
    const std::vector<Activity::Entry>& history = host_->activity().entries();
    // Sized from chipOrder, so a chip added there gets its own counter without a change here.
    std::array<long long, ActivityRows::chipOrder.size()> counts{};
    std::vector<std::size_t> shown;
    shown.reserve(history.size());
    for (std::size_t position = 0; position < history.size(); ++position) {
        const Activity::Entry& entry = history[position];
        // Each chip is tested on its own, so one entry can raise several counts and the counts
        // need not add up to the size of the history.
        for (std::size_t chip = 0; chip < ActivityRows::chipOrder.size(); ++chip) {
            if (ActivityRows::shows(ActivityRows::chipOrder[chip], entry)) ++counts[chip];
        }
        // Positions in the history are collected, not copies of entries; only the rows of the
        // current page are copied later.
        if (ActivityRows::shows(filter_, entry) && ActivityRows::matches(entry, searchText_)) shown.push_back(position);
    }
    for (std::size_t position = 0; position < ActivityRows::chipOrder.size(); ++position) {
        const ActivityFilter chip = ActivityRows::chipOrder[position];
        // A chip titled Held with three entries reads "Held (3)".
        chipBar_->setTitle(
            QString::fromStdString(TF("%1$@ (%2$d)", ActivityRows::chipTitle(chip).toStdString(), counts[position])),
            int(position));
    }
    chipBar_->select(ActivityRows::chipPosition(filter_));

    // positions_ covers every page in the table's sort order. Its numbers index the history as it
    // is now and mean nothing reliable once the history changes, until the next refresh.
    positions_ = ActivityRows::sortedPositions(history, std::move(shown), paged_->model()->sortDescriptor());
    AttributedText count(QString::fromStdString(TP("%d links", static_cast<long long>(positions_.size()))),
                         Fonts::system(11.5), Theme::inkMute);
    count.setLineBreak(AttributedText::LineBreak::truncateTail);
    countLabel_->setText(count);
    // Reserves room for the whole count, rounded up so that a fraction of a pixel does not cut its
    // last character.
    countLabel_->setMinimumWidth(int(std::ceil(TextBlock::naturalWidth(count))));

    // The page follows the selected entry only when another section asked to show it: Previous
    // and Next always move, and a selection that ends off the page is cleared below.
    std::optional<int> focusRow;
    if (selectedID_ && pendingReveal_) {
        const auto found = std::find_if(positions_.begin(), positions_.end(),
                                        [&](std::size_t position) { return history[position].id == *selectedID_; });
        // This is the row among all sorted matches, not within a page; page() uses it to choose
        // the page to show.
        if (found != positions_.end()) focusRow = int(found - positions_.begin());
    }
    const TablePage page = paged_->page(int(positions_.size()), focusRow);
    // The old rows are kept aside for renderRows to compare with. A moved-from vector has no
    // promised contents, so it is cleared before being filled again.
    std::vector<Activity::Entry> previous = std::move(rows_);
    rows_.clear();
    for (std::size_t position : page.slice(positions_)) rows_.push_back(history[position]);

    if (!positions_.empty()) {
        paged_->setEmptyState({});
    } else if (effective.historyRetentionDays == 0) {
        paged_->setEmptyState(ActivityEmptyCopy::message(true));
    } else if (!history.empty()) {
        paged_->setEmptyState(filteredEmptyMessage());
    } else {
        paged_->setEmptyState(ActivityEmptyCopy::message(false));
    }

    // Must run after rows_ holds the new page and while the delegate still holds the old one,
    // because unchanged rows are taken over from there.
    renderRows(previous);
    // The rows kept from the page before say how long ago as of now, as the new ones do.
    timeColumnTick();

    std::optional<int> selectedRow;
    if (selectedID_) {
        // The selected entry is looked up again by id: an entry that was row 2 is row 3 once a new
        // link arrives above it, and the selection should follow it.
        const auto found = std::find_if(rows_.begin(), rows_.end(),
                                        [&](const Activity::Entry& entry) { return entry.id == *selectedID_; });
        if (found != rows_.end()) selectedRow = int(found - rows_.begin());
    }
    if (selectedRow) {
        paged_->selectRow(selectedRow);
        // Scrolling is kept for a requested reveal, so an ordinary refresh does not pull the table
        // away from where the user has scrolled.
        if (pendingReveal_) table->scrollTo(paged_->model()->index(*selectedRow, 0));
        showDetail(rows_[std::size_t(*selectedRow)]);
    } else {
        // The id is dropped together with the table's selection and the card, so an entry that is
        // filtered out or on another page does not become selected again when it reappears.
        selectedID_.reset();
        paged_->selectRow(std::nullopt);
        setDetailVisible(false);
    }
    // A reveal is used up by one refresh, whether or not the entry was found. Left set, it would
    // hold the table to that entry's page.
    pendingReveal_ = false;
}

// Gives the matches of all pages in sorted order, not only the visible rows. The bounds check
// skips positions left over from a history that has since become shorter.
std::vector<Activity::Entry> ActivityPane::allRows() const {
    std::vector<Activity::Entry> list;
    if (host_ == nullptr) return list;
    const std::vector<Activity::Entry>& history = host_->activity().entries();
    for (std::size_t position : positions_) {
        if (position < history.size()) list.push_back(history[position]);
    }
    return list;
}

// updateRows compares new rows with the previous ones and may report how many were inserted at the
// top. With a number, only those are prepared afresh and the rest reuse their painted rows;
// without one, the whole page is prepared again.
void ActivityPane::renderRows(const std::vector<Activity::Entry>& previous) {
    // A row shown before keeps what it shows while its entry is unchanged.
    const std::optional<int> inserted = paged_->updateRows(
        int(rows_.size()),
        [this, &previous](int row, int shownRow) {
            // The whole entry is compared, not just its id, so an entry whose details have changed
            // is not taken for the row already shown.
            return shownRow >= 0 && shownRow < int(previous.size()) && rows_[std::size_t(row)] == previous[std::size_t(shownRow)];
        },
        {}, [this](int row, const QString& column) { return HistoryCells::typeToSelect(rows_, row, column); });
    const std::size_t fresh = inserted ? std::size_t(*inserted) : rows_.size();
    std::vector<std::shared_ptr<ActivityCellDelegate::Row>> painted;
    painted.reserve(rows_.size());
    for (std::size_t row = 0; row < fresh; ++row) painted.push_back(paintedRow(rows_[row]));
    const auto& kept = cells_->rows();
    // With 2 rows inserted, row 2 takes the old row 0 and row 3 the old row 1. Sharing the pointer
    // carries the cut texts along. kept refers to the delegate's own list, so it must be read
    // before setRows replaces that list.
    for (std::size_t row = fresh; row < rows_.size() && row - fresh < kept.size(); ++row) painted.push_back(kept[row - fresh]);
    cells_->setRows(std::move(painted));
}

// Does the costly preparation once per entry, so painting only reads finished texts. Domain and
// link pass through OutsideText::visible because they come from outside the program.
std::shared_ptr<ActivityCellDelegate::Row> ActivityPane::paintedRow(const Activity::Entry& entry) const {
    const VerdictStyle style = OutcomePresentation::verdictStyle(entry.outcome, true);
    auto row = std::make_shared<ActivityCellDelegate::Row>();
    row->domain = OutsideText::visible(HistoryCells::domain(entry));
    row->link = OutsideText::visible(QString::fromStdString(entry.urlString));
    row->symbol = style.symbol;
    row->tint = style.tint;
    row->outcome = OutcomePresentation::displayWord(entry.outcome);
    row->source = entry.sourceApp ? outside(*entry.sourceApp) : QString();
    if (entry.sourceBundleID) {
        // When the entry has no bundle identifier or no icon is found, the pixmap stays null, and
        // the delegate then starts the name at the cell's edge.
        if (const std::optional<QIcon> icon = SourceAppIcons::icon(*entry.sourceBundleID)) row->sourceIcon = icon->pixmap(16, 16);
    }
    row->when = HistoryCells::when(entry, now());
    row->at = dateTime(entry.date);
    return row;
}

// Records the chosen entry's id for the next refresh to find again. A missing row, or one beyond
// the page, counts as no selection and closes the card.
void ActivityPane::selectionChanged() {
    const std::optional<int> row = paged_->selectedRow();
    if (row && *row < int(rows_.size())) {
        selectedID_ = rows_[std::size_t(*row)].id;
        showDetail(rows_[std::size_t(*row)]);
    } else {
        selectedID_.reset();
        setDetailVisible(false);
    }
}

// The pointer leads into rows_, so it must not be kept across a refresh, which replaces that list.
// It is null when nothing is selected or the id is not on this page.
const Activity::Entry* ActivityPane::selectedEntry() const {
    if (!selectedID_) return nullptr;
    for (const Activity::Entry& entry : rows_) {
        if (entry.id == *selectedID_) return &entry;
    }
    return nullptr;
}

QString ActivityPane::filteredEmptyMessage() const {
    // A search is named before the filter: when both are active, the message speaks of the search
    // text only.
    if (!searchText_.isEmpty()) {
        return QString::fromStdString(
            TF("Nothing in this history matches “%@”. Clear the search or choose All to see every link.",
               OutsideText::visible(searchText_).toStdString()));
    }
    switch (filter_) {
    case ActivityFilter::held: return text("No links in this history were held for review. Choose All to see every link.");
    case ActivityFilter::cloud: return text("No links in this history have a Cloud Check. Choose All to see every link.");
    case ActivityFilter::quiet: return text("No links in this history opened quietly. Choose All to see every link.");
    case ActivityFilter::passedThrough:
        return text("No links in this history passed through unchecked. Choose All to see every link.");
    case ActivityFilter::all: break;
    }
    return ActivityEmptyCopy::message(false);
}

// A hidden pane refuses at once; otherwise the result tells whether the field really took the
// focus.
bool ActivityPane::focusSearch() {
    if (!isVisible()) return false;
    searchField_->setFocus(Qt::ShortcutFocusReason);
    return searchField_->hasFocus() || QApplication::focusWidget() == searchField_;
}

void ActivityPane::setSearchText(const QString& value) {
    // Setting the text moves the cursor to the end, so it is skipped when the field already holds
    // the value, as it does while the user types. The field keeps the spaces typed, while the
    // search uses the trimmed text: "  news " looks for "news".
    if (searchField_->text() != value) searchField_->setText(value);
    searchText_ = FieldText::trimmedSpacesAndTabs(value);
    refresh();
}

// Filter and search are reset first, since either could leave the entry out. The id and the
// pending flag must be set before refresh(), which turns them into a page, a selected row and a
// scroll position.
void ActivityPane::focusEntry(const QUuid& entryID) {
    filter_ = ActivityFilter::all;
    searchText_.clear();
    searchField_->clear();
    selectedID_ = entryID;
    pendingReveal_ = true;
    refresh();
}

// Unlike focusEntry, this drops the selection, so the list opens with no detail card.
void ActivityPane::focus(ActivityFilter filter) {
    filter_ = filter;
    searchText_.clear();
    searchField_->clear();
    selectedID_.reset();
    refresh();
}

void ActivityPane::focusFilter(ActivityFilterRequest filter) {
    switch (filter) {
    case ActivityFilterRequest::all: focus(ActivityFilter::all); break;
    case ActivityFilterRequest::held: focus(ActivityFilter::held); break;
    case ActivityFilterRequest::cloud: focus(ActivityFilter::cloud); break;
    }
}

// Row texts are compared before anything is changed, so a tick that alters no wording causes no
// repaint. Afterwards the timer's pace is adjusted, even when the page is empty.
void ActivityPane::timeColumnTick() {
    if (!rows_.empty()) {
        const QDateTime at = now();
        bool changed = false;
        for (std::size_t position = 0; position < rows_.size(); ++position) {
            ActivityCellDelegate::Row* row = cells_->row(int(position));
            // The delegate can hold fewer rows than rows_, so a position without a painted row is
            // skipped.
            if (row == nullptr) continue;
            const QString when = HistoryCells::when(rows_[position], at);
            if (when == row->when) continue;
            row->when = when;
            // The kept cut is checked by width alone, so it must be dropped here or the column
            // would go on showing the old wording.
            row->whenCut = {};
            changed = true;
        }
        if (changed) paged_->table()->viewport()->update();
    }
    // Setting an active timer's interval starts it again: only a change of pace does.
    const int interval = timeTickInterval();
    if (timeRefreshTimer_->interval() != interval) timeRefreshTimer_->setInterval(interval);
}

// One entry less than a minute old is enough for the recent pace: 59,999 ms counts, 60,000 does
// not. An entry dated after the current time gives a negative age and counts too. An empty page
// uses the ordinary pace.
int ActivityPane::timeTickInterval() const {
    const QDateTime at = now();
    for (const Activity::Entry& entry : rows_) {
        if (dateTime(entry.date).msecsTo(at) < 60'000) return recentTimeTickMilliseconds;
    }
    return timeTickMilliseconds;
}

void ActivityPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rows kept while the pane was hidden say how long ago as of now.
    if (hiddenWithRows_) timeColumnTick();
    hiddenWithRows_ = false;
    // The pace is worked out again on each showing, since entries may have passed the one-minute
    // mark while the timer was stopped.
    timeRefreshTimer_->start(timeTickInterval());
}

void ActivityPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Remembers that there are texts which will age while the timer is stopped, so that showEvent
    // renews them before the first tick.
    hiddenWithRows_ = !rows_.empty();
    timeRefreshTimer_->stop();
}

}  // namespace gw
