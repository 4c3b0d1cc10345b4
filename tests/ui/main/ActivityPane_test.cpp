// The Activity pane with real widgets offscreen over a real history and trusted-sites list in a
// temporary folder: chips and their counts, search, sort ties, paging (Previous and Next always
// move; a selection left off the page is cleared), steering from other sections, the detail card,
// the row menu, removal, clearing, the shorter-retention question and the managed lock, and a
// stored link with markup in it shown literally.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <fstream>
#include <QTimeZone>
#include <QTimer>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include "app/windows/MainWindowHost.h"
#include "engine/URLPrivacy.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/MainTestHost.h"
#include "tests/ui/main/StoreBackedHost.h"
#include "tests/ui/main/ViewerDesktopFolder.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/ChipBar.h"
#include "ui/main/ActivityCellDelegate.h"
#include "ui/main/HistoryCells.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/TablePagerBar.h"
#include "ui/review/SelectableText.h"

namespace gw {
namespace {

// Being at namespace scope, this is built before the first test runs. Its blue is the colour the
// source icon test reads back from the painted cell, so the two have to change together.
const test::ViewerDesktopFolder desktopFolder(Qt::blue);

// The one moment all times here are counted from. The history's clock and the pane's clock both
// start at it, so retention and the "When" texts come out the same whatever day the tests run. UTC
// keeps daylight saving out of the sums.
const QDateTime fixedNow = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

// Turns a Qt time into the history's own, as seconds in a double. Dividing by 1000.0 and not by
// 1000 keeps the fraction: an entry stamped 250 ms after the pane's clock stays 0.25 s ahead of
// it, which the new entry test needs.
Activity::Date at(const QDateTime& when) {
    return Activity::Date(std::chrono::duration<double>(double(when.toMSecsSinceEpoch()) / 1000.0));
}

// A host over real stores that applies settings as the application does: publish, then the
// history takes the new effective retention and sweeps.
class ActivityHost final : public test::StoreBackedHost {
public:
    // `days` is the user's own setting and `policy` is laid over it. The default empty object pins
    // nothing, so the local value holds; with 30 local days and a policy of 90, the effective
    // retention is 90.
    explicit ActivityHost(std::int64_t days = 30, nlohmann::json policy = nlohmann::json::object())
        : StoreBackedHost(stores(days, std::move(policy))) {}

    // Takes the entry by value, so an id made here is seen only through the return value and the
    // caller's own entry keeps its null id. Recording the same variable twice therefore gives two
    // entries.
    QUuid record(Activity::Entry entry) {
        if (entry.id.isNull()) entry.id = QUuid::createUuid();
        activity().record(entry);
        return entry.id;
    }
    // A larger `minutesAgo` is an older entry, and fractions count: 0.5 becomes -30 seconds. The
    // loops that pass `100 - i` thus record from oldest to newest, while the pane lists them the
    // other way round.
    QUuid record(const std::string& domain, Activity::Outcome outcome, double minutesAgo,
                 std::optional<std::string> source = std::nullopt, std::optional<std::string> cloud = std::nullopt) {
        Activity::Entry entry;
        entry.date = at(fixedNow.addSecs(qint64(-minutesAgo * 60)));
        entry.registrableDomain = domain;
        entry.urlString = "https://" + domain + "/";
        entry.outcome = outcome;
        entry.sourceApp = std::move(source);
        entry.cloudCheckSummary = std::move(cloud);
        return record(entry);
    }

    Updates& updates() override { return updates_; }
    // Notes the link instead of checking it. `rechecked` and `sources` grow together, so the same
    // index in both describes one call; an empty source means the link was opened from the pane
    // itself and not from another application.
    void handleClickedURL(WebURL link, const std::optional<LinkSource>& source) override {
        rechecked.push_back(link.original);
        sources.push_back(source);
    }
    // The change is made to a copy of the local settings, so a policy's value is not written into
    // them. Retention is then read from effective() after publishing, since a pinned value wins
    // over the local one, and it is set before sweep() so that the sweep already goes by the new
    // limit.
    void updateSettings(const std::function<void(Settings&)>& change) override {
        Settings local = overlay().local();
        change(local);
        overlay().publish(local);
        activity().setRetentionDays(overlay().effective().historyRetentionDays);
        activity().sweep();
        ++settingsUpdates;
    }
    void openProblemReport(const std::optional<std::string>& prefill) override { reports.push_back(prefill); }

    std::vector<std::string> rechecked;
    std::vector<std::optional<LinkSource>> sources;
    std::vector<std::optional<std::string>> reports;
    // Counts the changes that really went through. A question answered with Cancel has to leave it
    // at 0.
    int settingsUpdates = 0;

private:
    // Static, because it runs while the base class is still waiting to be constructed and no
    // member of this class exists yet.
    static Stores stores(std::int64_t days, nlohmann::json policy) {
        Stores stores;
        stores.local.historyRetentionDays = days;
        stores.policy = std::move(policy);
        stores.historyDays = 90;
        // The history measures age from the same fixed moment as the pane. With 7 days kept, an
        // entry stamped 10 days before 14 December 2026 is always too old, whatever the real date
        // is.
        stores.activityClock = [] { return at(fixedNow); };
        return stores;
    }

    Updates updates_;
};

// A base class and not a member of the fixtures: bases are constructed before members, so the
// QApplication exists by the time the pane, a widget, is made. Each test gets a fresh presenter,
// so presented() starts empty and its size counts that test's questions alone.
struct WithApp {
    WithApp() {
        test::kitApp();
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Dialogs::setAlerts(alerts);
    }
    // Shared with Dialogs, which asks through it, while the test scripts the answers and reads
    // back what was asked.
    std::shared_ptr<ScriptedAlertPresenter> alerts;
};

// The pane holds a plain pointer to the host. `host` is declared before `pane` so that the pane is
// destroyed first and the pointer is good for the pane's whole life.
struct ActivityPaneTest : ::testing::Test, WithApp {
    explicit ActivityPaneTest(std::int64_t days = 30) : host(days) {
        pane.setClock([] { return fixedNow; });
        pane.setHost(&host);
        pane.resize(1000, 700);
    }
    // Lays the pane out with room for exactly `rows` rows per page.
    void showWithRows(int rows) {
        // The order matters. The first round of events lays the pane out so that the header has
        // its size; the fixed height is then the header plus the rows, with 4 pixels over, too few
        // for another row. The second round applies that height before updatePageSize() measures
        // it, and refresh() fills the page that results.
        pane.show();
        QApplication::processEvents();
        PaneTableView* table = pane.paged()->table();
        table->setFixedHeight(table->header()->sizeHint().height() + rows * PagedTableCard::rowHeight + 4);
        QApplication::processEvents();
        pane.paged()->updatePageSize();
        pane.refresh();
    }
    std::vector<QString> chipTitles() const {
        std::vector<QString> titles;
        for (ChipItem* chip : pane.chipBar()->chips()) titles.push_back(chip->title());
        return titles;
    }
    // Reads allRows(), which is everything the chip and the search let through on all pages, in
    // the shown order; rows() would give the current page only. An entry without a domain is
    // listed by its link.
    std::vector<std::string> shownDomains() const {
        std::vector<std::string> domains;
        for (const auto& entry : pane.allRows()) domains.push_back(entry.registrableDomain.value_or(entry.urlString));
        return domains;
    }
    QString emptyText() const { return pane.paged()->empty()->plainText(); }

