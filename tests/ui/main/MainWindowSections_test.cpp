// The shared pieces of the main window's panes with real widgets offscreen: the page value and its
// slice, the paged card's page size and clamping, the pager's texts and buttons, the filter chips
// by keyboard, the link cell's cutting and literal tool tip, the source-application icons through
// GIO with a temporary XDG data folder, the wrapping label and the retention rules.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <fstream>

#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/MainTestHost.h"
#include "tests/ui/main/ViewerDesktopFolder.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/main/ChipBar.h"
#include "ui/main/ElidingLabel.h"
#include "ui/main/LinkCellView.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/PaneUI.h"
#include "ui/main/SourceAppIcons.h"
#include "ui/main/TablePagerBar.h"
#include "ui/main/WrappingLabel.h"

namespace gw {
namespace {

const test::ViewerDesktopFolder desktopFolder(Qt::red);

TEST(TablePage, SliceCoversThePageAndNothingPastTheList) {
    const std::vector<int> list{0, 1, 2, 3, 4, 5, 6};
    struct Case {
        TablePage page;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {{0, 10, 7}, list},           // one page: the list itself
        {{0, 3, 7}, {0, 1, 2}},       // first page
        {{2, 3, 7}, {6}},             // short last page
        {{3, 3, 7}, {}},              // past the end
        {{0, 1, 0}, {}},              // empty list
        {{1, 5, 20}, {5, 6}},         // total larger than the list: bounded by the list
    };
    for (const Case& c : cases) EXPECT_EQ(c.page.slice(list), c.rows) << c.page.index << "/" << c.page.size;
}

struct WithApp {
    WithApp() { test::kitApp(); }
};

struct CardFixture : ::testing::Test, WithApp {
    CardFixture() {
        card.resize(600, 600);
        card.onPage = [this] { ++pages; };
    }
    // Gives the table room for exactly `rows` rows plus `extra` pixels.
    void fitRows(int rows, int extra = 10) {
        const int header = card.table()->header()->sizeHint().height();
        card.table()->resize(500, header + rows * PagedTableCard::rowHeight + extra);
        card.updatePageSize();
    }
    QString summary() const { return card.pager()->summary()->plainText(); }
    QString position() const { return card.pager()->position()->plainText(); }

