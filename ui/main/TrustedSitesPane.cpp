/*
 * Builds the Trusted Sites pane and keeps its table, counts, buttons and detail card in step with
 * the host's trust list. Data takes one path: refresh filters and sorts the list into allRows_,
 * cuts the current page into rows_, redraws the cells and then restores the selection. Row numbers
 * in the table, the cells and the row menu are indexes into rows_, not into the whole list. The
 * selection is remembered as a domain in selectedDomain_, so it can be found again after rows
 * move. The constructor creates the shared widgets before build lays them out and connects them.
 */
#include "ui/main/TrustedSitesPane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

#include <cmath>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/DropHighlight.h"
#include "ui/main/ElidingLabel.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/PaneUI.h"
#include "ui/main/ReflowRow.h"
#include "ui/main/RemoveRowButton.h"
#include "ui/main/TrustedRows.h"

namespace gw {

namespace {

QString qs(const std::string& value) { return QString::fromStdString(value); }

// The example registrable domain of the add field and the texts that name it.
QString exampleDomain() { return text("example.com"); }

// The wrapping style of the three cards' texts.
AttributedLabel* cardText(const QString& value) {
    // The cards' content is exactly this wide, so the height the text needs there is known.
    AttributedLabel* label = wrappingLabel(value, 11.5, Theme::inkSoft, TrustedSitesPane::cardMeasure);
    label->setFixedWidth(int(TrustedSitesPane::cardMeasure));
    // A wrapped label can be squeezed below its text by a layout, so the height needed at the
    // fixed width becomes its minimum. The text must be set before this is measured.
    label->setMinimumHeight(label->heightForWidth(int(TrustedSitesPane::cardMeasure)));
    return label;
}

}  // namespace

QString TrustedSitesPane::addHint() { return text("Enter a domain like") + QLatin1Char(' ') + exampleDomain(); }

TrustedSitesPane::TrustedSitesPane(QWidget* parent) : QWidget(parent) {
    // The import reader is held as a function object, so it can be replaced; by default it calls
    // TrustList::readImportText.
    reader_ = [](const std::filesystem::path& location) { return TrustList::readImportText(location); };
    addField_ = new CleanTextField;
    addError_ = PaneUI::caption(addHint(), 500);
    searchField_ = new CleanSearchField;
    countLabel_ = lineLabel({}, 11.5, Theme::inkMute);
    statusLabel_ = PaneUI::caption({}, 452);
    paged_ = new PagedTableCard(text("Trusted sites"));
    build();
}

TrustedSitesPane::~TrustedSitesPane() = default;

// Assembles the pane from top to bottom: header, policy note, search row, status line, then the
// table beside the side column. The steps depend on each other: the side column must exist before
// the body row, and all the cards before the detail card is hidden at the end.
void TrustedSitesPane::build() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    stack->addWidget(buildHeaderRow());

    // Shown while the organization's policy turns off the bypass of trusted sites.
    policyNote_ = wrappingLabel(text("Your organization has turned off trusted-site bypass; this list currently has no effect."),
                                12, Theme::warningText, 700);
    policyNote_->hide();
    stack->addWidget(policyNote_);

    searchField_->setFixedWidth(220);
    searchField_->setPlaceholderText(text("Search trusted sites"));
    searchField_->setAccessibleName(text("Search your trusted sites"));
    // textEdited fires when the user types, not on setText, so filling the field from code does
    // not start a search by itself.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& value) { setSearchText(value); });
    auto* searchSpacer = new QWidget;
    searchSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stack->addWidget(new FormRow({searchField_, searchSpacer, countLabel_}, 36, 8));

    statusLabel_->hide();
    stack->addWidget(statusLabel_);

    paged_->table()->setMinimumHeight(160);
    // The table's readable width is known once its columns are set, below.
    auto* body = new ReflowRow(paged_, buildSideColumn(), 0);
    stack->addWidget(body, 1);

