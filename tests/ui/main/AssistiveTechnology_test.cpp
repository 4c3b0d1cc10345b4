// The windows as a screen reader meets them (AssistiveTechnologyFixture.h): tables, tiles,
// switches, labelled lists, decorations and the tray's panel and menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QAbstractButton>
#include <QMenu>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/ui/kit/AtSpiDesktop.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "tests/ui/main/AssistiveTechnologyFixture.h"
#include "tests/ui/menubar/MenubarTestSupport.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

// Reads the first row of the Activity table cell by cell over the accessibility bus. The checks
// run in order: one window, one table, four columns, then the text of row 0, because each step
// uses what the one before it found.
TEST_F(AssistiveTechnologyUnderX, AnActivityRowReadsInEveryColumn) {
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::activity);
    const std::optional<test::AtSpiNode> shownWindow = window(main->window()->windowTitle());
    ASSERT_TRUE(shownWindow) << "the main window is on the bus";

    // Three role names are accepted, so the test does not depend on which of them the table is
    // reported under. The same three are passed again after the predicate, and the two lists
    // should be kept alike.
    const std::vector<test::AtSpiNode> tables = at().find(
        *shownWindow,
        [](const QString& role, const QString&) {
            return role == QLatin1String("tree table") || role == QLatin1String("table") || role == QLatin1String("tree");
        },
        {QStringLiteral("tree table"), QStringLiteral("table"), QStringLiteral("tree")});
    ASSERT_EQ(tables.size(), 1u) << "one table in Activity";
    const int columns = at().tableColumns(tables.front());
    // Fatal on purpose: the checks below read cells 0 to 3 by index, and with fewer columns those
    // reads would run past the end of the list.
    ASSERT_EQ(columns, 4) << "Link, Result, From, When";

    // The newest entry: wikipedia.org, whose hand-off failed, from Thunderbird.
    QStringList cells;
    for (int column = 0; column < columns; ++column) {
        const test::AtSpiNode cell = at().cell(tables.front(), 0, column);
        ASSERT_TRUE(cell.valid()) << "column " << column;
        cells << at().name(cell);
    }
    EXPECT_TRUE(cells.at(0).contains(QStringLiteral("wikipedia.org"))) << cells.join(QStringLiteral(" | ")).toStdString();
    // Result and time only have to be non-blank, so a new wording passes. The source in column 2
    // is compared whole.
    EXPECT_FALSE(cells.at(1).trimmed().isEmpty()) << "the result is read";
    EXPECT_EQ(cells.at(2), QStringLiteral("Thunderbird")) << "the source application is read";
    EXPECT_FALSE(cells.at(3).trimmed().isEmpty()) << "the time is read";
    // U+2026 is the ellipsis a view puts in place of text it has no room for. Finding it here
    // would mean the reader gets the shortened drawing of a cell instead of its full text.
    for (const QString& text : cells) EXPECT_FALSE(text.contains(QChar(0x2026))) << "never a cut text: " << text.toStdString();
}

// Finds the tile by role and name, presses it through the bus and watches the window's current
// section change. The sidebar row is then pressed the same way, starting from Trusted Sites, so
// reaching Activity has to come from that second press.
TEST_F(AssistiveTechnologyUnderX, ADashboardTileIsAButtonItsPressActionOpens) {
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::dashboard);
    const std::optional<test::AtSpiNode> shownWindow = window(main->window()->windowTitle());
    ASSERT_TRUE(shownWindow);

    const std::vector<test::AtSpiNode> tiles = at().find(*shownWindow, [](const QString& role, const QString& name) {
        return role == QLatin1String("push button") && name.contains(QStringLiteral("Domains trusted"));
    });
    ASSERT_EQ(tiles.size(), 1u) << "the trusted-sites tile is one button";
    // The count has to come first in the name: "7 Domains trusted" passes, "Domains trusted: 7"
    // would not. More text after it is allowed.
    EXPECT_TRUE(at().name(tiles.front()).startsWith(QStringLiteral("7 Domains trusted"))) << "its name starts with what it shows";
    ASSERT_TRUE(at().doAction(tiles.front(), QStringLiteral("Press")));
    // The press travels over the bus, so the section is polled while events run instead of being
    // read once right after the action.
    EXPECT_TRUE(test::spinUntil([&] { return main->current() == MainSection::trustedSites; }))
        << "pressing it opens Trusted Sites";

    // The sidebar's rows are pressable too.
    const std::vector<test::AtSpiNode> rows = at().find(*shownWindow, [](const QString& role, const QString& name) {
        // A sidebar row is looked up as a radio button with exactly this name, so a longer name
        // that merely contains "Activity" does not count towards the single match.
        return role == QLatin1String("radio button") && name == QLatin1String("Activity");
    });
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(at().doAction(rows.front(), QStringLiteral("Press")));
    EXPECT_TRUE(test::spinUntil([&] { return main->current() == MainSection::activity; }));
}

