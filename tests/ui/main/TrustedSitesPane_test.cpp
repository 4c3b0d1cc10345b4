// The Trusted Sites pane with real widgets offscreen over a real trusted-sites list in a temporary
// folder: adding a host or a whole link, refused input, the search over punycode labels, sorting,
// paging and removal, Remove All, the empty states, the row menu and the managed-policy note.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>

#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/TrustedSitesTestHost.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/main/ElidingLabel.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/TablePagerBar.h"
#include "ui/kit/CardSurface.h"
#include "ui/main/TrustedRows.h"
#include "ui/main/TrustedSitesPane.h"

namespace gw {
namespace {

// Qt needs its application object before the first widget. As a base of the fixture this runs
// ahead of the fixture's members, so kitApp() and the alert presenter are in place when the pane
// is built.
struct WithApp {
    WithApp() {
        test::kitApp();
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Dialogs::setAlerts(alerts);
    }
    // Shared with Dialogs: a test scripts answers and reads what was asked through the same object
    // that the pane's alerts go to.
    std::shared_ptr<ScriptedAlertPresenter> alerts;
};

struct TrustedSitesPaneTest : ::testing::Test, WithApp {
    // The policy has to come in here, because the host hands it to its stores while it is being
    // built.
    explicit TrustedSitesPaneTest(nlohmann::json policy = nlohmann::json::object()) : host(std::move(policy)) {
        pane.setHost(&host);
        pane.resize(1000, 700);
    }
    // Makes the given number of rows fit one page. The table's height is fixed from its header and
    // row height, the events let the layout settle, and only then is the page size worked out
    // again and the pane refreshed. With five domains and showWithRows(3), rows() holds three.
    void showWithRows(int rows) {
        pane.show();
        QApplication::processEvents();
        PaneTableView* table = pane.paged()->table();
        table->setFixedHeight(table->header()->sizeHint().height() + rows * PagedTableCard::rowHeight + 4);
        QApplication::processEvents();
        pane.paged()->updatePageSize();
        pane.refresh();
    }
    void add(const QString& typed) {
        pane.addField()->setText(typed);
        pane.addDomain();
    }
    // The domains in the order the pane lists them, after search and sorting. With no sort chosen
    // the newest comes first.
    std::vector<std::string> shown() const {
        std::vector<std::string> domains;
        for (const auto& entry : pane.allRows()) domains.push_back(entry.domain);
        return domains;
    }
    // The row counts from the top of the current page, not of the whole list. The selection covers
    // the whole row and replaces any earlier one.
    void select(int row) {
        pane.paged()->table()->selectionModel()->select(pane.paged()->model()->index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // isHidden() asks only whether the label itself was hidden, so the answer does not depend on
    // the pane being on screen. A hidden label reads as empty.
    QString status() const { return pane.statusLabel()->isHidden() ? QString() : pane.statusLabel()->plainText(); }

    // Declared before the pane, which is given its address: members are destroyed in reverse
    // order, so the host outlives the pane.
    test::TrustedSitesHost host;
    TrustedSitesPane pane;
};

TEST_F(TrustedSitesPaneTest, AddingALinkTrustsItsDomainAndSaysWhatItCovers) {
    showWithRows(8);
    add(QStringLiteral("https://Mail.Example.com/inbox?x=1"));
    EXPECT_EQ(status(), QStringLiteral("Added example.com — it covers mail.example.com and every other subdomain."));
    EXPECT_TRUE(pane.addField()->text().isEmpty());
    ASSERT_EQ(pane.selectedDomain(), std::optional<std::string>("example.com"));
    EXPECT_TRUE(pane.isDetailVisible());
    EXPECT_EQ(pane.detailDomain()->text(), QStringLiteral("example.com"));
    EXPECT_TRUE(pane.detailAdded()->plainText().startsWith(QStringLiteral("Added ")));

    // Without this step both entries would carry the same date. One minute later, example.org is
    // the newer one and so is listed first.
    host.now += std::chrono::duration<double>(60);
    add(QStringLiteral("EXAMPLE.ORG "));
    EXPECT_EQ(status(), QStringLiteral("Added example.org."));
    EXPECT_EQ(shown(), (std::vector<std::string>{"example.org", "example.com"}));
    EXPECT_FALSE(pane.statusIsError());
}

TEST_F(TrustedSitesPaneTest, AnExistingDomainClearsTheSearchAndIsRevealed) {
    host.trustAll({"alpha.com", "beta.com", "gamma.com"});
    showWithRows(8);
    pane.setSearchText(QStringLiteral("gamma"));
    ASSERT_EQ(shown(), std::vector<std::string>{"gamma.com"});
    add(QStringLiteral("www.alpha.com"));
    EXPECT_EQ(status(), QStringLiteral("alpha.com is already on the list."));
    EXPECT_TRUE(pane.searchText().isEmpty());
    EXPECT_TRUE(pane.searchField()->text().isEmpty());
    EXPECT_EQ(shown().size(), 3u);
    EXPECT_EQ(pane.selectedDomain(), std::optional<std::string>("alpha.com"));

    // A new domain while a search excludes it: the search stays, nothing is selected.
    pane.setSearchText(QStringLiteral("beta"));
    add(QStringLiteral("delta.com"));
    EXPECT_EQ(pane.searchText(), QStringLiteral("beta"));
    EXPECT_EQ(shown(), std::vector<std::string>{"beta.com"});
    EXPECT_FALSE(pane.selectedDomain());
    // The search hides delta.com but the list has it: three domains at the start and one added.
    EXPECT_EQ(host.trust().entries().size(), 4u);
}

TEST_F(TrustedSitesPaneTest, RefusedInputShowsTheHintAndKeepsTheText) {
    showWithRows(8);
    // An accepted domain first, so that a status message is up and the loop can show the hint
    // taking its place.
    add(QStringLiteral("example.net"));
    ASSERT_FALSE(status().isEmpty());
    // A numeric address, a lone top-level label and a text with spaces get one and the same hint,
    // and the text stays in the field to be corrected.
    for (const QString& refused : {QStringLiteral("192.168.1.10"), QStringLiteral("com"), QStringLiteral("not a host")}) {
        add(refused);
        EXPECT_FALSE(pane.addError()->isHidden()) << refused.toStdString();
        EXPECT_EQ(pane.addError()->plainText(), QStringLiteral("Enter a domain like example.com"));
        EXPECT_TRUE(pane.statusLabel()->isHidden());
        EXPECT_EQ(pane.addField()->text(), refused);
    }
    EXPECT_EQ(host.trust().entries().size(), 1u);
    // Nothing at all, or only spaces: nothing happens.
    add(QStringLiteral("   "));
    EXPECT_EQ(host.trust().entries().size(), 1u);
    // The next status message hides the hint.
    add(QStringLiteral("example.org"));
    EXPECT_TRUE(pane.addError()->isHidden());
}

TEST_F(TrustedSitesPaneTest, SearchFindsTheUnicodeFormOfPunycodeLabels) {
    host.trustAll({"xn--mnchen-3ya.de", "example.com", "example.org"});
    showWithRows(8);
    EXPECT_EQ(pane.countLabel()->plainText(), QStringLiteral("3 trusted sites"));
    // xn--mnchen-3ya.de is the ASCII form of münchen.de. A query may match either form, in any
    // case and with blanks around it.
    for (const QString& query : {QStringLiteral("münchen"), QStringLiteral("MÜNCHEN.DE"), QStringLiteral("ü"),
                                 QStringLiteral("xn--mn"), QStringLiteral("  münchen\t")}) {
        pane.setSearchText(query);
        EXPECT_EQ(shown(), std::vector<std::string>{"xn--mnchen-3ya.de"}) << query.toStdString();
    }
    EXPECT_EQ(pane.countLabel()->plainText(), QStringLiteral("1 of 3 trusted sites"));
    pane.setSearchText(QStringLiteral("nothing-like-this"));
    EXPECT_TRUE(pane.paged()->showsEmptyState());
    EXPECT_EQ(pane.paged()->empty()->plainText(),
              QStringLiteral("No trusted sites match this search. Clear the search to see the whole list."));
    // Export and Remove All go by the whole list, not by what the search leaves, so they stay
    // enabled with no row in view.
    EXPECT_TRUE(pane.exportButton()->isEnabled());
    EXPECT_TRUE(pane.removeAllButton()->isEnabled());
    pane.setSearchText({});
    EXPECT_EQ(pane.countLabel()->plainText(), QStringLiteral("3 trusted sites"));
}

TEST(TrustedRows, SortsDomainsByNumberValueAndDatesStably) {
    using Entry = TrustList::Entry;
    auto at = [](double seconds) { return TrustList::Date(std::chrono::duration<double>(seconds)); };
    // site2.com and b.com share a date and site2.com comes first, which the sorts by date rely on.
    // The capital in Site1.com shows that case does not count.
    const std::vector<Entry> entries{{"site10.com", at(3)}, {"site2.com", at(2)}, {"Site1.com", at(1)},
                                     {"b.com", at(2)}};
    auto domains = [](const std::vector<Entry>& sorted) {
        std::vector<std::string> out;
        for (const auto& entry : sorted) out.push_back(entry.domain);
        return out;
    };
    // Digits compare as numbers, so site2.com precedes site10.com; a plain text order would turn
    // those two round.
    EXPECT_EQ(domains(TrustedRows::sorted(entries, SortDescriptor{QStringLiteral("domain"), true})),
              (std::vector<std::string>{"b.com", "Site1.com", "site2.com", "site10.com"}));
    EXPECT_EQ(domains(TrustedRows::sorted(entries, SortDescriptor{QStringLiteral("domain"), false})),
              (std::vector<std::string>{"site10.com", "site2.com", "Site1.com", "b.com"}));
    // Equal dates keep the list's order in both directions.
    EXPECT_EQ(domains(TrustedRows::sorted(entries, SortDescriptor{QStringLiteral("added"), true})),
              (std::vector<std::string>{"Site1.com", "site2.com", "b.com", "site10.com"}));
    // This is not the ascending result reversed, which would put b.com ahead of site2.com. Only
    // the comparison of dates turns round, and ties keep their place.
    EXPECT_EQ(domains(TrustedRows::sorted(entries, SortDescriptor{QStringLiteral("added"), false})),
              (std::vector<std::string>{"site10.com", "site2.com", "b.com", "Site1.com"}));
    // With no sort, or one for an unknown column, the entries come back in the order given.
    EXPECT_EQ(domains(TrustedRows::sorted(entries, std::nullopt)), domains(entries));
    EXPECT_EQ(domains(TrustedRows::sorted(entries, SortDescriptor{QStringLiteral("other"), true})), domains(entries));
}

TEST_F(TrustedSitesPaneTest, RemovingARowSelectsItsNeighbour) {
    host.trustAll({"a1.com", "a2.com", "a3.com", "a4.com", "a5.com"});
    showWithRows(3);
    ASSERT_EQ(pane.rows().size(), 3u);  // a5, a4, a3
    // The last row of the page: the row before it is selected.
    select(2);
    EXPECT_EQ(pane.selectedDomain(), std::optional<std::string>("a3.com"));
    // a2.com moves up to fill the page, yet the selection goes to a4.com in row 1, because the
    // removed row was the last of its page.
    pane.removeSelected();
    EXPECT_EQ(status(), QStringLiteral("Removed a3.com from Trusted Sites."));
    EXPECT_EQ(pane.selectedDomain(), std::optional<std::string>("a4.com"));
    EXPECT_TRUE(pane.isDetailVisible());

    // The row's own remove button.
    auto* button = pane.paged()->cell(0, QStringLiteral("remove"))->findChild<QAbstractButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Remove a5.com from trusted sites"));
    // a4.com is selected while a5.com is removed, so the selection has to follow the domain from
    // row 1 to row 0 and not stay with the row number.
    button->click();
    EXPECT_EQ(host.trust().entries().size(), 3u);
    EXPECT_EQ(pane.selectedDomain(), std::optional<std::string>("a4.com"));

    // Delete in the table removes the selected row.
    pane.paged()->table()->onDeleteSelection();
    EXPECT_EQ(host.trust().entries().size(), 2u);
}

TEST_F(TrustedSitesPaneTest, RemovingTheOnlyRowOfAPageLeavesNothingSelected) {
    host.trustAll({"a1.com", "a2.com", "a3.com"});
    showWithRows(2);
    // With two rows a page and the newest first, a3.com and a2.com fill page one and a1.com stands
    // alone on page two. Removing it leaves no neighbour on that page.
    pane.paged()->pager()->next()->click();
    ASSERT_EQ(pane.rows().size(), 1u);
    select(0);
    pane.removeSelected();
    EXPECT_FALSE(pane.selectedDomain());
    EXPECT_FALSE(pane.isDetailVisible());
    EXPECT_EQ(host.trust().entries().size(), 2u);
}

TEST_F(TrustedSitesPaneTest, InAShortWindowTheTipCardGivesWay) {
    host.trustAll({"alpha.com"});
    pane.resize(1000, 900);
    showWithRows(8);
    select(0);
    pane.resize(1000, 900);
    QApplication::processEvents();
    EXPECT_FALSE(pane.tipCard()->isHidden());
    // The details of the selected row and the tip share the height. At 900 pixels both fit; at 560
    // the tip is the one that is hidden.
    pane.resize(1000, 560);
    QApplication::processEvents();
    EXPECT_TRUE(pane.isDetailVisible());
    EXPECT_TRUE(pane.tipCard()->isHidden());
    // With nothing selected there is room again.
    pane.paged()->table()->selectionModel()->clearSelection();
    // No resize or event loop comes in between, so the pane decides about the tip again as soon as
    // the selection changes.
    EXPECT_FALSE(pane.tipCard()->isHidden());
}

TEST_F(TrustedSitesPaneTest, CopyDomainAndTheRowMenu) {
    host.trustAll({"alpha.com", "beta.com"});
    showWithRows(8);
    // Row -1 stands for no row: the menu is still built, with its commands disabled.
    QMenu* menu = pane.prepareRowMenu(-1);
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled());
    // beta.com was added last and is row 0, so row 1 is alpha.com. Preparing the menu also selects
    // its row.
    menu = pane.prepareRowMenu(1);
    EXPECT_EQ(pane.selectedDomain(), std::optional<std::string>("alpha.com"));
    EXPECT_TRUE(pane.isDetailVisible());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Copy Domain"));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alpha.com"));
    EXPECT_EQ(pane.paged()->table()->copyableSelection(), std::optional<QString>(QStringLiteral("alpha.com")));
}

TEST_F(TrustedSitesPaneTest, RemoveAllAsksWithTheCountAndCancelChangesNothing) {
    host.trustAll({"a1.com", "a2.com", "a3.com", "a4.com", "a5.com"});
    showWithRows(8);
    pane.removeAll();  // the script answers Return: Cancel
    // Stops the test if no alert came up, as back() on an empty list is undefined.
    ASSERT_EQ(alerts->presented().size(), 1u);
    const Alert& asked = alerts->presented().back().alert;
    EXPECT_EQ(asked.message, QStringLiteral("Remove all 5 trusted sites?"));
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Remove All"), QStringLiteral("Cancel")}));
    EXPECT_EQ(host.trust().entries().size(), 5u);

    // An answer is a position in the alert's buttons, and 0 is Remove All.
    alerts->script({0});
    pane.removeAll();
    EXPECT_TRUE(host.trust().entries().empty());
    EXPECT_EQ(status(), QStringLiteral("Trusted Sites is now empty."));
    EXPECT_FALSE(pane.exportButton()->isEnabled());
    EXPECT_FALSE(pane.removeAllButton()->isEnabled());
    EXPECT_TRUE(pane.paged()->empty()->plainText().startsWith(QStringLiteral("No trusted sites yet.")));
    EXPECT_FALSE(pane.isDetailVisible());
}

TEST_F(TrustedSitesPaneTest, AFailedWriteLeavesTheListAndSaysSo) {
    host.trustAll({"alpha.com", "beta.com"});
    showWithRows(8);
    // Row 0 is beta.com, the newer of the two.
    select(0);
    // The list's file becomes a folder with something in it, so no write can replace it (the
    // tests may run as root, for whom permissions are no obstacle).
    const std::filesystem::path file = host.folder() / "trusted.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "blocker");
    add(QStringLiteral("gamma.com"));
    EXPECT_TRUE(pane.statusIsError());
    // The text stays after a failed add so it can be tried again; a successful add empties the
    // field.
    EXPECT_EQ(pane.addField()->text(), QStringLiteral("gamma.com"));
    pane.removeSelected();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Could not remove the trusted site")));
    EXPECT_EQ(pane.selectedDomain(), std::optional<std::string>("beta.com"));
    // Remove All is confirmed here, so it is the failed write that leaves the list as it was, not
    // Cancel.
    alerts->script({0});
    pane.removeAll();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Could not remove the trusted sites")));
    // Still alpha.com and beta.com: the add put nothing in and neither removal took anything out.
    EXPECT_EQ(host.trust().entries().size(), 2u);
}

// The same pane and helpers with one policy key set, which reaches the host before the pane is
// given that host.
struct TrustedSitesPolicyTest : TrustedSitesPaneTest {
    TrustedSitesPolicyTest() : TrustedSitesPaneTest(nlohmann::json{{"disableTrustedSiteBypass", true}}) {}
};

TEST_F(TrustedSitesPolicyTest, TheManagedPolicyNoteSaysTheListHasNoEffect) {
    showWithRows(8);
    EXPECT_FALSE(pane.policyNote()->isHidden());
    EXPECT_EQ(pane.policyNote()->plainText(),
              QStringLiteral("Your organization has turned off trusted-site bypass; this list currently has no effect."));
}

TEST_F(TrustedSitesPaneTest, WithoutThePolicyThereIsNoNote) {
    showWithRows(8);
    EXPECT_TRUE(pane.policyNote()->isHidden());
}

}  // namespace
}  // namespace gw