    // The table keeps the two callbacks below. The guarded pointer turns null when the pane is
    // destroyed, so a late call does nothing instead of reaching a deleted pane.
    QPointer<TrustedSitesPane> self(this);
    PaneTableView* table = paged_->table();
    paged_->setColumns(
        {
            {QStringLiteral("domain"), text("Domain"), 300, 160, QStringLiteral("domain"), true},
            {QStringLiteral("added"), text("Added"), 130, 0, QStringLiteral("added"), false},
            {QStringLiteral("remove"), QString(), 36, 0, QString(), true},
        },
        SortDescriptor{QStringLiteral("added"), false}, 36);
    // The remove button's column keeps its width.
    table->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    // Replaces the 0 given when the row was created, now that the column widths are set and the
    // table can tell its minimum width.
    body->setMainMinimum(paged_->minimumTableWidth());
    table->onDeleteSelection = [self] {
        if (self) self->removeSelected();
    };
    // Returning nothing means there is no domain to copy, which is the case when no row of the
    // shown page is selected.
    table->copyableSelection = [self]() -> std::optional<QString> {
        if (!self) return std::nullopt;
        const TrustList::Entry* entry = self->selectedEntry();
        if (entry == nullptr) return std::nullopt;
        return qs(entry->domain);
    };
    // Gives the paged card the two ways back into the pane: one that rebuilds the rows, and one
    // that follows the selected row.
    paged_->follow(this, [this] { refresh(); }, [this] { selectionChanged(); });
    rowMenu_ = buildRowMenu();
    table->setRowMenu([this](int row) { return prepareRowMenu(row); });
    // Drops of one text file on the table import it.
    table->setAcceptDrops(true);
    // Item views receive drag events on their viewport, so it has to accept drops as well, and the
    // event filter is installed there rather than on the table.
    table->viewport()->setAcceptDrops(true);
    table->setDragDropMode(QAbstractItemView::DropOnly);
    table->viewport()->installEventFilter(this);
    dropHighlight_ = new DropHighlight(paged_);
    // Nothing is selected yet. This also runs fitSideColumn, which needs the cards built above.
    setDetailVisible(false);
}

QWidget* TrustedSitesPane::buildHeaderRow() {
    auto* titles = new QWidget;
    titles->setLayout(PaneHeader::header(text("Trusted Sites"), text("The domains you trust. The list stays on this computer.")));

    addField_->setFixedWidth(220);
    addField_->setPlaceholderText(exampleDomain());
    addField_->setAccessibleName(text("Enter a domain to trust"));
    // Return in the field and a click on Add both lead to addDomain, so the two ways of adding
    // cannot drift apart.
    connect(addField_, &QLineEdit::returnPressed, this, [this] { addDomain(); });
    addButton_ = new PillButton(text("Add"), PillButton::Style::primary, 44);
    addButton_->setAccessibleName(text("Add this domain to your trusted sites"));
    connect(addButton_, &QAbstractButton::clicked, this, [this] { addDomain(); });
    auto* group = new QWidget;
    auto* groupStack = new QVBoxLayout(group);
    groupStack->setContentsMargins(0, 0, 0, 0);
    groupStack->setSpacing(6);
    groupStack->addWidget(new FormRow({addField_, addButton_}, 44, 8));
    // The hint is set again in the danger color and then hidden, so the line takes no room until
    // it is shown.
    addError_->setText(AttributedText(addHint(), Fonts::system(11), Theme::danger));
    addError_->hide();
    groupStack->addWidget(addError_);
    // Beside the titles while there is room for both, under them in a narrow window.
    return new ReflowRow(titles, group, 280, 8);
}

QWidget* TrustedSitesPane::buildSideColumn() {
    auto* column = new QWidget;
    column->setFixedWidth(int(sideWidth));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    buildDetailCard();
    stack->addWidget(detailCard_);

    // Makes the three file buttons alike: each stretches to the card's width and has a spoken
    // label longer than its title. Both texts are looked up in the current language.
    auto pill = [this](const char* title, const char* label) {
        auto* button = new PillButton(text(title), PillButton::Style::quiet, 32);
        button->setAccessibleName(text(label));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    };

    auto* files = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true);
    auto* filesStack = new QVBoxLayout;
    filesStack->setSpacing(8);
    filesStack->addWidget(PaneUI::cardHeading(text("Import / Export")));
    importButton_ = pill("Import…", "Import trusted sites from a text file");
    connect(importButton_, &QAbstractButton::clicked, this, [this] { importList(); });
    exportButton_ = pill("Export…", "Export your trusted sites to a text file");
    connect(exportButton_, &QAbstractButton::clicked, this, [this] { exportList(); });
    removeAllButton_ = pill("Remove All…", "Remove every trusted site");
    connect(removeAllButton_, &QAbstractButton::clicked, this, [this] { removeAll(); });
    filesStack->addWidget(importButton_);
    filesStack->addWidget(exportButton_);
    // The rule is added with addItem because it is a layout item, not a widget; it is given the
    // card it belongs to. The icon wells are added in the same way.
    filesStack->addItem(new HairlineRule(files));
    filesStack->addWidget(removeAllButton_);
    files->embed(filesStack, 18);
    stack->addWidget(files);
    filesCard_ = files;

    auto* tip = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true);
    auto* tipStack = new QVBoxLayout;
    tipStack->setSpacing(8);
    auto* tipRow = new QHBoxLayout;
    tipRow->setSpacing(12);
    tipRow->addItem(new IconWell(tip, QStringLiteral("info.circle"), Theme::accent, 26, false, 11.7));
    tipRow->addWidget(PaneUI::cardHeading(text("Tip")), 1);
    tipStack->addLayout(tipRow);
    tipStack->addWidget(cardText(text("Links from trusted sites bypass only heuristic findings for the domain and its "
                                      "subdomains. A signed known-bad match, an embedded-destination finding, or "
                                      "managed policy can still hold a link. The list stays on this computer.")));
    tipStack->addWidget(cardText(text("Subdomains are included: trusting") + QLatin1Char(' ') + exampleDomain() +
                                 QLatin1Char(' ') + text("covers") + QLatin1Char(' ') + text("mail.example.com") +
                                 QLatin1Char('.')));
    tip->embed(tipStack, 18);
    stack->addWidget(tip);
    stack->addStretch(1);
    tipCard_ = tip;
    // fitSideColumn returns early until both the column and the tip card are set, so a call during
    // construction is harmless.
    sideColumn_ = column;
    // The column never grows past the body: in a short window the tip card gives way.
    column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    column->installEventFilter(this);
    return column;
}