// Drives the switch from the bus and reads the outcome from the host's effective settings, not
// from the switch. This proves the whole path from the accessible action to the stored value, in
// both directions.
TEST_F(AssistiveTechnologyUnderX, ASettingsSwitchToggledByItsActionChangesTheSetting) {
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::settings);
    // The cast gives null when the pane has not been built or is of another type, hence the fatal
    // check before the tab is chosen.
    auto* pane = dynamic_cast<SettingsPane*>(main->cachedPane(MainSection::settings));
    ASSERT_NE(pane, nullptr);
    pane->selectTab(QStringLiteral("checking"));
    // Lets work queued by the tab change run before the tree is searched, so the search meets the
    // controls of the tab just selected.
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
    const std::optional<test::AtSpiNode> shownWindow = window(main->window()->windowTitle());
    ASSERT_TRUE(shownWindow);
    // Fixes the starting point. If the setting were already off, the wait for "off" after the
    // first toggle would succeed without the toggle having done anything.
    ASSERT_TRUE(host.settingsOverlay().effective().holdShorteners) << "on by default";

    const std::vector<test::AtSpiNode> switches = at().find(*shownWindow, [](const QString& role, const QString& name) {
        // The role may be any of three, and the name needs only the word "shortened" in any case.
        // The size check that follows keeps this loose match honest: a second control matching it
        // fails the test.
        return (role == QLatin1String("check box") || role == QLatin1String("toggle button") ||
                role == QLatin1String("push button")) &&
               name.contains(QStringLiteral("shortened"), Qt::CaseInsensitive);
    });
    ASSERT_EQ(switches.size(), 1u) << "the shortened-links switch";
    const QStringList actions = at().actions(switches.front());
    ASSERT_TRUE(actions.contains(QStringLiteral("Toggle"), Qt::CaseInsensitive)) << actions.join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(at().doAction(switches.front(), QStringLiteral("Toggle")));
    EXPECT_TRUE(test::spinUntil([&] { return !host.settingsOverlay().effective().holdShorteners; }))
        << "the setting follows the switch";
    // The same node is used again, so it must still answer after the setting has changed. The
    // second toggle must bring the value back to true.
    ASSERT_TRUE(at().doAction(switches.front(), QStringLiteral("Toggle")));
    EXPECT_TRUE(test::spinUntil([&] { return host.settingsOverlay().effective().holdShorteners; })) << "and back";
}

// A list is read with its label: on this bus its own name is the item it shows.
TEST_F(AssistiveTechnologyUnderX, SettingsDropdownsAreReadWithTheirLabels) {
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::settings);
    const std::optional<test::AtSpiNode> shownWindow = window(main->window()->windowTitle());
    ASSERT_TRUE(shownWindow);
    QStringList labels;
    for (const test::AtSpiNode& list : at().find(*shownWindow, [](const QString& role, const QString&) {
             return role == QLatin1String("combo box");
         })) {
        // Exactly one label is required of each combo box found, including ones not named below.
        // The list's own name serves only the failure message, since it is the item shown.
        const QStringList named = at().labelledBy(list);
        EXPECT_EQ(named.size(), 1) << "the list showing " << at().name(list).toStdString();
        labels << named;
    }
    // Also guards against an empty search: with no combo box found the loop above checks nothing,
    // but these three labels would then be missing and fail.
    for (const QString& label : {QStringLiteral("Open links with"), QStringLiteral("Appearance"), QStringLiteral("Language")})
        EXPECT_TRUE(labels.contains(label)) << label.toStdString() << " in " << labels.join(", ").toStdString();
}