    ActivityHost host;
    ActivityPane pane;
};

// 3 opened quietly, 2 held, 1 passed through, 1 hand-off failed; one carries a Cloud Check.
void recordMixed(ActivityHost& host) {
    using O = Activity::Outcome;
    // The minutes fall from 70 to 10, so the pane shows these from seven.example down to
    // one.example. "Mail" is on one and four and "Firefox" on two, which the search cases rely on;
    // three.example is in two groups, opened quietly and Cloud Checks.
    host.record("one.example", O::openedQuietly, 70, "Mail");
    host.record("two.example", O::openedQuietly, 60, "Firefox");
    host.record("three.example", O::openedQuietly, 50, std::nullopt, "Cloud Check: nothing found");
    host.record("four.example", O::heldWentBack, 40, "Mail");
    host.record("five.example", O::heldWentBack, 30);
    host.record("six.example", O::passedThrough, 20);
    host.record("seven.example", O::handoffFailed, 10);
}

// The four groups add up to 7 only by chance: three.example is counted twice, under Opened quietly
// and Cloud Checks, and the failed hand-off is in none of them. Don't take the total for the sum
// of the other chips.
TEST_F(ActivityPaneTest, ChipsCountTheWholeHistoryWhateverTheSearch) {
    recordMixed(host);
    showWithRows(10);
    const std::vector<QString> expected{QStringLiteral("All (7)"), QStringLiteral("Opened quietly (3)"),
                                        QStringLiteral("Held (2)"), QStringLiteral("Cloud Checks (1)"),
                                        QStringLiteral("Passed through (1)")};
    EXPECT_EQ(chipTitles(), expected);
    // Two entries come from Mail, so the rows and the count label shrink to 2 while the chips keep
    // counting all 7.
    pane.setSearchText(QStringLiteral("mail"));
    EXPECT_EQ(chipTitles(), expected);
    EXPECT_EQ(pane.allRows().size(), 2u);
    EXPECT_EQ(pane.countLabel()->plainText(), QStringLiteral("2 links"));

    pane.setSearchText({});
    // The hand-off failure shows only under All.
    for (std::size_t position = 1; position < 5; ++position) {
        // Starts at 1 to leave out All. The rows are read straight after activate(), so choosing a
        // chip has to filter at once and not on a later event.
        pane.chipBar()->chips()[position]->activate();
        for (const auto& entry : pane.allRows()) EXPECT_NE(entry.outcome, Activity::Outcome::handoffFailed);
    }
}

// The pane is put into an active window because a chip can only hold the keyboard focus there.
// Each arrow key is sent to the chip that the key before it should have moved to, so a wrong step
// shows in the filter that follows.
TEST_F(ActivityPaneTest, ChipsByKeyboardFilterTheTable) {
    recordMixed(host);
    QWidget window;
    pane.setParent(&window);
    test::showActive(window);
    pane.refresh();
    ChipItem* all = pane.chipBar()->chips()[0];
    all->setFocus(Qt::TabFocusReason);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(all, &right);  // Opened quietly
    EXPECT_EQ(pane.filter(), ActivityFilter::quiet);
    QApplication::sendEvent(pane.chipBar()->chips()[1], &right);  // Held
    EXPECT_EQ(pane.filter(), ActivityFilter::held);
    EXPECT_EQ(shownDomains(), (std::vector<std::string>{"five.example", "four.example"}));
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    // From Held at position 2, three Left keys go to 1, then 0, and then round to 4. The chips
    // form a ring, with no dead end at All.
    QApplication::sendEvent(pane.chipBar()->chips()[2], &left);
    QApplication::sendEvent(pane.chipBar()->chips()[1], &left);
    QApplication::sendEvent(pane.chipBar()->chips()[0], &left);  // wraps to Passed through
    EXPECT_EQ(pane.filter(), ActivityFilter::passedThrough);
    EXPECT_TRUE(pane.chipBar()->chips()[4]->hasFocus());
    // `window` is a local and deletes its children when it goes out of scope, but the pane is a
    // member of the fixture. Left as a child it would be destroyed twice.
    pane.setParent(nullptr);
}

TEST_F(ActivityPaneTest, SearchIsATrimmedLowerCasedSubstringOfLinkDomainSourceOrOutcome) {
    recordMixed(host);
    showWithRows(10);
    struct Case {
        QString query;
        std::vector<std::string> domains;
    };
    const Case cases[] = {
        {QStringLiteral("  MAIL\t"), {"four.example", "one.example"}},
        {QStringLiteral("held"), {"five.example", "four.example"}},
        {QStringLiteral("https://tw"), {"two.example"}},
        {QStringLiteral("fire"), {"two.example"}},
        {QStringLiteral("browser did not"), {"seven.example"}},
        {QStringLiteral("   "), {"seven.example", "six.example", "five.example", "four.example", "three.example",
                               "two.example", "one.example"}},
    };
    for (const Case& c : cases) {
        pane.setSearchText(c.query);
        EXPECT_EQ(shownDomains(), c.domains) << c.query.toStdString();
    }
    // The message quotes the trimmed query, not the text as typed with its spaces.
    pane.setSearchText(QStringLiteral("  nomatch "));
    EXPECT_EQ(emptyText(), QStringLiteral("Nothing in this history matches “nomatch”. Clear the search or choose All to "
                                          "see every link."));
    pane.setSearchText({});
    // With the search cleared, the Cloud Checks chip leaves three.example as its single row.
    // Removing it empties the list while six other entries remain, so the text has to speak of the
    // chip and not of an empty history or a search.
    pane.focus(ActivityFilter::cloud);
    host.activity().remove(pane.allRows().front().id);
    pane.refresh();
    EXPECT_EQ(emptyText(), QStringLiteral("No links in this history have a Cloud Check. Choose All to see every link."));
}

// Sorting is a plain function over a list, so this needs neither a pane nor the fixture.
TEST(ActivityRows, SortTiesAreNewerFirstInBothDirections) {
    using O = Activity::Outcome;
    // Here `minute` counts forward from the fixed time, so a larger number is newer: Ä (4), a (3),
    // c (2), b (1). The list is given in another order on purpose, so an order left untouched can
    // be told from a sorted one.
    auto entry = [](const char* domain, O outcome, int minute, std::optional<std::string> source) {
        Activity::Entry made;
        made.registrableDomain = domain;
        made.urlString = std::string("https://") + domain;
        made.outcome = outcome;
        made.date = at(fixedNow.addSecs(minute * 60));
        made.sourceApp = std::move(source);
        return made;
    };
    const std::vector<Activity::Entry> list{entry("b.example", O::heldWentBack, 1, "Mail"),
                                            entry("a.example", O::heldWentBack, 3, std::nullopt),
                                            entry("c.example", O::openedQuietly, 2, "Zed"),
                                            entry("Ä.example", O::openedQuietly, 4, "mail")};
    auto domains = [](const std::vector<Activity::Entry>& sorted) {
        std::vector<std::string> out;
        for (const auto& e : sorted) out.push_back(*e.registrableDomain);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(domains(ActivityRows::sorted(list, SortDescriptor{QStringLiteral("outcome"), true})),
              (V{"a.example", "b.example", "Ä.example", "c.example"}));  // "held —" before "opened"
    // Turning the direction swaps the two outcome groups but not the order inside them. Simply
    // reversing the ascending list would give c, Ä, b, a, with the older entry first in each tie.
    EXPECT_EQ(domains(ActivityRows::sorted(list, SortDescriptor{QStringLiteral("outcome"), false})),
              (V{"Ä.example", "c.example", "a.example", "b.example"}));
    EXPECT_EQ(domains(ActivityRows::sorted(list, SortDescriptor{QStringLiteral("source"), true})),
              (V{"a.example", "Ä.example", "b.example", "c.example"}));  // no source first; Mail/mail tie newer first
    EXPECT_EQ(domains(ActivityRows::sorted(list, SortDescriptor{QStringLiteral("domain"), true})),
              (V{"a.example", "b.example", "c.example", "Ä.example"}));  // code-point order, not collation
    EXPECT_EQ(domains(ActivityRows::sorted(list, SortDescriptor{QStringLiteral("date"), false})),
              (V{"Ä.example", "a.example", "c.example", "b.example"}));
    // A column key that sorted() does not know leaves the entries in the order given, just as
    // having no sort does. It is not an error.
    EXPECT_EQ(domains(ActivityRows::sorted(list, SortDescriptor{QStringLiteral("unknown"), true})), domains(list));
    EXPECT_EQ(domains(ActivityRows::sorted(list, std::nullopt)), domains(list));
}

// The 25 entries make pages of 10, 10 and 5. Row 0 of the first page is not on the second, so
// going on must drop both the selection and the detail card that depends on it.
TEST_F(ActivityPaneTest, PagerAlwaysMovesAndASelectionOffThePageIsCleared) {
    for (int i = 0; i < 25; ++i) host.record("site" + std::to_string(i) + ".example", Activity::Outcome::openedQuietly, 100 - i);
    showWithRows(10);
    // Every page number and row count below rests on ten rows to a page, so a different layout
    // stops the test here.
    ASSERT_EQ(pane.paged()->pageSize(), 10);
    EXPECT_EQ(pane.rows().size(), 10u);
    // Select the first row, then Next: the page moves and the selection (now off the page) goes.
    pane.paged()->table()->selectionModel()->select(pane.paged()->model()->index(0, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(pane.selectedID().has_value());
    EXPECT_TRUE(pane.isDetailVisible());
    pane.paged()->pager()->goNext();
    EXPECT_EQ(pane.paged()->pageIndex(), 1);
    EXPECT_FALSE(pane.selectedID().has_value());
    EXPECT_FALSE(pane.isDetailVisible());
    // The second step reaches page index 2, which holds what is left: 25 - 20 = 5 rows, numbered
    // 21 to 25.
    pane.paged()->pager()->goNext();
    EXPECT_EQ(pane.rows().size(), 5u);
    EXPECT_EQ(pane.paged()->pager()->summary()->plainText(), QStringLiteral("Showing 21–25 of 25"));
    pane.paged()->pager()->goPrevious();
    EXPECT_EQ(pane.paged()->pageIndex(), 1);
}

// The chip and the search set here both hide the entry asked for. focusEntry() has to reset both
// before it can find the row and work out its page.
TEST_F(ActivityPaneTest, FocusEntryClearsTheSearchAndShowsItsPage) {
    std::vector<QUuid> ids;
    // The last one recorded, site39, is on top, so ids[2] has 39 - 2 = 37 rows above it, and 37 /
    // 10 gives page index 3.
    for (int i = 0; i < 40; ++i) ids.push_back(host.record("site" + std::to_string(i) + ".example", Activity::Outcome::openedQuietly, 100 - i));
    showWithRows(10);
    pane.focus(ActivityFilter::held);
    pane.setSearchText(QStringLiteral("zzz"));
    // Newest first: the entry recorded first is the last of 40, on page 4.
    pane.focusEntry(ids[2]);
    EXPECT_EQ(pane.filter(), ActivityFilter::all);
    // The filter and the marked chip are checked apart: resetting the filter alone would leave
    // Held marked over the full list.
    EXPECT_EQ(pane.chipBar()->selectedIndex(), 0);
    EXPECT_TRUE(pane.searchField()->text().isEmpty());
    EXPECT_EQ(pane.paged()->pageIndex(), 3);
    EXPECT_EQ(pane.selectedID(), ids[2]);
    ASSERT_TRUE(pane.isDetailVisible());
    EXPECT_EQ(pane.detailDomain()->plainText(), QStringLiteral("site2.example"));

    // ids[2] is still selected at this point. Asking for an entry that is gone clears that
    // selection and does not leave another link's details on view.
    host.activity().remove(ids[5]);
    pane.focusEntry(ids[5]);
    EXPECT_FALSE(pane.selectedID().has_value());
    EXPECT_FALSE(pane.isDetailVisible());
}

// The line about Trusted Sites belongs to the entry it was made for. It lasts through refreshes of
// that entry and goes once another is selected, so it can't be read as being about the wrong link.
TEST_F(ActivityPaneTest, DetailCardShowsReasonsMetaAndKeepsTheTrustLineForItsEntry) {
    Activity::Entry held;
    held.date = at(fixedNow.addSecs(-300));
    held.urlString = "https://login.example/";
    held.registrableDomain = "login.example";
    held.outcome = Activity::Outcome::heldWentBack;
    held.signalTexts = {"Looks like a sign-in page", "Domain registered recently", "Link text names another site"};
    held.sourceApp = "Mail";
    const QUuid heldID = host.record(held);
    const QUuid otherID = host.record("other.example", Activity::Outcome::openedQuietly, 1);
    showWithRows(10);
    pane.focusEntry(heldID);
    EXPECT_FALSE(pane.detailSignalsHeading()->isHidden());
    const QStringList lines = pane.detailSignals()->plainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith(QStringLiteral("• "))) << line.toStdString();
    EXPECT_TRUE(pane.detailMeta()->plainText().endsWith(QStringLiteral(" · From Mail")));
    // This entry was recorded without a Cloud Check summary, so its label is hidden and not merely
    // empty.
    EXPECT_TRUE(pane.detailCloud()->isHidden());

    Settings hidden = host.settingsOverlay().local();
    hidden.showSourceApp = false;
    // The setting governs two places, the "From" part of the detail line and the table's source
    // column, so both are checked after the refresh, and the column again once the setting is back
    // on.
    host.updateSettings([](Settings& s) { s.showSourceApp = false; });
    pane.refresh();
    EXPECT_FALSE(pane.detailMeta()->plainText().contains(QStringLiteral("Mail")));
    EXPECT_TRUE(pane.paged()->table()->isColumnHidden(2));
    host.updateSettings([](Settings& s) { s.showSourceApp = true; });
    pane.refresh();
    EXPECT_FALSE(pane.paged()->table()->isColumnHidden(2));

    pane.trustDomain();
    EXPECT_FALSE(pane.detailStatus()->isHidden());
    EXPECT_TRUE(pane.detailStatus()->plainText().startsWith(QStringLiteral("login.example is in Trusted Sites.")));
    pane.refresh();
    EXPECT_FALSE(pane.detailStatus()->isHidden());  // kept through refreshes
    pane.focusEntry(otherID);
    EXPECT_TRUE(pane.detailStatus()->isHidden());
    pane.focusEntry(heldID);
    EXPECT_TRUE(pane.detailStatus()->isHidden());  // not brought back
    // The domain has been in the list since the first call. Trusting it again gives the same line
    // and not a failure.
    pane.trustDomain();  // already trusted: the same line
    EXPECT_TRUE(pane.detailStatus()->plainText().startsWith(QStringLiteral("login.example is in Trusted Sites.")));
}

// The history keeps links redacted to their scheme and domain, so markup reaches a stored link
// only through the other fields; each is shown literally (the link cell's own test shows a link
// with markup).
TEST_F(ActivityPaneTest, HistoryFieldsWithMarkupAreShownLiterally) {
    Activity::Entry entry;
    entry.date = at(fixedNow.addSecs(-60));
    entry.urlString = "https://x.test/<img src=x>";
    entry.outcome = Activity::Outcome::heldWentBack;
    entry.signalTexts = {"<b>bold</b>"};
    entry.sourceApp = "<img src=x>";
    // U+202E makes the text after it run from right to left, which could disguise what it says.
    // The pane writes it out as <U+202E>. The escape takes exactly four hex digits, so the "e" of
    // "evil" is not swallowed by it.
    entry.cloudCheckSummary = "<i>fine</i>\u202Eevil";
    const QUuid id = host.record(entry);
    showWithRows(10);
    pane.focusEntry(id);
    const ActivityCellDelegate::Row* cell = pane.cells()->row(0);
    ASSERT_NE(cell, nullptr);
    // Compared with the link as the history kept it and not with the one recorded above, because
    // the link is redacted on its way into the store.
    EXPECT_EQ(cell->link, QString::fromStdString(host.activity().entries()[0].urlString));
    EXPECT_EQ(pane.detailURL()->toPlainText(), cell->link);
    EXPECT_EQ(pane.detailSignals()->plainText(), QStringLiteral("• <b>bold</b>"));
    EXPECT_TRUE(pane.detailMeta()->plainText().endsWith(QStringLiteral(" · From <img src=x>")));
    EXPECT_EQ(pane.detailCloud()->plainText(), QStringLiteral("<i>fine</i><U+202E>evil"));
    EXPECT_EQ(cell->source, QStringLiteral("<img src=x>"));
    // A screen reader is given the same literal text as the eye.
    EXPECT_EQ(pane.cells()->accessibleText(0, pane.paged()->model()->column(QStringLiteral("source"))),
              QStringLiteral("<img src=x>"));
}

TEST_F(ActivityPaneTest, EntryWithoutDomainDisablesTrustAndABadLinkOpensNothing) {
    Activity::Entry entry;
    entry.date = at(fixedNow.addSecs(-60));
    entry.urlString = "not a web link";
    entry.outcome = Activity::Outcome::passedThrough;
    const QUuid id = host.record(entry);
    // Stamped 30 seconds ago against 60 for the entry without a link, so this one is row 0 and the
    // other is row 1. The row numbers below depend on it.
    const QUuid good = host.record("good.example", Activity::Outcome::openedQuietly, 0.5);
    showWithRows(10);
    pane.focusEntry(id);
    EXPECT_TRUE(pane.detailDomain()->isHidden());
    EXPECT_FALSE(pane.trustButton()->isEnabled());
    QMenu* menu = pane.prepareRowMenu(1);
    EXPECT_FALSE(pane.menuTrustItem()->isEnabled());
    int enabled = 0;
    // Adds 1 for each action that can be chosen; separators are left out because they count as
    // enabled too.
    for (QAction* action : menu->actions()) enabled += action->isEnabled() && !action->isSeparator();
    EXPECT_EQ(enabled, 2) << "Remove and Report; Copy Link and Open are not offered without a link";
    // Called directly, past any disabled button: the pane itself must hold back text that is no
    // web link and hand nothing to the host.
    pane.openEntry();
    EXPECT_TRUE(host.rechecked.empty());

    pane.rowDoubleClicked(0);  // the other row, opened through the full check with no source
    ASSERT_EQ(host.rechecked.size(), 1u);
    EXPECT_EQ(host.rechecked[0], "https://good.example/");
    EXPECT_FALSE(host.sources[0].has_value());
    (void)good;

    pane.prepareRowMenu(-1);
    // -1 stands for no row. `menu` is still the pointer from the earlier call, so prepareRowMenu()
    // must bring that one menu up to date and not leave it with the state of the row before.
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled() && !action->isSeparator());
}

TEST_F(ActivityPaneTest, RemovingSelectsTheNeighbourAndCopyAndReportNeedNoEntry) {
    std::vector<QUuid> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(host.record("site" + std::to_string(i) + ".example", Activity::Outcome::openedQuietly, 100 - i));
    showWithRows(10);
    // With nothing selected, a report still opens, filled in with a general sentence.
    pane.reportEntry();
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0], std::optional<std::string>("A link was held that I believe is fine."));

    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(pane.paged()->table(), &del);  // nothing selected: nothing removed
    EXPECT_EQ(host.activity().entries().size(), 12u);