// Builds the card with empty domain and date labels; showDetail fills them for the selected entry.
// The remove button acts on the selection at the time of the click, so it needs no update when
// another row is selected.
void TrustedSitesPane::buildDetailCard() {
    detailCard_ = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addItem(new IconWell(detailCard_, QStringLiteral("checkmark.shield.fill"), Theme::verdictQuiet, 30, true, 13.5));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    // Eliding in the middle keeps both ends of a long domain readable, including the registrable
    // part at its end. The tooltip set in showDetail carries the full text.
    detailDomain_ = new ElidingLabel(Fonts::system(15, QFont::DemiBold), Theme::ink, Qt::ElideMiddle);
    detailAdded_ = lineLabel({}, 11, Theme::inkMute);
    titles->addWidget(detailDomain_);
    titles->addWidget(detailAdded_);
    row->addLayout(titles, 1);
    stack->addLayout(row);
    stack->addItem(new HairlineRule(detailCard_));
    stack->addWidget(cardText(text("Trusting this domain bypasses only heuristic findings for it and its subdomains. A "
                                   "signed known-bad match, an embedded-destination finding, or managed policy can "
                                   "still hold a link.")));
    auto* remove = new PillButton(text("Remove from Trusted"), PillButton::Style::quiet, 32);
    remove->setAccessibleName(text("Remove the selected domain from your trusted sites"));
    remove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(remove, &QAbstractButton::clicked, this, [this] { removeSelected(); });
    stack->addWidget(remove);
    detailCard_->embed(stack, 18);
}

// One menu serves every row. Its actions carry no row number and work on the selection, which
// prepareRowMenu sets before the menu opens.
QMenu* TrustedSitesPane::buildRowMenu() {
    auto* menu = new QMenu(this);
    copyItem_ = menu->addAction(text("Copy Domain"), this, [this] { copyDomain(); });
    removeItem_ = menu->addAction(text("Remove from Trusted"), this, [this] { removeSelected(); });
    return menu;
}

QMenu* TrustedSitesPane::prepareRowMenu(int row) {
    const bool valid = row >= 0 && row < int(rows_.size());
    // The row under the pointer becomes the selection first; otherwise the menu would act on the
    // row selected before. Outside the rows both actions are disabled, but the same menu is still
    // returned.
    if (valid) paged_->selectForMenu(row);
    copyItem_->setEnabled(valid);
    removeItem_->setEnabled(valid);
    return rowMenu_;
}