// The bullets before the hold's reasons and About's points are drawn, not read.
TEST_F(AssistiveTechnologyUnderX, DecorativeBulletsAreNotRead) {
    const auto bullets = [](const QString&, const QString& name) {
        return name.trimmed() == QStringLiteral("\u25CF") || name.trimmed() == QStringLiteral("\u2022");
    };
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::about);
    const std::optional<test::AtSpiNode> shownWindow = window(main->window()->windowTitle());
    ASSERT_TRUE(shownWindow);
    // Comes before the search for bullets because that one expects nothing. An unfilled tree would
    // pass it too, so a text that must be there is looked for first.
    EXPECT_FALSE(at().find(*shownWindow, [](const QString&, const QString& name) {
                         return name.contains(QStringLiteral("Your everyday link checks"));
                     }).empty())
        << "About's points are read";
    EXPECT_TRUE(at().find(*shownWindow, bullets).empty()) << "in About";

    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    // The host ends in secure-login.example, and paypal.com is just its leading labels, which fits
    // the lookalike reason given below. The parse result is dereferenced unchecked, so the literal
    // has to stay a valid URL.
    presentation.dissected = DissectedURL::dissect(*WebURL::parse("https://paypal.com.secure-login.example/verify"),
                                                   ThreatLists::empty().psl());
    // The reasons are supplied directly, not worked out from the link, so the texts searched for
    // below are exactly the ones written here.
    presentation.signals = {{Signal::Kind::lookalikeBrand, "This looks like paypal.com.", std::nullopt},
                            {Signal::Kind::userInfoTrick, "The link hides its real destination.", std::nullopt}};
    HoldWindow hold;
    hold.presentHold(nullptr, presentation);
    hold.bringToFront();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isVisible(); }));
    // Visibility alone does not mean the queued events are done; a few more rounds run before the
    // window is looked up on the bus by its title.
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
    const std::optional<test::AtSpiNode> holdWindow = window(hold.window()->windowTitle());
    ASSERT_TRUE(holdWindow) << "the hold window is on the bus";
    EXPECT_FALSE(at().find(*holdWindow, [](const QString&, const QString& name) {
                         return name == QStringLiteral("This looks like paypal.com.");
                     }).empty())
        << "the reasons are read";
    EXPECT_TRUE(at().find(*holdWindow, bullets).empty()) << "in the hold window";
}

TEST_F(AssistiveTechnologyUnderX, TheTrayPanelAndItsButtonsAreOnTheBus) {
    test::RecordingPanelHost host(false);
    auto item = std::make_unique<test::RecordingStatusItem>();
    // The frame is set while the test still holds the item; after the move below, this pointer is
    // null.
    item->frame = QRect(1100, 0, 24, 24);
    MenuBarPanel panel(&host, std::move(item));
    PanelSnapshot snapshot;
    snapshot.state = AppState::checking;
    panel.apply(snapshot);
    panel.present(std::nullopt);
    ASSERT_TRUE(test::spinUntil([&] { return panel.panelView()->isVisible(); }));
    ASSERT_TRUE(panel.panelView()->window()->windowFlags().testFlag(Qt::Popup)) << "the panel is the tray's popup";

    std::vector<test::AtSpiNode> buttons;
    EXPECT_TRUE(test::spinUntil([&] {
        // Each attempt starts from an empty list. Without this, one button found in two attempts
        // would add up to 2 and pass, and both found twice would give 4 and miss the equality.
        buttons.clear();
        // Every top-level object of the application is searched, so the panel must be reachable
        // from the root without its window being known beforehand.
        for (const test::AtSpiNode& top : at().children(root())) {
            for (const test::AtSpiNode& found : at().find(top, [](const QString& role, const QString& name) {
                     return role == QLatin1String("push button") &&
                            (name == QLatin1String("Open Glintwatch") || name == QLatin1String("Pause link checking"));
                 }))
                buttons.push_back(found);
        }
        return buttons.size() == 2;
    })) << "the panel's Open and Pause buttons are found from the application's root";
    panel.close();
}

