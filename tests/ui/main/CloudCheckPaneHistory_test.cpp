// The Cloud Check pane's past checks with real widgets offscreen over a real history: which entries
// are listed and how they sort, the empty texts, the selection and its detail card across
// refreshes, the row menu with Copy Link and Show in Activity (through the main window), and stored
// text shown literally.
#include "tests/ui/main/CloudCheckTestHost.h"

namespace gw::cloudchecktest {
namespace {

// MARK: Past checks

struct CloudCheckPaneHistoryOff : CloudCheckPane {
    // The 0 handed to the base fixture is what sets these tests apart; with it the pane says that
    // history is off.
    CloudCheckPaneHistoryOff() : CloudCheckPane(0) {}
};

// Runs a complete check with history off. The result card must appear although no row is added, so
// showing a result cannot depend on an entry having been recorded.
TEST_F(CloudCheckPaneHistoryOff, NothingIsRecordedButTheResultShows) {
    EXPECT_EQ(pane.paged()->empty()->plainText(), QStringLiteral("Keep history is set to Off, so nothing is recorded."));
    host.site.registerDomain("quiet.com", {40, false, false});
    type(QStringLiteral("quiet.com"));
    submitAndWait();
    EXPECT_FALSE(pane.resultCard()->isHidden());
    EXPECT_TRUE(pane.historyRows().empty());
    EXPECT_TRUE(pane.paged()->showsEmptyState());
}

TEST_F(CloudCheckPane, OnlyCloudChecksAreListedNewestFirst) {
    EXPECT_EQ(pane.paged()->empty()->plainText(), QStringLiteral("No Cloud Checks from this computer yet."));
    host.record("old.com", 30, std::string("Cloud Check: old"));
    // An entry without a summary is not a Cloud Check. Its age of 20 lies between the other two,
    // so if it were not filtered out it would appear as the middle row.
    host.record("none.com", 20, std::nullopt);
    host.record("new.com", 10, std::string("Cloud Check: new"));
    pane.refresh();
    ASSERT_EQ(pane.historyRows().size(), 2u);
    // A larger number means an older entry: 10 is listed before 30, although the older one was
    // recorded first.
    EXPECT_EQ(pane.historyRows()[0].registrableDomain, "new.com");
    EXPECT_EQ(pane.historyRows()[1].registrableDomain, "old.com");
    EXPECT_FALSE(pane.paged()->showsEmptyState());
}

// Checks the ordering rules without a pane. By time the entries run d (400), b (300), c (200), a
// (100); "beta" and "BETA" are the tie, and d has no summary.
TEST(CloudCheckRowsTest, SummarySortIgnoresCaseAndKeepsTiesNewestFirst) {
    auto entry = [](const char* domain, double seconds, std::optional<std::string> summary) {
        Activity::Entry made;
        made.id = QUuid::createUuid();
        made.date = Activity::Date(std::chrono::duration<double>(seconds));
        made.registrableDomain = domain;
        made.urlString = std::string("https://") + domain;
        made.cloudCheckSummary = std::move(summary);
        return made;
    };
    const std::vector<Activity::Entry> list{entry("a.com", 100, "beta"), entry("b.com", 300, "Alpha"),
                                            entry("c.com", 200, "BETA"), entry("d.com", 400, std::nullopt)};
    auto domains = [](const std::vector<Activity::Entry>& sorted) {
        std::vector<std::string> names;
        for (const auto& item : sorted) names.push_back(*item.registrableDomain);
        return names;
    };
    // rows() only filters: d.com is dropped and the rest keep the order given, with a.com (100)
    // still ahead of b.com (300).
    EXPECT_EQ(domains(CloudCheckRows::rows(list)), (std::vector<std::string>{"a.com", "b.com", "c.com"}));
    // Ascending: the missing summary sorts first, then "Alpha", then the tie, where c.com (200)
    // precedes the older a.com (100). Unlike rows(), sorted() keeps d.com.
    EXPECT_EQ(domains(CloudCheckRows::sorted(list, SortDescriptor{QStringLiteral("summary"), true})),
              (std::vector<std::string>{"d.com", "b.com", "c.com", "a.com"}));
    // Not the ascending list reversed, which would begin a.com, c.com. The direction turns the
    // summaries round but leaves the tie newest first.
    EXPECT_EQ(domains(CloudCheckRows::sorted(list, SortDescriptor{QStringLiteral("summary"), false})),
              (std::vector<std::string>{"c.com", "a.com", "b.com", "d.com"}));
    EXPECT_EQ(domains(CloudCheckRows::sorted(list, SortDescriptor{QStringLiteral("date"), true})),
              (std::vector<std::string>{"a.com", "c.com", "b.com", "d.com"}));
}

TEST_F(CloudCheckPane, TheSelectionShowsItsDetailAndSurvivesRefreshes) {
    host.record("kept.com", 30, std::string("Cloud Check: this domain was registered 40 days ago."));
    const QUuid gone = host.record("gone.com", 10, std::string("Cloud Check: gone"));
    pane.refresh();
    EXPECT_FALSE(pane.isDetailShown());
    // Row 1 is kept.com: its age is 30 against 10 for gone.com, which takes row 0.
    clickRow(pane, 1);
    ASSERT_EQ(pane.selectedID(), pane.historyRows()[1].id);
    EXPECT_TRUE(pane.isDetailShown());
    EXPECT_EQ(pane.detailDomain()->plainText(), QStringLiteral("kept.com"));
    EXPECT_EQ(pane.detailURL()->toPlainText(), QString::fromStdString(pane.historyRows()[1].urlString));
    EXPECT_EQ(pane.detailSummary()->plainText(),
              QStringLiteral("Cloud Check: this domain was registered 40 days ago."));
    EXPECT_FALSE(pane.detailWhen()->plainText().isEmpty());

    pane.refresh();
    EXPECT_TRUE(pane.isDetailShown());
    // A refresh must leave the table's own selection in place as well as the card, as the two are
    // checked separately.
    EXPECT_EQ(pane.paged()->table()->selectionModel()->selectedRows().front().row(), 1);

    // Removed elsewhere: the next refresh clears the selection and hides the card.
    clickRow(pane, 0);
    ASSERT_EQ(pane.selectedID(), gone);
    host.activity().remove(gone);
    // The entry was removed straight from the history, so this refresh is the point where the pane
    // must notice that its selected id no longer exists.
    pane.refresh();
    EXPECT_FALSE(pane.selectedID());
    EXPECT_FALSE(pane.isDetailShown());
    EXPECT_TRUE(pane.paged()->table()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(CloudCheckPane, TheRowMenuCopyAndShowInActivity) {
    host.record("first.com", 30, std::string("Cloud Check: first"));
    const QUuid second = host.record("second.com", 10, std::string("Cloud Check: second"));
    pane.refresh();
    std::vector<QUuid> revealed;
    // Stands in for the main window and collects the ids, so the test can tell that one request
    // was made and for which entry.
    pane.onRevealInActivity = [&](const QUuid& id) { revealed.push_back(id); };

    // Below the rows: both items disabled, nothing selected.
    QMenu* menu = pane.prepareRowMenu(-1);
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(pane.selectedID());

    // A row not selected is selected (and detailed) first.
    menu = pane.prepareRowMenu(0);
    for (QAction* action : menu->actions()) EXPECT_TRUE(action->isEnabled());
    EXPECT_EQ(pane.selectedID(), second);
    EXPECT_TRUE(pane.isDetailShown());

    const QString stored = QString::fromStdString(pane.historyRows()[0].urlString);
    ASSERT_FALSE(stored.isEmpty());
    // Puts a different text on the clipboard first, so the comparison fails if Copy Link does
    // nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("typed text"));
    // The actions are found by position: 0 copies the link, 1 shows the entry in Activity.
    // Reordering the menu breaks this test.
    menu->actions().at(0)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stored);
    menu->actions().at(1)->trigger();
    EXPECT_EQ(revealed, std::vector<QUuid>{second});

    // The table's Copy gives the stored link too.
    ASSERT_TRUE(pane.paged()->table()->copyableSelection);
    EXPECT_EQ(pane.paged()->table()->copyableSelection(), stored);
}

TEST_F(CloudCheckPane, StoredTextInThePastChecksIsShownLiterally) {
    host.record("markup.com", 10, std::string("<b>Cloud</b>\u202ECheck"));
    pane.refresh();
    clickRow(pane, 0);
    // The tags stay as typed characters instead of turning the text bold, and U+202E, which would
    // reverse the direction of what follows, is spelled out as visible text.
    EXPECT_EQ(pane.detailSummary()->plainText(), QStringLiteral("<b>Cloud</b><U+202E>Check"));
}

// MARK: The main window

TEST(CloudCheckPaneWindow, ShowInActivityOpensTheEntryInTheActivitySection) {
    test::kitApp();
    CloudHost host;
    const QUuid id = host.record("shown.com", 10, std::string("Cloud Check: shown"));
    // Declared before the window, so the folder for its defaults file outlives it and the user's
    // own settings are not touched.
    QTemporaryDir defaults;
    MainWindow window(
        &host,
        [](MainSection section) -> QWidget* {
            // Builds real panes for the two sections this test visits; other sections get none.
            if (section == MainSection::cloudCheck) return new gw::CloudCheckPane;
            if (section == MainSection::activity) return new ActivityPane;
            return nullptr;
        },
        std::filesystem::path(defaults.path().toStdString()) / "defaults.conf");
    // The section has to be selected before its pane is fetched: the cached pane is expected to
    // exist, and to have its host and rows, as a result of this call.
    window.select(MainSection::cloudCheck);
    auto* pane = qobject_cast<gw::CloudCheckPane*>(window.cachedPane(MainSection::cloudCheck));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->host(), &host);
    ASSERT_EQ(pane->historyRows().size(), 1u);
    clickRow(*pane, 0);
    // The test sets no reveal callback here, so the jump to Activity relies on the window having
    // connected the pane itself.
    pane->showSelectedInActivity();
    EXPECT_EQ(window.current(), MainSection::activity);
    auto* activity = qobject_cast<ActivityPane*>(window.cachedPane(MainSection::activity));
    ASSERT_NE(activity, nullptr);
    // Changing section is not enough: the Activity pane must have selected the very entry that was
    // recorded above.
    EXPECT_EQ(activity->selectedID(), id);
}


}  // namespace
}  // namespace gw::cloudchecktest