void TrustedSitesPane::refresh() {
    // Until a host is set there is no list to read, so the pane keeps its initial state.
    if (host_ == nullptr) return;
    TrustList& list = host_->trust();
    const std::vector<TrustList::Entry>& entries = list.entries();
    policyNote_->setVisible(host_->settingsOverlay().policy().disableTrustedSiteBypass);

    // Filtering and sorting cover the whole list before the page is cut, so a search finds entries
    // on other pages and the order runs on from page to page.
    allRows_ = TrustedRows::sorted(TrustedRows::matching(entries, searchText_), paged_->model()->sortDescriptor());
    // The paged card is told the filtered total and answers with the page to show. With 12
    // matches, page size 10 and index 1, slice returns rows 10 and 11, and rows_ holds two
    // entries.
    const TablePage page = paged_->page(int(allRows_.size()));
    rows_ = page.slice(allRows_);

    const QString count =
        searchText_.isEmpty()
            ? qs(TP("%d trusted sites", static_cast<long long>(entries.size())))
            : qs(TF("%1$d of %2$d trusted sites", static_cast<long long>(allRows_.size()),
                    static_cast<long long>(entries.size())));
    AttributedText countText(count, Fonts::system(11.5), Theme::inkMute);
    countText.setLineBreak(AttributedText::LineBreak::truncateTail);
    countLabel_->setText(countText);
    // Rounding up gives the label its full natural width; cutting off the fraction could leave it
    // slightly too narrow and elide the text.
    countLabel_->setMinimumWidth(int(std::ceil(TextBlock::naturalWidth(countText))));

    // Tells apart two reasons for an empty table: a search without matches, which the user can
    // clear, and a list that holds nothing yet. With rows to show, the message is removed.
    if (!allRows_.empty()) {
        paged_->setEmptyState({});
    } else if (!entries.empty()) {
        paged_->setEmptyState(text("No trusted sites match this search. Clear the search to see the whole list."));
    } else {
        paged_->setEmptyState(text("No trusted sites yet. Web links your desktop sends to Glintwatch are checked unless you "
                                   "pause. Trusting a domain bypasses only heuristic findings; a signed known-bad "
                                   "match, an embedded-destination finding, or managed policy can still hold a link."));
    }
    // Depends on the whole list, not on the matches: exporting and removing all stay available
    // while a search hides every row.
    exportButton_->setEnabled(!entries.empty());
    removeAllButton_->setEnabled(!entries.empty());
    exportButton_->restyle();
    removeAllButton_->restyle();

    // The rows must be reloaded before the selection is restored, because the row number found
    // below refers to the new rows_.
    renderRows();

    std::optional<int> selectedRow;
    // Looks for the remembered domain on the current page. A new sort order may have moved it to
    // another row; a search, a page change or a removal may have taken it off the page.
    if (selectedDomain_) {
        const auto found = std::find_if(rows_.begin(), rows_.end(),
                                        [&](const TrustList::Entry& entry) { return entry.domain == *selectedDomain_; });
        if (found != rows_.end()) selectedRow = int(found - rows_.begin());
    }
    if (selectedRow) {
        paged_->selectRow(selectedRow);
        // Scrolling is tied to pendingReveal_, so an ordinary refresh leaves the user's scroll
        // position alone.
        if (pendingReveal_) paged_->table()->scrollTo(paged_->model()->index(*selectedRow, 0));
        showDetail(rows_[std::size_t(*selectedRow)]);
    } else {
        // A domain that is not on this page loses its selection for good; returning to its page
        // later does not select it again.
        selectedDomain_.reset();
        paged_->selectRow(std::nullopt);
        setDetailVisible(false);
    }
    // Cleared even when no row was found, so that a reveal request lasts for one refresh and
    // cannot scroll the table later.
    pendingReveal_ = false;
}

// Both callbacks read rows_ when they are called, so rows_ must be up to date first and stay
// unchanged while rows are drawn. The second one supplies a plain text for the domain column and
// nothing for the other columns.
void TrustedSitesPane::renderRows() {
    paged_->reloadRows(
        int(rows_.size()), [this](int row, const QString& column) { return cellFor(row, column); },
        [this](int row, const QString& column) -> std::optional<QString> {
            if (column != QLatin1String("domain") || row < 0 || row >= int(rows_.size())) return std::nullopt;
            return qs(rows_[std::size_t(row)].domain);
        });
}