// The menu a secondary click on the tray icon opens is a window of its own: a screen reader's
// review finds it and its items from the application's root while it is open.
TEST_F(AssistiveTechnologyUnderX, TheTrayMenuAndItsItemsAreOnTheBus) {
    test::RecordingPanelHost host(false);
    auto item = std::make_unique<test::RecordingStatusItem>();
    // The raw pointer is taken before the move, which leaves the unique pointer null. The test
    // needs it to reach the menu afterwards.
    test::RecordingStatusItem* tray = item.get();
    MenuBarPanel panel(&host, std::move(item));
    ASSERT_NE(tray->menu, nullptr);
    tray->menu->popup(QPoint(1100, 30));
    ASSERT_TRUE(test::spinUntil([&] { return tray->menu->isVisible(); }));

    const QStringList wanted = {QStringLiteral("Report a Problem\u2026"), QStringLiteral("Run Setup Again\u2026"),
                                QStringLiteral("Uninstall Glintwatch\u2026"), QStringLiteral("Quit Glintwatch")};
    QStringList found;
    bool about = false;
    EXPECT_TRUE(test::spinUntil([&] {
        found.clear();
        // Both results are reset on each attempt, so success needs all the items present in one
        // pass over the tree, and the failure message lists what the last pass found.
        about = false;
        for (const test::AtSpiNode& top : at().children(root())) {
            for (const test::AtSpiNode& node : at().find(top, [](const QString& role, const QString&) {
                     return role == QLatin1String("menu item") || role == QLatin1String("check menu item");
                 })) {
                const QString name = at().name(node);
                // Matched by its beginning, so whatever follows the application's name in this
                // item does not matter. The wanted items are compared whole, ellipsis included.
                if (name.startsWith(QStringLiteral("About Glintwatch"))) about = true;
                found << name;
            }
        }
        // Extra items and a different order are accepted; a missing one keeps the wait going until
        // it gives up.
        return about && std::all_of(wanted.begin(), wanted.end(), [&](const QString& name) { return found.contains(name); });
    })) << "the menu's items from the application's root: " << found.join(QStringLiteral(", ")).toStdString();
    tray->menu->hide();
}

// The hold window reads from the top: its heading and context, the link, the reasons, and only
// then the decisions they lead to.
TEST_F(AssistiveTechnologyUnderX, TheHoldWindowReadsItsDecisionsAfterTheLinkAndTheReasons) {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    presentation.dissected = DissectedURL::dissect(*WebURL::parse("https://paypal.com.secure-login.example/order"),
                                                   ThreatLists::empty().psl());
    presentation.signals = {{Signal::Kind::lookalikeBrand, "This looks like paypal.com.", std::nullopt}};
    HoldWindow hold;
    hold.presentHold(nullptr, presentation);
    hold.bringToFront();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isVisible(); }));
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
    const std::optional<test::AtSpiNode> holdWindow = window(hold.window()->windowTitle());
    ASSERT_TRUE(holdWindow) << "the hold window is on the bus";

    QStringList read;
    // The search is used as a walk: the predicate notes each non-empty name in the order visited
    // and returns false, so nothing is collected as a match. That order is what the comparisons
    // below treat as reading order.
    at().find(*holdWindow, [&](const QString&, const QString& name) {
        if (!name.isEmpty()) read << name;
        return false;
    });
    // Gives the first place a name occurs, or -1 when it was not read.
    const auto position = [&](const QString& name) { return read.indexOf(name); };
    // Asked of the widget instead of being spelled out, so the test follows however the link view
    // words its accessible name.
    const QString link = hold.linkView()->accessibleName();
    const QStringList before = {QStringLiteral("Why it was held"), link, QStringLiteral("This looks like paypal.com.")};
    // A button reads by its own name or, without one, by its title.
    const auto decision = [&](const QAbstractButton* button) {
        // An unset accessible name is empty, and empty names were left out of the walk, so the
        // lookup gives -1 and the button's text is tried instead.
        const int named = position(button->accessibleName());
        return named >= 0 ? named : position(button->text());
    };
    // The order of this vector is the expected reading order; the last two checks compare
    // neighbours in it.
    const std::vector<const QAbstractButton*> decisions = {hold.goBackButton(), hold.openAnywayButton(),
                                                           hold.trustDomainButton()};
    for (const QString& first : before) {
        // Has to come before the comparison: a text that was not read has position -1, which is
        // less than any real position, so "read before" would pass wrongly.
        ASSERT_GE(position(first), 0) << first.toStdString() << " is read; read: " << read.join(" | ").toStdString();
        for (const QAbstractButton* button : decisions) {
            ASSERT_GE(decision(button), 0) << button->text().toStdString() << " is read; read: "
                                           << read.join(" | ").toStdString();
            // Three texts against three buttons make nine comparisons. The order of the three
            // texts among themselves is not checked.
            EXPECT_LT(position(first), decision(button))
                << "\"" << button->text().toStdString() << "\" is read before \"" << first.toStdString()
                << "\"; read: " << read.join(" | ").toStdString();
        }
    }
    EXPECT_LT(decision(decisions[0]), decision(decisions[1]));
    EXPECT_LT(decision(decisions[1]), decision(decisions[2]));
}

