// The Activity section: the private link history as a paged, sortable table. Filter chips (with
// counts that ignore the search) and a search field narrow the list; a detail card beside the
// table shows the selected entry with its actions (copy, open again, trust the domain, report);
// the footer clears the history and sets how long it is kept. The pane keeps no history of its
// own: every refresh reads the host's (ordering places in it, not copies of its entries, and
// copying only the page shown), every change goes to the host. The table's delegate paints the
// rows; a refresh after a recorded link prepares only the rows that came in. Every history field is outside text and shown as
// plain text. Main thread.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "stores/Activity.h"
#include "ui/main/ActivityCellDelegate.h"
#include "ui/main/ActivityRows.h"
#include "ui/main/MainSectionPane.h"
#include "ui/main/PaneRequests.h"

class QAction;
class QHBoxLayout;
class QMenu;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace gw {

class ActivityCellDelegate;
class AttributedLabel;
class CardSurface;
class ChipBar;
class CleanDropdown;
class CleanSearchField;
class IconWell;
class PagedTableCard;
class PillButton;
class ReflowRow;
class SelectableText;

class ActivityPane final : public QWidget, public MainSectionPane, public ActivityFocusTarget {
    Q_OBJECT
public:
    static constexpr double detailWidth = 280;
    static constexpr double detailMeasure = 244;
    static constexpr int detailInset = 1;  // the detail card's content from its edges
    static constexpr int timeTickMilliseconds = 60'000;
    // While an entry on the page is less than a minute old its "When" counts seconds: it is told
    // again every second until it reads in minutes.
    static constexpr int recentTimeTickMilliseconds = 1'000;
    using Filter = ActivityFilter;

    explicit ActivityPane(QWidget* parent = nullptr);
    ~ActivityPane() override;

    // MainSectionPane.
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override;
    bool focusSearch() override;

    // ActivityFocusTarget: the main window's steering (the dashboard, Cloud Check's "Show in
    // Activity").
    void focusEntry(const QUuid& entryID) override;
    void focusFilter(ActivityFilterRequest filter) override;
    void focus(ActivityFilter filter);

    // The present moment (tests and screenshots fix it).
    void setClock(std::function<QDateTime()> now);

    // Actions (buttons, menu items, keys).
    void copyLink();
    void openEntry();
    void rowDoubleClicked(int row);
    void trustDomain();
    void reportEntry();
    void removeSelectedEntry();
    void clearHistory();
    void retentionChanged();
    void setSearchText(const QString& text);
    // The row menu prepared for a right click on `row` (-1: below the rows).
    QMenu* prepareRowMenu(int row);
    // The time tick: tells the "When" cells of the page shown again, as of now.
    void timeColumnTick();
    // The tick's interval for the page shown: every second while an entry on it is less than a
    // minute old, else every minute.
    int timeTickInterval() const;

    // State and views (tests, screenshots).
    ActivityFilter filter() const { return filter_; }
    QString searchText() const { return searchText_; }
    // The filtered, sorted list as of the last refresh (a copy).
    std::vector<Activity::Entry> allRows() const;
    const std::vector<Activity::Entry>& rows() const { return rows_; }
    std::optional<QUuid> selectedID() const { return selectedID_; }
    const Activity::Entry* selectedEntry() const;
    ChipBar* chipBar() const { return chipBar_; }
    CleanSearchField* searchField() const { return searchField_; }
    AttributedLabel* countLabel() const { return countLabel_; }
    PagedTableCard* paged() const { return paged_; }
    // What the table's rows show: the delegate that paints them.
    ActivityCellDelegate* cells() const { return cells_; }
    CleanDropdown* retentionPopup() const { return retentionPopup_; }
    AttributedLabel* retentionNote() const { return retentionNote_; }
    CardSurface* detailCard() const { return detailCard_; }
    bool isDetailVisible() const;
    // The detail card's views are made when an entry is first shown (or one of them asked for).
    IconWell* detailChip();
    AttributedLabel* detailTitle();
    AttributedLabel* detailDomain();
    SelectableText* detailURL();
    AttributedLabel* detailSignalsHeading();
    AttributedLabel* detailSignals();
    AttributedLabel* detailMeta();
    AttributedLabel* detailCloud();
    AttributedLabel* detailStatus();
    PillButton* trustButton();
    PillButton* copyButton();
    PillButton* openButton();
    QMenu* rowMenu() const { return rowMenu_; }
    QAction* menuTrustItem() const { return menuTrustItem_; }
    QAction* menuCopyItem() const { return menuCopyItem_; }
    QAction* menuOpenItem() const { return menuOpenItem_; }
    QTimer* timeRefreshTimer() const { return timeRefreshTimer_; }
    QString filteredEmptyMessage() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildFilterRow();
    QWidget* buildFooter();
    void buildDetailCard();
    void buildDetailContent();
    QMenu* buildRowMenu();
    void renderRows(const std::vector<Activity::Entry>& previous);
    // What the table shows of an entry.
    std::shared_ptr<ActivityCellDelegate::Row> paintedRow(const Activity::Entry& entry) const;
    void selectionChanged();
    void showDetail(const Activity::Entry& entry);
    void setDetailVisible(bool visible);
    // Beside the table the detail card is as tall as the body and a long entry scrolls inside it;
    // under the table (a narrow window) it is as tall as its entry and the pane scrolls instead.
    void fitDetailToBody();
    bool showsSourceApp() const;
    QDateTime now() const;

    MainWindowHost* host_ = nullptr;
    ActivityFilter filter_ = ActivityFilter::all;
    QString searchText_;
    // Places in the host's history, in the order shown (as of the last refresh).
    std::vector<std::size_t> positions_;
    std::vector<Activity::Entry> rows_;  // the page shown
    std::optional<QUuid> selectedID_;
    bool pendingReveal_ = false;
    bool hiddenWithRows_ = false;  // its "When" cells are told again when it shows
    std::function<QDateTime()> now_;

    ChipBar* chipBar_ = nullptr;
    CleanSearchField* searchField_ = nullptr;
    AttributedLabel* countLabel_ = nullptr;
    PagedTableCard* paged_ = nullptr;
    ActivityCellDelegate* cells_ = nullptr;
    QTimer* timeRefreshTimer_ = nullptr;
    CleanDropdown* retentionPopup_ = nullptr;
    AttributedLabel* retentionNote_ = nullptr;

    ReflowRow* body_ = nullptr;  // the table and the detail card
    CardSurface* detailCard_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    IconWell* detailChip_ = nullptr;
    AttributedLabel* detailTitle_ = nullptr;
    AttributedLabel* detailDomain_ = nullptr;
    QVBoxLayout* detailURLHolder_ = nullptr;
    SelectableText* detailURL_ = nullptr;
    AttributedLabel* detailSignalsHeading_ = nullptr;
    AttributedLabel* detailSignals_ = nullptr;
    AttributedLabel* detailMeta_ = nullptr;
    AttributedLabel* detailCloud_ = nullptr;
    AttributedLabel* detailStatus_ = nullptr;
    std::optional<QUuid> detailStatusEntryID_;
    PillButton* trustButton_ = nullptr;
    PillButton* copyButton_ = nullptr;  // Copy Link and Open: only for an entry that keeps a link
    PillButton* openButton_ = nullptr;
    QMenu* rowMenu_ = nullptr;
    QAction* menuTrustItem_ = nullptr;
    QAction* menuCopyItem_ = nullptr;
    QAction* menuOpenItem_ = nullptr;
};

}  // namespace gw