// Creates a new widget for one cell, chosen by the column identifiers given to setColumns in
// build. A row out of range or an unknown column gives null.
QWidget* TrustedSitesPane::cellFor(int row, const QString& column) {
    if (row < 0 || row >= int(rows_.size())) return nullptr;
    const TrustList::Entry& entry = rows_[std::size_t(row)];
    const QString domain = qs(entry.domain);
    if (column == QLatin1String("domain")) {
        auto* cell = new QWidget;
        auto* layout = new QHBoxLayout(cell);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(12);
        auto* well = new IconWell(cell, QStringLiteral("checkmark.shield.fill"), Theme::verdictQuiet, 26, true, 11.7);
        layout->addItem(well);
        auto* label = new ElidingLabel(Fonts::system(13, QFont::DemiBold), Theme::ink, Qt::ElideRight);
        label->setText(domain);
        label->setObjectName(QStringLiteral("domainLabel"));
        layout->addWidget(label, 1, Qt::AlignVCenter);
        cell->setToolTip(domain);
        return cell;
    }
    if (column == QLatin1String("added")) {
        const QDateTime when = dateTime(entry.added);
        // The cell shows the short date; the tooltip gives the more exact form of the same moment.
        QWidget* cell = textCell(Formatters::mediumDate().string(when), true, std::nullopt);
        cell->setToolTip(Formatters::absolute().string(when));
        return cell;
    }
    if (column == QLatin1String("remove")) {
        auto* cell = new QWidget;
        auto* layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = new RemoveRowButton;
        const QString label = qs(TF("Remove %@ from trusted sites", entry.domain));
        button->setAccessibleName(label);
        button->setToolTip(label);
        // The button keeps a copy of the domain rather than the row number or the entry reference,
        // as both can go stale once rows_ is replaced. The click looks up the domain's current row
        // and does nothing if it has left the page.
        const std::string target = entry.domain;
        connect(button, &QAbstractButton::clicked, this, [this, target] {
            const auto found = std::find_if(rows_.begin(), rows_.end(),
                                            [&](const TrustList::Entry& candidate) { return candidate.domain == target; });
            if (found != rows_.end()) removeRow(int(found - rows_.begin()));
        });
        layout->addWidget(button, 0, Qt::AlignCenter);
        return cell;
    }
    return nullptr;
}

// Follows the table's selection into the pane: the row number is turned into a domain at once, so
// later refreshes can find the entry wherever it has moved.
void TrustedSitesPane::selectionChanged() {
    const std::optional<int> row = paged_->selectedRow();
    if (row && *row < int(rows_.size())) {
        selectedDomain_ = rows_[std::size_t(*row)].domain;
        showDetail(rows_[std::size_t(*row)]);
    } else {
        selectedDomain_.reset();
        setDetailVisible(false);
    }
}

// The pointer leads into rows_ and is valid until the next refresh replaces that vector; copy what
// is needed before changing the list. Null means no selection, or a selected domain that is not on
// the current page.
const TrustList::Entry* TrustedSitesPane::selectedEntry() const {
    if (!selectedDomain_) return nullptr;
    for (const TrustList::Entry& entry : rows_) {
        if (entry.domain == *selectedDomain_) return &entry;
    }
    return nullptr;
}

void TrustedSitesPane::showDetail(const TrustList::Entry& entry) {
    detailDomain_->setText(qs(entry.domain));
    detailDomain_->setToolTip(qs(entry.domain));
    AttributedText added(qs(TF("Added %@", Formatters::mediumDate().string(dateTime(entry.added)).toStdString())),
                         Fonts::system(11), Theme::inkMute);
    added.setLineBreak(AttributedText::LineBreak::truncateTail);
    detailAdded_->setText(added);
    // Comes last because showing the card also measures it for the side column, and the
    // measurement should include the new texts.
    setDetailVisible(true);
}

// The detail card changes the height the column needs, so each change of its visibility goes
// through here and fits the column again.
void TrustedSitesPane::setDetailVisible(bool visible) {
    detailCard_->setVisible(visible);
    fitSideColumn();
}

// Decides whether the tip card fits under the others. With heights of 200 for details, 180 for
// files and 240 for the tip, 200 + 16 + 180 + 16 + 240 = 652 are needed: a column 600 high hides
// the tip. Without the detail card 436 are enough, and the tip returns.
void TrustedSitesPane::fitSideColumn() {
    if (sideColumn_ == nullptr || tipCard_ == nullptr) return;
    const int spacing = 16;
    int needed = 0;
    // isHidden reports the card's own flag. isVisible would be false as long as the window is not
    // shown, and the detail card would be left out of the sum.
    if (!detailCard_->isHidden()) needed += detailCard_->sizeHint().height() + spacing;
    needed += filesCard_->sizeHint().height() + spacing + tipCard_->sizeHint().height();
    tipCard_->setVisible(needed <= sideColumn_->height());
}

void TrustedSitesPane::setDropTarget(bool shown) {
    if (shown) {
        // The card may have changed its size since the last drag, so the highlight takes its
        // geometry each time it is shown; raising it puts it above its siblings.
        dropHighlight_->setGeometry(paged_->card()->geometry());
        dropHighlight_->raise();
    }
    dropHighlight_->setVisible(shown);
}

// Reads the highlight's own flag, as the query below does for the detail card, so the answer holds
// even while the pane itself is not on screen.
bool TrustedSitesPane::showsDropTarget() const { return !dropHighlight_->isHidden(); }

bool TrustedSitesPane::isDetailVisible() const { return !detailCard_->isHidden(); }

}  // namespace gw