    pane.focusEntry(ids[2]);  // last row of page 1 (newest first: site11 … site2)
    pane.copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://site2.example/"));
    pane.removeSelectedEntry();
    EXPECT_EQ(pane.selectedID(), ids[3]);  // the row before it
    // Eleven entries are left after the first removal. site1 has moved up to fill page 1, so site0
    // is alone on page 2; once it goes there is no neighbour on its page, and the selection and
    // the detail card are cleared.
    pane.focusEntry(ids[0]);  // the only row of page 2
    pane.removeSelectedEntry();
    EXPECT_FALSE(pane.selectedID().has_value());
    EXPECT_FALSE(pane.isDetailVisible());
}

TEST_F(ActivityPaneTest, ClearHistoryAsksWithCancelOnReturn) {
    recordMixed(host);
    showWithRows(10);
    // The number is the index of the button to answer with, in the order of the alert's buttons: 0
    // clears and 1 cancels. It is scripted before the call because the question is asked inside
    // clearHistory().
    alerts->script({1});  // Cancel
    pane.clearHistory();
    ASSERT_EQ(alerts->presented().size(), 1u);
    const Alert& asked = alerts->presented()[0].alert;
    EXPECT_EQ(asked.message, QStringLiteral("Clear the link history?"));
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Clear History"), QStringLiteral("Cancel")}));
    // Return is tied to Cancel, so pressing it out of habit does not wipe the history.
    EXPECT_EQ(asked.returnButton, 1);
    EXPECT_EQ(host.activity().entries().size(), 7u);

    alerts->script({0});
    pane.clearHistory();
    // Clearing does not finish inside the call, so the test turns the event loop until the entries
    // are gone. Both this wait and the next are bounded: if nothing happens the checks below fail,
    // and the test does not hang.
    for (int i = 0; i < 50 && !host.activity().entries().empty(); ++i) test::settle();
    // The pane redraws from the history's change notice, which arrives after the clearing write.
    for (int i = 0; i < 300 && !pane.paged()->showsEmptyState(); ++i) {
        test::settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(host.activity().entries().empty());
    EXPECT_TRUE(pane.paged()->showsEmptyState());
    EXPECT_EQ(emptyText(), QStringLiteral("Nothing here yet. Links you click in other apps — email, chat, a PDF — "
                                          "come to Glintwatch first, then show up here."));
}

TEST_F(ActivityPaneTest, AShorterRetentionThatDropsEntriesAsksFirst) {
    host.record("recent.example", Activity::Outcome::openedQuietly, 60);
    // 60 * 24 minutes is a day, so these are 10, 11 and 12 days old. All three fit into 30 days
    // and none into 7, which is where the "3 older entries" of the question comes from.
    for (int i = 0; i < 3; ++i) host.record("old" + std::to_string(i) + ".example", Activity::Outcome::openedQuietly, 60 * 24 * (10 + i));
    showWithRows(10);
    // The positions used below are 0 for Off, 1 for 7 days, 2 for 30 and 3 for 90.
    EXPECT_EQ(pane.retentionPopup()->popup()->currentIndex(), 2);  // 30 days

    alerts->script({1});  // Cancel
    pane.retentionPopup()->popup()->setCurrentIndex(1);
    pane.retentionChanged();
    ASSERT_EQ(alerts->presented().size(), 1u);
    EXPECT_EQ(alerts->presented()[0].alert.message, QStringLiteral("Keep 7 days?"));
    EXPECT_EQ(alerts->presented()[0].alert.informativeText, QStringLiteral("3 older entries will be removed."));
    EXPECT_EQ(alerts->presented()[0].alert.returnButton, 1);
    // A cancelled choice never reaches updateSettings(), so there is no change to undo; only the
    // list has to go back to 30 days.
    EXPECT_EQ(host.settingsUpdates, 0);
    EXPECT_EQ(pane.retentionPopup()->popup()->currentIndex(), 2);  // put back
    EXPECT_EQ(host.activity().entries().size(), 4u);

    alerts->script({0});
    pane.retentionPopup()->popup()->setCurrentIndex(1);
    pane.retentionChanged();
    EXPECT_EQ(host.settingsOverlay().effective().historyRetentionDays, 7);
    // updateSettings() sweeps before it returns, so the three old entries are gone without any
    // wait.
    EXPECT_EQ(host.activity().entries().size(), 1u);

    // A longer retention removes nothing and asks nothing.
    pane.retentionPopup()->popup()->setCurrentIndex(3);
    pane.retentionChanged();
    // Still the two questions from before, the cancelled one and the accepted one.
    EXPECT_EQ(alerts->presented().size(), 2u);
    EXPECT_EQ(host.settingsOverlay().effective().historyRetentionDays, 90);

    alerts->script({0});
    pane.retentionPopup()->popup()->setCurrentIndex(0);  // Off
    pane.retentionChanged();
    ASSERT_EQ(alerts->presented().size(), 3u);
    EXPECT_EQ(alerts->presented()[2].alert.informativeText, QStringLiteral("1 entries will be removed."));
    EXPECT_TRUE(host.activity().entries().empty());
    // An empty list has its own text when recording is off, as the usual promise that links will
    // show up here would be untrue.
    EXPECT_EQ(emptyText(), QStringLiteral("Keep history is set to Off, so nothing is recorded."));
}

// The icon is found by the source's identifier and not by its shown name. One identifier belongs
// to the application that `desktopFolder` provides; the other belongs to nothing installed and
// must leave the icon null while the row is still shown.
TEST_F(ActivityPaneTest, SourceCellsShowTheInstalledApplicationsIcon) {
    using O = Activity::Outcome;
    Activity::Entry entry;
    entry.date = at(fixedNow.addSecs(-60));
    entry.urlString = "https://a.example/";
    entry.registrableDomain = "a.example";
    entry.outcome = O::openedQuietly;
    entry.sourceApp = "Viewer";
    entry.sourceBundleID = "gw-test-viewer";
    host.record(entry);
    entry.id = {};
    entry.sourceApp = "Missing";
    entry.sourceBundleID = "org.example.Missing";
    entry.date = at(fixedNow.addSecs(-30));
    host.record(entry);
    showWithRows(10);
    // Newest first: the missing application, then the viewer.
    ASSERT_EQ(pane.cells()->rows().size(), 2u);
    EXPECT_TRUE(pane.cells()->row(0)->sourceIcon.isNull());
    const QPixmap& icon = pane.cells()->row(1)->sourceIcon;
    ASSERT_FALSE(icon.isNull());
    // A pixmap's size is in device pixels. Dividing by its ratio gives the size on screen, so a 32
    // by 32 pixmap at a ratio of 2 also counts as 16 by 16.
    EXPECT_EQ((QSizeF(icon.size()) / icon.devicePixelRatio()).toSize(), QSize(16, 16));
    EXPECT_EQ(pane.cells()->row(1)->source, QStringLiteral("Viewer"));
    const QRect cell = pane.paged()->table()->visualRect(pane.paged()->model()->index(1, pane.paged()->model()->column(QStringLiteral("source"))));
    // Asks for the text as it fits this cell, so the icon must not take so much room that "Viewer"
    // is cut short.
    EXPECT_EQ(pane.cells()->shownText(1, QStringLiteral("source"), cell), QStringLiteral("Viewer"));
    // The icon is painted at the cell's leading edge, centred in the row.
    QImage painted(pane.paged()->table()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // The white ground means that blue at the sampled point can only have been painted there.
    painted.fill(Qt::white);
    // Renders the viewport and not the whole table, so the image and visualRect() share the same
    // origin.
    pane.paged()->table()->viewport()->render(&painted);
    // 4 pixels in from the cell's edge plus 8, half the icon's width, is the middle of the icon,
    // well away from blended edges.
    EXPECT_EQ(painted.pixelColor(cell.left() + 4 + 8, cell.top() + 22).rgb(), QColor(Qt::blue).rgb());
}

// A held link whose host is a network address is kept as "[web link]": the pane shows that, and
// offers neither Copy Link (which would copy the placeholder) nor Open (which cannot work).
TEST_F(ActivityPaneTest, AnAddressLinkShowsItsKeptFormAndOffersNoLinkActions) {
    Activity::Entry entry;
    entry.date = at(fixedNow.addSecs(-60));
    // Redacted the way a link is before storage. An address has no registrable domain to keep, so
    // "[web link]" is all that remains.
    entry.urlString = URLPrivacy::redactedForStorage("http://192.168.1.20/login");
    entry.outcome = Activity::Outcome::heldWentBack;
    entry.signalKinds = {Signal::Kind::ipHost};
    entry.signalTexts = {"The link goes to a raw network address."};
    const QUuid id = host.record(entry);
    host.record("good.example", Activity::Outcome::openedQuietly, 0.5);
    showWithRows(10);
    pane.focusEntry(id);
    EXPECT_EQ(pane.detailURL()->toPlainText(), QStringLiteral("[web link]"));
    EXPECT_TRUE(pane.copyButton()->isHidden());
    EXPECT_TRUE(pane.openButton()->isHidden());
    pane.prepareRowMenu(1);
    EXPECT_FALSE(pane.menuCopyItem()->isVisible());
    EXPECT_FALSE(pane.menuOpenItem()->isVisible());
    // A known text is put on the clipboard first, so that copyLink() doing nothing can be told
    // from copying the placeholder. The pane has to refuse the call itself, not only hide its
    // button.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pane.copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // entries() has the newest first, so this is good.example. Selecting it must bring back what
    // the address link had hidden.
    pane.focusEntry(host.activity().entries()[0].id);  // a link with a domain offers both again
    EXPECT_FALSE(pane.copyButton()->isHidden());
    EXPECT_FALSE(pane.openButton()->isHidden());
    pane.prepareRowMenu(0);
    EXPECT_TRUE(pane.menuCopyItem()->isVisible());
    EXPECT_TRUE(pane.menuOpenItem()->isVisible());
}

// The button is disabled for such an entry, but trustDomain() can still be called. It then
// explains itself with a warning, adds nothing to the list and shows no line saying the site is
// trusted.
TEST_F(ActivityPaneTest, TrustingALinkWithoutADomainIsRefusedWithAWarning) {
    Activity::Entry entry;
    entry.date = at(fixedNow.addSecs(-60));
    entry.urlString = "not a web link";
    entry.outcome = Activity::Outcome::passedThrough;
    const QUuid id = host.record(entry);
    showWithRows(10);
    pane.focusEntry(id);
    pane.trustDomain();
    ASSERT_EQ(alerts->presented().size(), 1u);
    EXPECT_EQ(alerts->presented()[0].alert.style, Alert::Style::warning);
    EXPECT_EQ(alerts->presented()[0].alert.message,
              QStringLiteral("This link does not contain a domain Glintwatch can trust"));
    EXPECT_TRUE(host.trust().entries().empty());
    EXPECT_TRUE(pane.detailStatus()->isHidden());
}

TEST_F(ActivityPaneTest, ClicksOnACellSelectAndADoubleClickOpens) {
    host.record("first.example", Activity::Outcome::openedQuietly, 10);
    host.record("second.example", Activity::Outcome::openedQuietly, 5);
    QWidget window;
    pane.setParent(&window);
    // Takes the pane out of the window even when an ASSERT leaves the test early. It is declared
    // after `window`, so it is destroyed before it, and the window no longer has the pane among
    // the children it deletes.
    struct Unparent {
        ActivityPane& pane;
        ~Unparent() { pane.setParent(nullptr); }
    } unparent{pane};
    test::showActive(window);
    pane.refresh();
    QApplication::processEvents();
    // An item view gets its mouse events through its viewport, and visualRect() is in the
    // viewport's coordinates, so the events go there and not to the table.
    QWidget* rows = pane.paged()->table()->viewport();
    const QRect cell = pane.paged()->table()->visualRect(pane.paged()->model()->index(1, 0));
    // A cell that has not been laid out has an empty rectangle, and the clicks would land nowhere.
    ASSERT_FALSE(cell.isEmpty());
    const QPointF inside = QRectF(cell).center();
    const QPointF global = rows->mapToGlobal(inside);
    QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(rows, &press);
    QApplication::sendEvent(rows, &release);
    ASSERT_NE(pane.selectedEntry(), nullptr);
    EXPECT_EQ(pane.selectedEntry()->registrableDomain, std::optional<std::string>("first.example"));
    EXPECT_TRUE(pane.isDetailVisible());
    // The other row, another column and a point near the corner: a click must count anywhere in a
    // cell, not only at its centre or in the first column.
    const QRect other = pane.paged()->table()->visualRect(pane.paged()->model()->index(0, 1));
    const QPointF corner = QPointF(other.topLeft()) + QPointF(4, 4);
    QMouseEvent press2(QEvent::MouseButtonPress, corner, rows->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QMouseEvent release2(QEvent::MouseButtonRelease, corner, rows->mapToGlobal(corner), Qt::LeftButton, Qt::NoButton,
                         Qt::NoModifier);
    QMouseEvent twice(QEvent::MouseButtonDblClick, corner, rows->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(rows, &press2);
    QApplication::sendEvent(rows, &release2);
    QApplication::sendEvent(rows, &twice);
    // Exactly one link was opened. The presses and releases before the double click only selected,
    // and it is the double-clicked row that opened, not the one selected first.
    ASSERT_EQ(host.rechecked.size(), 1u);
    EXPECT_EQ(host.rechecked[0], "https://second.example/");
}

// Has its own host because the policy is given when the stores are made. The user's 30 days and
// the policy's 90 differ, so the list shows which of them won.
struct ManagedActivityPaneTest : ::testing::Test, WithApp {
    ActivityHost host{30, nlohmann::json{{"historyRetentionDays", 90}}};
    ActivityPane pane;
};

TEST_F(ManagedActivityPaneTest, APinnedRetentionLocksThePopUp) {
    pane.setHost(&host);
    pane.refresh();
    // Position 3 is 90 days, the policy's value; the local 30 would be position 2.
    EXPECT_EQ(pane.retentionPopup()->popup()->currentIndex(), 3);
    EXPECT_FALSE(pane.retentionPopup()->isEnabled());
    EXPECT_FALSE(pane.retentionNote()->isHidden());
    EXPECT_EQ(pane.retentionNote()->plainText(), QStringLiteral("Managed by your organization."));
}

TEST_F(ActivityPaneTest, TheWhenColumnTicksOnlyWhileShown) {
    host.record("one.example", Activity::Outcome::openedQuietly, 5);
    EXPECT_FALSE(pane.timeRefreshTimer()->isActive());
    showWithRows(10);
    EXPECT_TRUE(pane.timeRefreshTimer()->isActive());
    EXPECT_EQ(pane.timeRefreshTimer()->interval(), 60'000);
    const ActivityCellDelegate::Row* row = pane.cells()->row(0);
    ASSERT_NE(row, nullptr);
    const Activity::Entry entry = host.activity().entries()[0];
    EXPECT_EQ(row->when, HistoryCells::when(entry, fixedNow));
    pane.setClock([] { return fixedNow.addSecs(3600); });
    pane.timeColumnTick();
    // The same address as before: a tick rewrites the text in the existing row. That is also why
    // `row` can still be read after it.
    EXPECT_EQ(pane.cells()->row(0), row) << "the row is kept";
    EXPECT_NE(row->when, HistoryCells::when(entry, fixedNow));
    EXPECT_EQ(row->when, HistoryCells::when(entry, fixedNow.addSecs(3600))) << "its time is told again";
    pane.hide();
    EXPECT_FALSE(pane.timeRefreshTimer()->isActive());
}

// A link recorded now reads "now", never as in the future (it may be stamped a moment after the
// pane read the clock), and while the pane is shown its time is told again every second until it
// reads in minutes; then the tick is back to once a minute. Rows kept from before move on too.
TEST_F(ActivityPaneTest, TheTimeOfANewEntryReadsNowAndMovesOnWhileShown) {
    using O = Activity::Outcome;
    // Captured by reference, so assigning to `clock` moves the pane's time without giving it a new
    // clock.
    QDateTime clock = fixedNow;
    pane.setClock([&clock] { return clock; });
    host.record("older.example", O::openedQuietly, 5);
    showWithRows(10);
    // The only entry is five minutes old and already reads in minutes, so the slow tick is enough.
    EXPECT_EQ(pane.timeRefreshTimer()->interval(), ActivityPane::timeTickMilliseconds);
    const QString fiveMinutes = pane.cells()->row(0)->when;

    clock = fixedNow.addSecs(30);
    Activity::Entry entry;
    entry.date = at(clock.addMSecs(250));  // stamped just after the pane's clock was read
    entry.registrableDomain = "new.example";
    entry.urlString = "https://new.example/";
    entry.outcome = O::openedQuietly;
    host.record(entry);
    pane.refresh();
    ASSERT_EQ(pane.rows().size(), 2u);
    const ActivityCellDelegate::Row* fresh = pane.cells()->row(0);
    const ActivityCellDelegate::Row* kept = pane.cells()->row(1);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(fresh->when, Formatters::relative().string(clock, clock));
    // Rules out a text that counts zero seconds, such as "in 0 seconds", in place of "now".
    EXPECT_FALSE(fresh->when.contains(QLatin1Char('0'))) << fresh->when.toStdString();
    EXPECT_EQ(kept->when, HistoryCells::when(pane.rows()[1], clock)) << "the kept row is told as of now";
    EXPECT_TRUE(pane.timeRefreshTimer()->isActive());
    EXPECT_EQ(pane.timeRefreshTimer()->interval(), ActivityPane::recentTimeTickMilliseconds);

    // The timer itself tells it again.
    clock = fixedNow.addSecs(32);
    // The pane's time is set by hand but its timer is real, so this part waits for an actual
    // timeout. The loop wakes at least every 50 ms and gives up after 10 seconds.
    int ticks = 0;
    const QMetaObject::Connection counting =
        QObject::connect(pane.timeRefreshTimer(), &QTimer::timeout, [&ticks] { ++ticks; });
    QElapsedTimer waited;
    waited.start();
    while (ticks == 0 && waited.elapsed() < 10'000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The lambda writes to the local `ticks`, while the timer belongs to the pane and outlives
    // this function, so the connection must not stay.
    QObject::disconnect(counting);
    ASSERT_GT(ticks, 0);
    EXPECT_EQ(fresh->when, HistoryCells::when(pane.rows()[0], clock));
    // The entry is now 32 - 30.25 = 1.75 seconds old, enough to have left "now" behind.
    EXPECT_NE(fresh->when, Formatters::relative().string(clock, clock));

    // At 52 - 30.25 = 21.75 seconds it still reads in seconds, so the quick tick has to go on.
    clock = fixedNow.addSecs(52);
    pane.timeColumnTick();
    EXPECT_EQ(fresh->when, HistoryCells::when(pane.rows()[0], clock));
    EXPECT_EQ(pane.timeRefreshTimer()->interval(), ActivityPane::recentTimeTickMilliseconds);

    // A minute on, it reads in minutes and the tick slows down again.
    clock = fixedNow.addSecs(95);
    // Now 95 - 30.25 = 64.75 seconds old. No entry is younger than a minute, so the timer slows
    // down but keeps running.
    pane.timeColumnTick();
    EXPECT_EQ(fresh->when, HistoryCells::when(pane.rows()[0], clock));
    EXPECT_EQ(pane.timeRefreshTimer()->interval(), ActivityPane::timeTickMilliseconds);
    EXPECT_TRUE(pane.timeRefreshTimer()->isActive());
    // The older row has gone from 5 minutes to 5 minutes and 95 seconds, so its text has changed
    // too although it was never made again.
    EXPECT_NE(kept->when, fiveMinutes);
}

// A link recorded while the pane is shown prepares its own row only: the rows under it keep what
// they show, the row pushed off the page goes, and a changed entry, another page or a hidden
// column makes the page again. Rows kept while the pane was hidden say "when" as of showing again.
TEST_F(ActivityPaneTest, ARecordedLinkMakesViewsOnlyForItsRow) {
    using O = Activity::Outcome;
    // site11 is the newest, so the page of ten runs from site11 down to site2, with site1 and
    // site0 on the next.
    for (int i = 0; i < 12; ++i) host.record("site" + std::to_string(i) + ".example", O::openedQuietly, 100 - i);
    showWithRows(10);
    ASSERT_EQ(pane.rows().size(), 10u);
    // Collects the addresses of the rows, not what they show. Equal addresses mean a row was kept;
    // a row made again would look the same but live elsewhere.
    auto links = [&] {
        std::vector<const void*> views;
        for (int row = 0; row < int(pane.rows().size()); ++row) views.push_back(pane.cells()->row(row));
        return views;
    };
    const std::vector<const void*> before = links();
    EXPECT_EQ(std::count(before.begin(), before.end(), nullptr), 0);
    // Refreshing an unchanged page keeps every row.
    pane.refresh();
    EXPECT_EQ(links(), before);

    host.record("new.example", O::openedQuietly, 1);
    pane.refresh();
    ASSERT_EQ(pane.rows().size(), 10u);
    EXPECT_EQ(pane.rows().front().registrableDomain, "new.example");
    std::vector<const void*> after = links();
    EXPECT_EQ(std::find(before.begin(), before.end(), after[0]), before.end()) << "the new row is its own";
    // Everything has moved down by one: rows 1 to 9 are the former rows 0 to 8, and the former
    // last row, site2, has left the page.
    EXPECT_EQ(std::vector<const void*>(after.begin() + 1, after.end()), std::vector<const void*>(before.begin(), before.end() - 1));
    EXPECT_EQ(pane.paged()->model()->rowCount(), 10);
    EXPECT_EQ(pane.paged()->model()->data(pane.paged()->model()->index(0, 0), Qt::DisplayRole).toString(), "new.example");
    EXPECT_EQ(pane.paged()->model()->data(pane.paged()->model()->index(9, 0), Qt::DisplayRole).toString(), "site3.example");
    // Each row shows its own entry, and its link cell's tool tip is the whole link.
    QApplication::processEvents();
    for (int row = 0; row < 10; ++row) {
        const QModelIndex index = pane.paged()->model()->index(row, 0);
        const QRect cell = pane.paged()->table()->visualRect(index);
        // Rows are kept by moving them, so this checks that every position still goes with its own
        // entry and none is off by one.
        EXPECT_EQ(pane.cells()->row(row)->domain, QString::fromStdString(*pane.rows()[std::size_t(row)].registrableDomain)) << row;
        EXPECT_EQ(pane.cells()->toolTip(index, cell, cell.center()), QString::fromStdString(pane.rows()[std::size_t(row)].urlString))
            << row;
        // The When cell's tool tip is the exact moment its entry was recorded.
        const QModelIndex time = pane.paged()->model()->index(row, pane.paged()->model()->column(QStringLiteral("time")));
        const QRect timeCell = pane.paged()->table()->visualRect(time);
        EXPECT_EQ(pane.cells()->toolTip(time, timeCell, timeCell.center()), HistoryCells::exactWhen(pane.rows()[std::size_t(row)]))
            << row;
    }

    // A changed entry on the page: the page is made again.
    after = links();
    // Row 4 is removed but row 1 is compared. Row 1's entry is unchanged, yet it is made anew,
    // which shows that the whole page is rebuilt and not only the rows from the gap down.
    host.activity().remove(pane.rows()[4].id);
    pane.refresh();
    EXPECT_NE(links()[1], after[1]);
    // Another sort order, then back: every row made again each time.
    after = links();
    pane.paged()->model()->setSortDescriptor(SortDescriptor{QStringLiteral("domain"), true});
    pane.refresh();
    EXPECT_NE(links()[0], after[0]);

    // Hidden with rows, shown again an hour later: the "When" texts are told as of now, the rows kept.
    after = links();
    const QString when = pane.cells()->row(0)->when;
    // No tick runs while the pane is hidden, so showing it has to bring the times up to date
    // itself. The addresses stay the same and only the text moves on by the hour.
    pane.hide();
    pane.setClock([] { return fixedNow.addSecs(3600); });
    pane.show();
    QApplication::processEvents();
    EXPECT_EQ(links(), after);
    EXPECT_NE(pane.cells()->row(0)->when, when);
    EXPECT_EQ(pane.cells()->row(0)->when, HistoryCells::when(pane.rows()[0], fixedNow.addSecs(3600)));
}

}  // namespace
}  // namespace gw