    PagedTableCard card{QStringLiteral("Rows")};
    int pages = 0;
};

TEST_F(CardFixture, PageSizeFollowsTheHeightAndRefreshesOncePerChange) {
    fitRows(9, 30);
    EXPECT_EQ(card.pageSize(), 9);
    const int after = pages;
    fitRows(9, 2);  // same number of rows: no refresh
    EXPECT_EQ(pages, after);
    fitRows(12);
    EXPECT_EQ(card.pageSize(), 12);
    EXPECT_EQ(pages, after + 1);
    card.table()->resize(500, 40);  // any height gives a row
    card.updatePageSize();
    EXPECT_EQ(card.pageSize(), 1);
}

TEST_F(CardFixture, PagerTextsAndButtonsFollowThePage) {
    fitRows(10);
    card.pager()->setParent(nullptr);
    card.pager()->QWidget::show();
    EXPECT_EQ(card.page(0), (TablePage{0, 10, 0}));
    EXPECT_TRUE(card.pager()->isHidden());

    card.page(7);
    EXPECT_FALSE(card.pager()->isHidden());
    EXPECT_EQ(summary(), QStringLiteral("Showing 1–7 of 7"));
    EXPECT_TRUE(card.pager()->next()->isHidden());
    EXPECT_TRUE(card.pager()->previous()->isHidden());
    EXPECT_TRUE(card.pager()->position()->isHidden());

    card.page(25);
    EXPECT_FALSE(card.pager()->previous()->isEnabled());
    card.pager()->goNext();  // the pane refreshes with page() after each
    card.page(25);
    card.pager()->goNext();
    EXPECT_EQ(card.page(25), (TablePage{2, 10, 25}));
    EXPECT_EQ(summary(), QStringLiteral("Showing 21–25 of 25"));
    EXPECT_EQ(position(), QStringLiteral("Page 3 of 3"));
    EXPECT_FALSE(card.pager()->next()->isEnabled());
    EXPECT_TRUE(card.pager()->previous()->isEnabled());
    delete card.pager();
}

TEST_F(CardFixture, PageIndexIsClampedAndMovesToAFocusRow) {
    fitRows(10);
    card.page(30);
    card.pager()->goNext();
    card.page(30);
    card.pager()->goNext();
    EXPECT_EQ(card.page(30).index, 2);
    EXPECT_EQ(card.page(12).index, 1);  // the list shrank: the last existing page
    EXPECT_EQ(card.page(30, 23).index, 2);
    EXPECT_EQ(card.page(30, 3).index, 0);
}

TEST_F(CardFixture, EmptyStateWrapsBetween136And500) {
    card.table()->resize(2000, 300);
    card.setEmptyState(QStringLiteral("Nothing here yet."));
    EXPECT_TRUE(card.showsEmptyState());
    EXPECT_DOUBLE_EQ(card.empty()->preferredMaxWidth(), 500);
    card.table()->resize(100, 300);
    card.updatePageSize();
    EXPECT_DOUBLE_EQ(card.empty()->preferredMaxWidth(), 136);
    card.setEmptyState({});
    EXPECT_FALSE(card.showsEmptyState());
}

TEST_F(CardFixture, ColumnsGiveUpWidthDownToTheirMinimumsAndTakeItBack) {
    // "link" takes the rest; "result" may give up 80, "from" 10, "when" nothing.
    card.setColumns({{QStringLiteral("link"), QStringLiteral("Link"), 300, 150, {}, true},
                     {QStringLiteral("result"), QStringLiteral("Result"), 190, 110, {}, true},
                     {QStringLiteral("from"), QStringLiteral("From"), 100, 90, {}, true},
                     {QStringLiteral("when"), QStringLiteral("When"), 80, 0, {}, true}},
                    {}, 60);
    EXPECT_EQ(card.fullTableWidth(), 150 + 190 + 100 + 80);
    EXPECT_EQ(card.minimumTableWidth(), 150 + 110 + 90 + 80);
    EXPECT_EQ(card.table()->minimumWidth(), card.minimumTableWidth());
    QHeaderView* header = card.table()->header();
    const auto resize = [&](int width) {
        card.table()->resize(width, 300);
        card.updatePageSize();
    };
    const auto widths = [&] {
        return std::vector<int>{header->sectionSize(1), header->sectionSize(2), header->sectionSize(3)};
    };

    resize(700);
    EXPECT_EQ(widths(), (std::vector<int>{190, 100, 80}));
    // 45 too narrow: each gives up in proportion to what it can (80 : 10), and the first column
    // keeps its minimum.
    resize(475);
    EXPECT_EQ(widths(), (std::vector<int>{150, 95, 80}));
    EXPECT_GE(475 - (150 + 95 + 80), 150);
    resize(300);  // the table stays at its minimum, every column at its own
    EXPECT_EQ(widths(), (std::vector<int>{110, 90, 80}));

    // A hidden column's width goes to the others.
    resize(475);
    card.table()->setColumnHidden(2, true);
    card.reloadRows(0, {});
    EXPECT_EQ(header->sectionSize(1), 190);
    card.table()->setColumnHidden(2, false);
    card.reloadRows(0, {});
    EXPECT_EQ(widths(), (std::vector<int>{150, 95, 80}));

    // A width the user drags a column to is the one it returns to when the table grows again.
    resize(900);
    header->resizeSection(1, 240);
    resize(475);
    EXPECT_LT(header->sectionSize(1), 240);
    resize(900);
    EXPECT_EQ(widths(), (std::vector<int>{240, 100, 80}));
}

TEST(ChipBar, ArrowsWrapAndFocusFollowsTheSelection) {
    test::kitApp();
    QWidget window;
    ChipBar bar({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                 QStringLiteral("E")},
                &window);
    std::vector<int> reported;
    bar.onSelect = [&](int index) { reported.push_back(index); };
    test::showActive(window);

    bar.select(4);
    bar.chips()[4]->setFocus(Qt::TabFocusReason);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(bar.chips()[4], &right);
    EXPECT_EQ(bar.selectedIndex(), 0);
    EXPECT_TRUE(bar.chips()[0]->hasFocus());
    EXPECT_TRUE(bar.chips()[0]->isKeyFocused());
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(bar.chips()[0], &left);
    EXPECT_EQ(bar.selectedIndex(), 4);
    EXPECT_TRUE(bar.chips()[4]->isSelected());
    EXPECT_FALSE(bar.chips()[0]->isSelected());

    bar.chips()[4]->activate();  // the chip already chosen reports again
    EXPECT_EQ(reported, (std::vector<int>{0, 4, 4}));

    bar.select(5);
    bar.select(-1);
    EXPECT_EQ(bar.selectedIndex(), 4);
    EXPECT_EQ(reported.size(), 3u);  // select() reports nothing
}

TEST(ChipBar, TitlesAndRowHeight) {
    test::kitApp();
    ChipBar bar({QStringLiteral("All"), QStringLiteral("Held")});
    bar.chips()[1]->setAccessibleName(QStringLiteral("marker"));
    bar.setTitle(QStringLiteral("Held"), 1);  // unchanged: the accessibility label is untouched
    EXPECT_EQ(bar.chips()[1]->accessibleName(), QStringLiteral("marker"));
    bar.setTitle(QStringLiteral("Held (2)"), 1);
    EXPECT_EQ(bar.chips()[1]->title(), QStringLiteral("Held (2)"));
    EXPECT_EQ(bar.chips()[1]->accessibleName(), QStringLiteral("Held (2)"));
    EXPECT_EQ(bar.chips()[0]->height(), 32);
    FormRow row({&bar}, 36, 8);
    EXPECT_EQ(bar.chips()[0]->maximumHeight(), 36);
    EXPECT_EQ(bar.chips()[1]->maximumHeight(), 36);
    bar.setParent(nullptr);
}

TEST(LinkCellView, CutsTheDomainAtItsEndAndTheLinkInItsMiddle) {
    test::kitApp();
    LinkCellView cell;
    cell.resize(220, 44);
    const QString domain = QStringLiteral("a-very-long-registrable-domain-name-for-testing.example");
    const QString link = QStringLiteral("https://x.test/<img src=x>/") + QString(80, QLatin1Char('p')) +
                         QStringLiteral("/end");
    cell.setDomain(domain);
    cell.setLink(link);
    cell.show();
    QApplication::processEvents();
    EXPECT_TRUE(cell.domainLabel()->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(cell.urlLabel()->shownText().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(cell.urlLabel()->shownText().endsWith(QStringLiteral("/end")));
    EXPECT_TRUE(cell.urlLabel()->shownText().contains(QChar(0x2026)));
    // The full link, literally: no markup is read.
    EXPECT_EQ(cell.toolTipText(), link);
    EXPECT_EQ(cell.urlLabel()->text(), link);
}

TEST(SourceAppIcons, LooksUpValidIDsOnceAndNeverInvalidOnes) {
    test::kitApp();
    SourceAppIcons::clear();
    const int before = SourceAppIcons::lookups();
    EXPECT_FALSE(SourceAppIcons::icon("../etc/passwd").has_value());
    EXPECT_FALSE(SourceAppIcons::icon("-x").has_value());
    EXPECT_FALSE(SourceAppIcons::icon("").has_value());
    EXPECT_EQ(SourceAppIcons::lookups(), before);

    EXPECT_FALSE(SourceAppIcons::icon("org.example.NotInstalled").has_value());
    EXPECT_FALSE(SourceAppIcons::icon("org.example.NotInstalled").has_value());
    EXPECT_EQ(SourceAppIcons::lookups(), before + 1);

    const std::optional<QIcon> viewer = SourceAppIcons::icon("gw-test-viewer");
    ASSERT_TRUE(viewer.has_value());
    EXPECT_FALSE(viewer->pixmap(16, 16).isNull());
    SourceAppIcons::icon("gw-test-viewer");
    EXPECT_EQ(SourceAppIcons::lookups(), before + 2);
}

TEST(SourceAppIcons, TheTableIsBounded) {
    test::kitApp();
    SourceAppIcons::clear();
    for (std::size_t i = 0; i <= SourceAppIcons::capacity; ++i) SourceAppIcons::icon("org.example.app" + std::to_string(i));
    const int lookups = SourceAppIcons::lookups();
    SourceAppIcons::icon("org.example.app0");  // the oldest was forgotten
    EXPECT_EQ(SourceAppIcons::lookups(), lookups + 1);
    SourceAppIcons::icon("org.example.app" + std::to_string(SourceAppIcons::capacity));
    EXPECT_EQ(SourceAppIcons::lookups(), lookups + 1);
}

TEST(WrappingLabel, WrapsAtItsOwnWidth) {
    test::kitApp();
    AttributedText text(QString(60, QLatin1Char('w')).replace(QLatin1Char('w'), QStringLiteral("word ")),
                        Fonts::system(13), Theme::ink);
    WrappingLabel label(text);
    label.show();
    label.resize(400, 100);
    EXPECT_DOUBLE_EQ(label.preferredMaxWidth(), 400);
    const int tall400 = label.heightForWidth(400);
    label.resize(200, 100);
    EXPECT_DOUBLE_EQ(label.preferredMaxWidth(), 200);
    EXPECT_GT(label.heightForWidth(200), tall400);
    label.setPreferredMaxWidth(200);
    label.resize(200, 120);  // same width: nothing changes
    EXPECT_DOUBLE_EQ(label.preferredMaxWidth(), 200);
}

TEST(PaneUI, RetentionPopUpShowsTheEffectiveValue) {
    test::kitApp();
    for (const auto& [days, index] : std::vector<std::pair<std::int64_t, int>>{{0, 0}, {7, 1}, {30, 2}, {90, 3}, {14, 0}, {-1, 0}})
        EXPECT_EQ(PaneUI::retentionIndex(days), index) << days;
    CleanDropdown dropdown;
    PaneUI::configureRetentionDropdown(&dropdown, {});
    EXPECT_EQ(dropdown.popup()->count(), 4);
    EXPECT_EQ(dropdown.popup()->itemText(3), QStringLiteral("90 days"));
    EXPECT_EQ(dropdown.popup()->accessibleName(), QStringLiteral("How many days of link history to keep"));
}

TEST(PaneUI, EntriesRemovedByARetentionAreThoseTheSweepDrops) {
    const Activity::Date now(std::chrono::duration<double>(1'800'000'000.0));
    auto at = [&](double daysAgo) {
        Activity::Entry entry;
        entry.date = now - Activity::Date::duration(daysAgo * 86400);
        return entry;
    };
    const std::vector<Activity::Entry> entries{at(1), at(6.9), at(7.1), at(29), at(31), at(-2)};
    EXPECT_EQ(PaneUI::entriesRemovedBy(entries, 7, now), 4);
    EXPECT_EQ(PaneUI::entriesRemovedBy(entries, 30, now), 2);
    EXPECT_EQ(PaneUI::entriesRemovedBy(entries, 90, now), 1);
    EXPECT_EQ(PaneUI::entriesRemovedBy(entries, 0, now), 6);
}

}  // namespace
}  // namespace gw