// "Open at Login" in the tray's menu is drawn as a check box: a reader hears whether it is on.
// (Qt's bridge gives no object the checkable state, a check box included.)
TEST_F(AssistiveTechnologyUnderX, OpenAtLoginInTheTrayMenuSaysWhetherItIsOn) {
    // Both states are tried, so an item that reports the same state whatever the login setting
    // fails one of the rounds.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        test::RecordingPanelHost host(false);
        host.login = on ? LoginItem::Status::enabled : LoginItem::Status::notRegistered;
        auto item = std::make_unique<test::RecordingStatusItem>();
        test::RecordingStatusItem* tray = item.get();
        MenuBarPanel panel(&host, std::move(item));
        ASSERT_NE(tray->menu, nullptr);
        // Filled after host.login is set and before the menu opens, so the item read from the bus
        // reflects this round's status.
        panel.populateSecondaryMenu(*tray->menu);
        tray->menu->popup(QPoint(1100, 30));
        ASSERT_TRUE(test::spinUntil([&] { return tray->menu->isVisible(); }));
        // Declared inside the loop, so the second round starts with no node and cannot pass on the
        // one found for "on".
        std::optional<test::AtSpiNode> login;
        ASSERT_TRUE(test::spinUntil([&] {
            for (const test::AtSpiNode& top : at().children(root())) {
                for (const test::AtSpiNode& node : at().find(top, [](const QString&, const QString& name) {
                         return name == QLatin1String("Open at Login");
                     }))
                    login = node;
            }
            return login.has_value();
        })) << "the item is on the bus";
        // The states arrive as one 64-bit set. The checked state is looked up in it and must equal
        // the login setting, so "off" must be reported as not checked.
        const quint64 states = at().states(*login);
        EXPECT_EQ(test::AtSpiDesktop::has(states, test::atspi::checkedState), on);
        tray->menu->hide();
        // Waits for the menu to be gone before the next round opens another with an item of the
        // same name, which the search by name could not tell apart.
        ASSERT_TRUE(test::spinUntil([&] { return !tray->menu->isVisible(); }));
    }
}

// A confirmation that blocks every window until it is answered (Uninstall Glintwatch…) says so to
// a reader; a dialog that blocks nothing does not.
TEST_F(AssistiveTechnologyUnderX, AConfirmationThatBlocksEveryWindowIsModalToAReader) {
    for (const bool modal : {true, false}) {
        SCOPED_TRACE(modal ? "modal" : "not modal");
        Alert alert;
        // The text differs between rounds because it is also how the dialog is found on the bus; a
        // leftover from the first round cannot be taken for the second.
        alert.message = modal ? QStringLiteral("Uninstall Glintwatch?") : QStringLiteral("Copied");
        alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Uninstall")};
        AlertDialog dialog(alert);
        // Set before show(): Qt does not apply a modality change to a window that is already
        // visible until it is hidden and shown again.
        dialog.setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
        // show() returns at once even for a modal dialog, unlike exec(), so the test can go on and
        // query the bus while the dialog is open.
        dialog.show();
        ASSERT_TRUE(test::spinUntil([&] { return dialog.isVisible(); }));
        std::optional<test::AtSpiNode> shown;
        ASSERT_TRUE(test::spinUntil([&] {
            for (const test::AtSpiNode& top : at().children(root())) {
                if (at().name(top) == alert.message) shown = top;
            }
            return shown.has_value();
        })) << "the dialog is on the bus";
        // Compared with the flag in both rounds: a dialog that reported itself modal regardless
        // would fail the second.
        EXPECT_EQ(test::AtSpiDesktop::has(at().states(*shown), test::atspi::modalState), modal);
        dialog.hide();
    }
}

}  // namespace
}  // namespace gw
