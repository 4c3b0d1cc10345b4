// The Cloud Check pane's past checks: the paged table of the Cloud Checks in the link history, the
// detail card of the selected one, the row menu and its actions.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/CloudCheckRows.h"
#include "ui/main/HistoryCells.h"
#include "ui/main/LinkCellView.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/PaneUI.h"
#include "ui/review/SelectableText.h"

namespace gw {

namespace {

// Breaks at any character, because a long URL may have no spaces for a word wrap to use.
AttributedText urlText(const QString& value) {
    AttributedText styled(value, Fonts::system(11.5), Theme::ink);
    styled.setLineBreak(AttributedText::LineBreak::characterWrap);
    return styled;
}

AttributedText wrapped(const QString& value, double size, DynamicColor color) {
    AttributedText styled(value, Fonts::system(size), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return styled;
}

// An entry without a registrable domain is titled by its full URL, so the heading does not stay
// blank for it.
QString linkTitle(const Activity::Entry& entry) { return outside(entry.registrableDomain.value_or(entry.urlString)); }

}  // namespace

// Sets up the table once: columns, copy text, row menu and the two callbacks that drive the pane.
// refresh() rebuilds the rows and selectionChanged() updates the detail card.
void CloudCheckPane::buildTable() {
    // The table stores the copy callback below, so it holds a guarded pointer and gives nothing
    // once the pane is gone.
    QPointer<CloudCheckPane> self(this);
    PaneTableView* table = paged_->table();
    // The ids "link", "summary" and "time" are the ones cellFor() compares against; an id changed
    // only here would leave its cells empty. The table starts sorted by date, descending.
    paged_->setColumns(
        {
            // In the smallest window the link gives up width before the summary's title is cut.
            {QStringLiteral("link"), text("Link"), 300, 150, QStringLiteral("domain"), true},
            {QStringLiteral("summary"), text("What Cloud Check found"), 260, 150, QStringLiteral("summary"), true},
            {QStringLiteral("time"), text("When"), 80, 0, QStringLiteral("date"), false},
        },
        SortDescriptor{QStringLiteral("date"), false}, 60);
    // The rows per page follow from this height.
    table->setFixedHeight(tableHeight);
    table->copyableSelection = [self]() -> std::optional<QString> {
        if (!self) return std::nullopt;
        return HistoryCells::copyText(self->selectedEntry());
    };
    paged_->follow(this, [this] { refresh(); }, [this] { selectionChanged(); });
    rowMenu_ = buildRowMenu();
    table->setRowMenu([this](int row) { return prepareRowMenu(row); });
}

// Builds the card with empty texts and leaves it hidden. showDetail() fills it and shows it when
// an entry is selected.
CardSurface* CloudCheckPane::buildDetailCard() {
    CardSurface* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addItem(new IconWell(content, QStringLiteral("cloud.fill"), Theme::verdictCloud, 30, false, 13.5));
    detailDomain_ = lineLabel({}, 15, Theme::ink, QFont::DemiBold);
    heading->addWidget(detailDomain_, 1, Qt::AlignVCenter);
    stack->addLayout(heading);
    stack->addItem(new HairlineRule(content));

    // The link has a layout of its own, so showDetail() can swap in a new text widget at the same
    // place in the card.
    detailURLHolder_ = new QVBoxLayout;
    detailURLHolder_->setContentsMargins(0, 0, 0, 0);
    detailURL_ = new SelectableText(urlText({}), measure, 0);
    detailURLHolder_->addWidget(detailURL_);
    stack->addLayout(detailURLHolder_);
    detailSummary_ = wrappingLabel({}, 11.5, Theme::inkSoft, measure);
    detailSummary_->setMaximumWidth(int(measure));
    stack->addWidget(detailSummary_);
    detailWhen_ = PaneUI::caption({}, measure);
    stack->addWidget(detailWhen_);

    auto* copy = new PillButton(text("Copy Link"), PillButton::Style::quiet, 32);
    copy->setAccessibleName(text("Copy this link to the clipboard"));
    connect(copy, &QAbstractButton::clicked, this, [this] { copySelectedLink(); });
    stack->addWidget(copy, 0, Qt::AlignLeft);

    card->contain(content, 18);
    card->hide();
    return card;
}

// One menu serves every row. Its actions work on the selected entry and know nothing of the
// clicked row, so prepareRowMenu() has to select that row first.
QMenu* CloudCheckPane::buildRowMenu() {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(text("Copy Link"));
    connect(copy, &QAction::triggered, this, [this] { copySelectedLink(); });
    QAction* reveal = menu->addAction(text("Show in Activity"));
    connect(reveal, &QAction::triggered, this, [this] { showSelectedInActivity(); });
    return menu;
}

// MARK: Refresh

void CloudCheckPane::refresh() {
    // Without a host there is no history or setting to read, so the pane stays as it is.
    if (host_ == nullptr) return;
    // Sorting comes before paging, so the order runs across all pages and not just within the one
    // on show.
    allHistoryRows_ =
        CloudCheckRows::sorted(CloudCheckRows::rows(host_->activity().entries()), paged_->model()->sortDescriptor());

    std::optional<int> focusRow;
    // The selected entry's place in the whole sorted list is handed to page(), so that the choice
    // of page can take the selection into account.
    if (selectedID_) {
        const auto found = std::find_if(allHistoryRows_.begin(), allHistoryRows_.end(),
                                        [&](const Activity::Entry& entry) { return entry.id == *selectedID_; });
        if (found != allHistoryRows_.end()) focusRow = int(found - allHistoryRows_.begin());
    }
    const TablePage page = paged_->page(int(allHistoryRows_.size()), focusRow);
    historyRows_ = page.slice(allHistoryRows_);

    if (!allHistoryRows_.empty()) {
        paged_->setEmptyState({});
    } else {
        // A retention of 0 days means that history is off. This matters only when the list is
        // empty: checks still in the history are listed whatever the setting.
        paged_->setEmptyState(
            CloudCheckRows::emptyMessage(host_->settingsOverlay().effective().historyRetentionDays == 0));
    }
    // The rows are reloaded before the selection is restored, because the row number worked out
    // below belongs to the new page.
    renderRows();

    std::optional<int> selectedRow;
    // Searches again, now within the page, since the two positions differ: on a page that starts
    // at entry 10, entry 12 of the whole list is row 2.
    if (selectedID_) {
        const auto found = std::find_if(historyRows_.begin(), historyRows_.end(),
                                        [&](const Activity::Entry& entry) { return entry.id == *selectedID_; });
        if (found != historyRows_.end()) selectedRow = int(found - historyRows_.begin());
    }
    if (selectedRow) {
        paged_->selectRow(selectedRow);
        showDetail(historyRows_[std::size_t(*selectedRow)]);
    } else {
        // The selected entry has left the history or is not on this page. Forgetting its id keeps
        // the copy and reveal actions from working on an entry the user cannot see.
        selectedID_.reset();
        paged_->selectRow(std::nullopt);
        detailCard_->hide();
    }
    applyGate(currentGate());
}

// Both callbacks read historyRows_ at the moment they are called, so it must already hold the new
// page.
void CloudCheckPane::renderRows() {
    paged_->reloadRows(
        int(historyRows_.size()), [this](int row, const QString& column) { return cellFor(row, column); },
        [this](int row, const QString& column) { return HistoryCells::typeToSelect(historyRows_, row, column); });
}

// Returns null for a row outside the page or an unknown column id.
QWidget* CloudCheckPane::cellFor(int row, const QString& column) const {
    if (row < 0 || row >= int(historyRows_.size())) return nullptr;
    const Activity::Entry& entry = historyRows_[std::size_t(row)];
    if (column == QLatin1String("link")) return HistoryCells::link(entry, QStringLiteral("cloud.fill"), Theme::verdictCloud);
    if (column == QLatin1String("summary")) {
        const QString summary = outside(entry.cloudCheckSummary.value_or(std::string()));
        QWidget* cell = textCell(summary, false, std::nullopt);
        // The column can be too narrow for the whole summary, so the tooltip repeats it in full.
        cell->setToolTip(summary);
        return cell;
    }
    if (column == QLatin1String("time")) return HistoryCells::time(entry, now());
    return nullptr;
}

// MARK: Selection and detail

void CloudCheckPane::selectionChanged() {
    const std::optional<int> row = paged_->selectedRow();
    // A row number past the end of the current page is treated as no selection.
    if (row && *row < int(historyRows_.size())) {
        // Remembers the id, not the row number, so refresh() can find the same entry again after
        // new checks or another sort order have moved it.
        selectedID_ = historyRows_[std::size_t(*row)].id;
        showDetail(historyRows_[std::size_t(*row)]);
    } else {
        selectedID_.reset();
        detailCard_->hide();
    }
}

// Looks only through the current page. The pointer leads into historyRows_, so it must not be kept
// across a refresh(), which replaces that list.
const Activity::Entry* CloudCheckPane::selectedEntry() const {
    if (!selectedID_) return nullptr;
    for (const Activity::Entry& entry : historyRows_) {
        if (entry.id == *selectedID_) return &entry;
    }
    return nullptr;
}

// Asks for the card's own hidden flag. isVisible() would also be false whenever the window or
// section around the card is not on screen.
bool CloudCheckPane::isDetailShown() const { return !detailCard_->isHidden(); }

// Fills the card from one entry and shows it last, when its texts are complete. Both refresh() and
// selectionChanged() come here.
void CloudCheckPane::showDetail(const Activity::Entry& entry) {
    const QString title = linkTitle(entry);
    AttributedText heading(title, Fonts::system(15, QFont::DemiBold), Theme::ink);
    heading.setLineBreak(AttributedText::LineBreak::truncateTail);
    detailDomain_->setText(heading);
    detailDomain_->setToolTip(title);

    // The link as stored, literally: a selectable text made for each entry.
    auto* url = new SelectableText(urlText(outside(entry.urlString)), measure, 0);
    // The height follows from the link wrapped at the card's text width, so a longer link gets
    // more lines.
    url->setFixedHeight(int(url->fittedHeight()));
    detailURLHolder_->replaceWidget(detailURL_, url);
    // The old text is out of the layout but still a child widget, so it is hidden at once to keep
    // it from showing over the new one. Its deletion waits for the event loop, in case one of its
    // own events is still being handled.
    detailURL_->hide();
    detailURL_->deleteLater();
    // The next call replaces whatever this points to, so it must name the widget now in the
    // layout.
    detailURL_ = url;

    const QString summary = outside(entry.cloudCheckSummary.value_or(std::string()));
    detailSummary_->setText(wrapped(summary, 11.5, Theme::inkSoft));
    // A recorded summary can be an empty string. Hiding the label then keeps an empty line out of
    // the card.
    detailSummary_->setVisible(!summary.isEmpty());
    detailWhen_->setText(wrapped(Formatters::absolute().string(dateTime(entry.date)), 11, Theme::inkMute));
    detailCard_->show();
}

// MARK: Menu and actions

QMenu* CloudCheckPane::prepareRowMenu(int row) {
    // -1, a click below the rows, fails this test, as does a row past the end of the page.
    const bool onRow = row >= 0 && row < int(historyRows_.size());
    if (onRow) paged_->selectForMenu(row);
    // Set on every call, because the menu is reused. Off the rows the actions are disabled, or
    // they would act on an entry selected earlier.
    for (QAction* action : rowMenu_->actions()) action->setEnabled(onRow);
    return rowMenu_;
}

// Copies the link exactly as recorded, not the outside() form the card displays, so a paste gives
// the original characters. With nothing selected the clipboard keeps its content.
void CloudCheckPane::copySelectedLink() {
    const Activity::Entry* entry = selectedEntry();
    if (entry == nullptr) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(entry->urlString));
}

void CloudCheckPane::showSelectedInActivity() {
    const Activity::Entry* entry = selectedEntry();
    // The callback is empty until the main window sets it, and calling an empty std::function
    // would throw.
    if (entry == nullptr || !onRevealInActivity) return;
    onRevealInActivity(entry->id);
}

}  // namespace gw
