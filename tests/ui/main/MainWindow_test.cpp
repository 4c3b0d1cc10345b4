// The main window with real widgets offscreen: the gate for the dashboard while Glintwatch is not
// the default browser, the sidebar's rows and keys, the status card, the pane cache and empty
// pages, Find, and the saved frame (restored, clamped onto a screen, saved again).
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QMainWindow>

#include "stores/UserDefaults.h"
#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/StateDotView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WrappingLinkButton.h"
#include "ui/main/AboutPane.h"
#include "ui/main/ActivationGatePane.h"
#include "ui/main/DashboardPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MainWindowAccessibility.h"
#include "ui/main/PaneRequests.h"
#include "ui/main/SidebarRow.h"

namespace gw {
namespace {

using test::MainTestHost;

// A pane of another section, made by the factory: it remembers its refreshes and answers Find.
class FakePane final : public QWidget, public MainSectionPane {
public:
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override { ++refreshes; }
    bool focusSearch() override {
        ++searches;
        return true;
    }
    int refreshes = 0;
    int searches = 0;

private:
    MainWindowHost* host_ = nullptr;
};

// The Activity and Settings panes as far as the window asks them.
class FakeActivityPane final : public QWidget, public MainSectionPane, public ActivityFocusTarget {
public:
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override {}
    bool focusSearch() override { return false; }
    void focusEntry(const QUuid& id) override { entries.push_back(id); }
    void focusFilter(ActivityFilterRequest filter) override { filters.push_back(filter); }
    std::vector<QUuid> entries;
    std::vector<ActivityFilterRequest> filters;

private:
    MainWindowHost* host_ = nullptr;
};

class FakeSettingsPane final : public QWidget, public MainSectionPane, public SettingsConsentTarget {
public:
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override {}
    bool focusSearch() override { return false; }
    void selectTab(const QString& identifier) override { tabs << identifier; }
    void showConsentSheet() override { ++sheets; }
    QStringList tabs;
    int sheets = 0;

private:
    MainWindowHost* host_ = nullptr;
};

std::vector<std::pair<QWidget*, QWidget*>>& focusMoves() {
    static std::vector<std::pair<QWidget*, QWidget*>> moves;
    return moves;
}

// On a laptop's screen, where the window's first size fits with room to spare.
class MainWindowTest : public ::testing::Test, private test::LaptopScreen {
protected:
    void SetUp() override { test::kitApp(); }

    std::unique_ptr<MainWindow> make(MainTestHost& host, bool withActivity = false,
                                     MainSection fakeSection = MainSection::activity) {
        MainWindow::PaneFactory factory = [this, withActivity, fakeSection](MainSection section) -> QWidget* {
            if (!withActivity || section != fakeSection) return nullptr;
            auto* pane = new FakePane;
            activityPane = pane;
            return pane;
        };
        return std::make_unique<MainWindow>(&host, factory, host.defaultsFile());
    }

    void press(QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
    }

    FakePane* activityPane = nullptr;
};

TEST_F(MainWindowTest, WithoutTheBrowserRoleOnlyTheDashboardShowsTheGate) {
    MainTestHost host(false);
    Settings paused = MainTestHost::historyOn();
    paused.paused = true;
    host.setSettings(paused);
    auto window = make(host);
    window->show();

    ActivationGatePane* gate = window->activationGate();
    ASSERT_NE(gate, nullptr);
    window->select(MainSection::dashboard);
    EXPECT_EQ(window->installedView(), gate);
    EXPECT_EQ(window->current(), MainSection::dashboard);
    for (MainSection rowSection : allMainSections) {
        SidebarRow* row = window->row(rowSection);
        EXPECT_FALSE(row->isSelectedRow);
        EXPECT_EQ(row->isActivationDimmed, rowSection == MainSection::dashboard);
    }
    EXPECT_EQ(window->row(MainSection::dashboard)->titleColor(), Theme::inkMute);
    // The user's own sections stay reachable without the role: the history, the trusted sites,
    // the Cloud Checks and the settings show their panes, highlighted in the sidebar.
    for (MainSection section :
         {MainSection::activity, MainSection::trustedSites, MainSection::cloudCheck, MainSection::settings}) {
        window->select(section);
        EXPECT_NE(window->installedView(), gate) << int(section);
        EXPECT_NE(window->installedView(), nullptr) << int(section);
        EXPECT_TRUE(window->row(section)->isSelectedRow) << int(section);
        EXPECT_FALSE(window->row(section)->isActivationDimmed) << int(section);
        EXPECT_EQ(window->row(section)->titleColor(), Theme::accent) << int(section);
    }

    window->select(MainSection::about);
    EXPECT_NE(dynamic_cast<AboutPane*>(window->installedView()), nullptr);
    EXPECT_TRUE(window->row(MainSection::about)->isSelectedRow);
    EXPECT_EQ(window->row(MainSection::about)->titleColor(), Theme::accent);
    EXPECT_TRUE(window->row(MainSection::about)->titleIsSemibold());

    // The status card: "Not active yet", nothing else, even while paused.
    EXPECT_EQ(window->stateHeadline()->plainText(), "Not active yet");
    EXPECT_FALSE(window->stateLabel()->isVisibleTo(window->window()));
    EXPECT_FALSE(window->stateFixButton()->isVisibleTo(window->window()));
    EXPECT_EQ(window->stateDot()->color(), Theme::verdictHeld);
    EXPECT_FALSE(window->footerFix().has_value());

    // The flow names the kinds of apps links come from on this system.
    QStringList shown;
    for (AttributedLabel* label : gate->findChildren<AttributedLabel*>()) shown << label->plainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("In email, chat, Slack \u2014 anywhere.")));
    EXPECT_TRUE(shown.filter(QStringLiteral("Mail, Messages")).isEmpty());

    // The gate's button opens the guide; its link starts the uninstaller.
    gate->primaryButton()->click();
    EXPECT_EQ(host.guides, 1);
    EXPECT_EQ(gate->primaryButton()->text(), "Switch Glintwatch on");
    EXPECT_TRUE(gate->primaryButton()->isEnabled());
    gate->uninstallLink()->click();
    EXPECT_EQ(host.uninstalls, 1);

    // Find answers false while the gate is shown.
    window->select(MainSection::dashboard);
    EXPECT_FALSE(window->focusSearch());
}

// Another browser took the role after Glintwatch had it: the gate words that as lost, and the
// sections that hold the user's own data open as they did.
TEST_F(MainWindowTest, ALostRoleIsWordedAsLostAndTheUsersSectionsStayReachable) {
    MainTestHost host(false);
    auto window = make(host, true);
    window->show();
    window->select(MainSection::dashboard);
    ActivationGatePane* gate = window->activationGate();
    ASSERT_NE(gate, nullptr);
    EXPECT_FALSE(gate->showsLostRole());
    EXPECT_EQ(gate->titleLabel()->plainText(), QStringLiteral("Glintwatch isn\u2019t switched on yet"));

    host.roleLost = true;
    window->select(MainSection::dashboard);
    EXPECT_TRUE(gate->showsLostRole());
    EXPECT_EQ(gate->titleLabel()->plainText(), QStringLiteral("Glintwatch is no longer your default browser"));
    EXPECT_EQ(gate->statusLabel()->plainText(),
              QStringLiteral("No longer active \u2014 another app is your default browser now."));
    test::settle();  // the explanation it replaced is gone
    QStringList shown;
    for (AttributedLabel* label : gate->findChildren<AttributedLabel*>()) shown << label->plainText();
    EXPECT_TRUE(shown.filter(QStringLiteral("switched on yet")).isEmpty());

    window->row(MainSection::activity)->activate();
    ASSERT_NE(activityPane, nullptr);
    EXPECT_EQ(window->installedView(), activityPane);
    EXPECT_EQ(window->current(), MainSection::activity);
}

// The status card beside the gate says the same: the role was lost, it is not still to come.
TEST_F(MainWindowTest, ALostRoleIsWordedAsLostOnTheStatusCardToo) {
    MainTestHost host(false);
    auto window = make(host, true);
    window->show();
    window->renderFooter();
    EXPECT_EQ(window->stateHeadline()->plainText(), "Not active yet");

    host.roleLost = true;
    window->renderFooter();
    window->select(MainSection::activity);
    EXPECT_EQ(window->stateHeadline()->plainText(), "No longer active");
    EXPECT_EQ(window->stateDot()->color(), Theme::verdictHeld);
    EXPECT_FALSE(window->stateLabel()->isVisibleTo(window->window()));
    EXPECT_FALSE(window->stateFixButton()->isVisibleTo(window->window()));
    EXPECT_FALSE(window->footerFix().has_value());

    // Taking the role back ends both wordings.
    host.roleLost = false;
    host.isDefault = true;
    window->renderFooter();
    EXPECT_EQ(window->stateHeadline()->plainText().toStdString(), headline(AppState::checking));
}

// Glintwatch being uninstalled hands the role back itself: behind the uninstaller's last alert the
// gate and the status card say so, never that another app took the role or that it can be switched
// on; a removal that stops short goes back to the wording it had.
TEST_F(MainWindowTest, AnUninstallIsNotWordedAsALostRole) {
    MainTestHost host(false);
    host.roleLost = true;
    auto window = make(host, true);
    window->show();
    window->select(MainSection::dashboard);
    ActivationGatePane* gate = window->activationGate();
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(gate->showsLostRole());

    host.removing = true;
    window->renderFooter();
    window->select(MainSection::dashboard);
    EXPECT_TRUE(gate->showsUninstalling());
    EXPECT_FALSE(gate->showsLostRole());
    EXPECT_EQ(gate->titleLabel()->plainText(), QStringLiteral("Glintwatch is being uninstalled"));
    EXPECT_EQ(gate->statusLabel()->plainText(),
              QStringLiteral("Uninstalling \u2014 web links go straight to your browser again."));
    EXPECT_FALSE(gate->primaryButton()->isVisibleTo(window->window())) << "nothing to switch on";
    EXPECT_FALSE(gate->uninstallLink()->isVisibleTo(window->window()));
    EXPECT_EQ(window->stateHeadline()->plainText(), "Uninstalling");
    test::settle();
    QStringList shown;
    for (AttributedLabel* label : gate->findChildren<AttributedLabel*>()) shown << label->plainText();
    EXPECT_TRUE(shown.filter(QStringLiteral("Another app took over")).isEmpty()) << shown.join('\n').toStdString();

    host.removing = false;
    window->renderFooter();
    window->select(MainSection::dashboard);
    EXPECT_TRUE(gate->showsLostRole());
    EXPECT_TRUE(gate->primaryButton()->isVisibleTo(window->window()));
    EXPECT_EQ(window->stateHeadline()->plainText(), "No longer active");
}

TEST_F(MainWindowTest, GainingTheRoleReplacesTheGateByTheSectionsPane) {
    MainTestHost host(false);
    auto window = make(host, true, MainSection::cloudCheck);
    window->show();
    window->select(MainSection::dashboard);
    ASSERT_EQ(window->installedView(), window->activationGate());
    EXPECT_EQ(window->cachedPane(MainSection::dashboard), nullptr);

    host.isDefault = true;
    window->renderFooter();
    window->select(window->current());
    EXPECT_NE(dynamic_cast<DashboardPane*>(window->installedView()), nullptr);
    EXPECT_TRUE(window->row(MainSection::dashboard)->isSelectedRow);
    EXPECT_FALSE(window->row(MainSection::dashboard)->isActivationDimmed);
    EXPECT_EQ(window->stateHeadline()->plainText().toStdString(), headline(AppState::checking));
    EXPECT_EQ(window->stateDot()->color(), Theme::verdictQuiet);
    EXPECT_FALSE(window->focusSearch()) << "the dashboard has no search field";
}

// Find reaches the pane of a section the gate does not cover, with or without the role; a hidden
// window answers false without asking it.
TEST_F(MainWindowTest, FindReachesTheShownPane) {
    MainTestHost host(false);
    auto window = make(host, true, MainSection::cloudCheck);
    window->show();
    window->select(MainSection::cloudCheck);
    ASSERT_NE(activityPane, nullptr);
    EXPECT_EQ(window->installedView(), activityPane);
    EXPECT_EQ(activityPane->host(), &host);
    EXPECT_TRUE(window->focusSearch());
    EXPECT_EQ(activityPane->searches, 1);
    host.isDefault = true;
    window->select(window->current());
    EXPECT_TRUE(window->focusSearch());
    EXPECT_EQ(activityPane->searches, 2);
    window->window()->hide();
    EXPECT_FALSE(window->focusSearch());
    EXPECT_EQ(activityPane->searches, 2);
}

TEST_F(MainWindowTest, TheFirstGreetingWaitsUntilTheDashboardIsReallyShown) {
    // The window opened during setup shows the gate: the dashboard is not made and its first
    // greeting is kept for the visit after the role is gained.
    MainTestHost host(false);
    auto window = make(host);
    window->show();
    window->select(MainSection::dashboard);
    EXPECT_EQ(window->cachedPane(MainSection::dashboard), nullptr);
    EXPECT_FALSE(UserDefaults(host.defaultsFile()).boolValue(UserDefaults::dashboardVisitedKey));

    host.isDefault = true;
    window->renderFooter();
    window->select(window->current());
    auto* dashboard = dynamic_cast<DashboardPane*>(window->installedView());
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(dashboard->isFirstVisit());
    EXPECT_TRUE(UserDefaults(host.defaultsFile()).boolValue(UserDefaults::dashboardVisitedKey));
    // Later launches welcome back.
    auto later = make(host);
    later->show();
    auto* again = dynamic_cast<DashboardPane*>(later->installedView());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isFirstVisit());
}

TEST_F(MainWindowTest, AWindowOpenedAtAnotherSectionMakesNoDashboardUntilItIsChosen) {
    // Opened at Activity (as the panel's history row does): only that section is made, and the
    // dashboard's first greeting waits for the user's first visit to it.
    MainTestHost host(true);
    auto window = make(host, true);
    window->select(MainSection::activity);
    window->show();
    EXPECT_EQ(window->installedView(), activityPane);
    EXPECT_EQ(window->cachedPane(MainSection::dashboard), nullptr);
    EXPECT_FALSE(UserDefaults(host.defaultsFile()).boolValue(UserDefaults::dashboardVisitedKey));

    window->select(MainSection::dashboard);
    auto* dashboard = dynamic_cast<DashboardPane*>(window->installedView());
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(dashboard->isFirstVisit());
}

TEST_F(MainWindowTest, OpeningAtASectionRendersItsPaneOnceAndEveryLaterShowingAgain) {
    MainTestHost host(true);
    auto window = make(host, true);
    window->open(MainSection::activity);
    ASSERT_EQ(window->installedView(), activityPane);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->current(), MainSection::activity);
    EXPECT_EQ(activityPane->refreshes, 1);
    // Shown again after being hidden, the section is rendered anew; so it is when opened again.
    window->window()->hide();
    window->show();
    EXPECT_EQ(activityPane->refreshes, 2);
    window->open(MainSection::activity);
    EXPECT_EQ(activityPane->refreshes, 3);
}

// A section the pane factory answers nothing for shows an empty page, where Find does nothing.
TEST_F(MainWindowTest, SectionsWithoutAPaneShowAnEmptyPageAndPanesAreKept) {
    MainTestHost host(true);
    auto window = make(host);
    window->show();
    for (MainSection section : {MainSection::trustedSites, MainSection::cloudCheck, MainSection::settings}) {
        window->select(section);
        QWidget* page = window->installedView();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dynamic_cast<MainSectionPane*>(page), nullptr);
        EXPECT_TRUE(page->children().isEmpty());
        EXPECT_FALSE(window->focusSearch());
    }
    window->select(MainSection::dashboard);
    QWidget* dashboard = window->installedView();
    EXPECT_NE(dynamic_cast<DashboardPane*>(dashboard), nullptr);
    window->select(MainSection::about);
    window->select(MainSection::dashboard);
    EXPECT_EQ(window->installedView(), dashboard);
    EXPECT_FALSE(window->focusSearch());  // the dashboard has no search field
}

TEST_F(MainWindowTest, TheStatusCardOffersResumeWhilePaused) {
    MainTestHost host(true);
    Settings paused = MainTestHost::historyOn();
    paused.paused = true;
    host.setSettings(paused);
    auto window = make(host);
    window->show();
    EXPECT_EQ(window->stateHeadline()->plainText().toStdString(), headline(AppState::paused));
    EXPECT_EQ(window->stateLabel()->plainText().toStdString(), panelMessage(AppState::paused));
    EXPECT_EQ(window->stateDot()->color(), Theme::verdictHeld);
    ASSERT_TRUE(window->stateFixButton()->isVisibleTo(window->window()));
    EXPECT_EQ(window->stateFixButton()->text().toStdString(), callToAction(AppStateFix::resume));
    window->stateFixButton()->click();
    ASSERT_EQ(host.fixes.size(), 1u);
    EXPECT_EQ(host.fixes[0], AppStateFix::resume);
}

TEST_F(MainWindowTest, SidebarKeysMoveThroughTheSectionsAndStopAtBothEnds) {
    MainTestHost host(true);
    auto window = make(host);
    window->show();
    QApplication::setActiveWindow(window->window());

    press(window->row(MainSection::dashboard), Qt::Key_Up);
    EXPECT_EQ(window->current(), MainSection::dashboard);
    press(window->row(MainSection::dashboard), Qt::Key_Down);
    EXPECT_EQ(window->current(), MainSection::activity);
    EXPECT_TRUE(window->row(MainSection::activity)->isSelectedRow);
    EXPECT_FALSE(window->row(MainSection::dashboard)->isSelectedRow);
    press(window->row(MainSection::activity), Qt::Key_Right);
    EXPECT_EQ(window->current(), MainSection::trustedSites);
    press(window->row(MainSection::trustedSites), Qt::Key_Left);
    EXPECT_EQ(window->current(), MainSection::activity);

    window->select(MainSection::about);
    press(window->row(MainSection::about), Qt::Key_Down);
    EXPECT_EQ(window->current(), MainSection::about);

    // Return and Space activate a row.
    press(window->row(MainSection::settings), Qt::Key_Return);
    EXPECT_EQ(window->current(), MainSection::settings);
    press(window->row(MainSection::dashboard), Qt::Key_Space);
    EXPECT_EQ(window->current(), MainSection::dashboard);
}

TEST_F(MainWindowTest, FirstOpenHasTheContentSizeAndKeepsSidebarAndMinimum) {
    MainTestHost host(true);
    auto window = make(host);
    EXPECT_FALSE(window->hasShown());
    window->show();
    test::settle();
    EXPECT_TRUE(window->hasShown());
    EXPECT_EQ(window->window()->centralWidget()->size(), MainWindow::contentSize);
    EXPECT_EQ(window->sidebar()->width(), 210);
    EXPECT_EQ(window->window()->windowTitle(), "Glintwatch");

    window->window()->resize(300, 200);
    test::settle();
    EXPECT_GE(window->window()->centralWidget()->width(), 720);
    EXPECT_GE(window->window()->centralWidget()->height(), 480);
    EXPECT_EQ(window->sidebar()->width(), 210);
    EXPECT_EQ(window->contentContainer()->width(), window->window()->centralWidget()->width() - 210);
}

TEST_F(MainWindowTest, TheGateIsNarrowBelow880AndRebuildsOnlyWhenCrossing) {
    MainTestHost host(false);
    ActivationGatePane gate;
    gate.setHost(&host);
    gate.resize(879, 700);
    gate.show();
    test::settle();
    EXPECT_FALSE(gate.isWideLayout());
    EXPECT_EQ(gate.flowCard()->width(), 420);
    ASSERT_NE(gate.infoCardRow(), nullptr);
    EXPECT_NE(qobject_cast<QVBoxLayout*>(gate.infoCardRow()->layout()), nullptr);
    const int builds = gate.explainerBuilds();

    gate.resize(880, 700);
    test::settle();
    EXPECT_TRUE(gate.isWideLayout());
    EXPECT_EQ(gate.explainerBuilds(), builds + 1);
    EXPECT_EQ(gate.flowCard()->width(), 760);
    EXPECT_NE(qobject_cast<QHBoxLayout*>(gate.infoCardRow()->layout()), nullptr);
    for (CardSurface* card : gate.infoCardRow()->findChildren<CardSurface*>()) EXPECT_EQ(card->width(), 376);

    gate.resize(1100, 700);
    test::settle();
    EXPECT_EQ(gate.explainerBuilds(), builds + 1);
    gate.resize(700, 700);
    test::settle();
    EXPECT_FALSE(gate.isWideLayout());
    EXPECT_EQ(gate.explainerBuilds(), builds + 2);

    // Active: the button is done and the status says so.
    host.isDefault = true;
    gate.refresh();
    EXPECT_FALSE(gate.primaryButton()->isEnabled());
    EXPECT_EQ(gate.primaryButton()->text(), "You\u2019re all set");
    EXPECT_EQ(gate.statusLabel()->plainText(), "Active \u2014 Glintwatch is your default browser.");
    EXPECT_EQ(gate.statusDot()->color(), Theme::verdictQuiet);

    // The arrows point in the reading direction.
    ConnectorView arrow;
    EXPECT_GT(arrow.tipX(), arrow.width() / 2.0);
    arrow.setLayoutDirection(Qt::RightToLeft);
    EXPECT_LT(arrow.tipX(), arrow.width() / 2.0);
}

TEST_F(MainWindowTest, TheDashboardReachesActivityAndAboutReachesTheRequestsSheetInAnyState) {
    MainTestHost host(false);
    FakeActivityPane* activity = nullptr;
    FakeSettingsPane* settings = nullptr;
    MainWindow window(
        &host,
        [&](MainSection section) -> QWidget* {
            if (section == MainSection::activity) return activity = new FakeActivityPane;
            if (section == MainSection::settings) return settings = new FakeSettingsPane;
            return nullptr;
        },
        host.defaultsFile());
    // The dashboard was shown while Glintwatch held the role; the role is gone since.
    host.isDefault = true;
    window.show();
    auto* dashboard = dynamic_cast<DashboardPane*>(window.cachedPane(MainSection::dashboard));
    ASSERT_NE(dashboard, nullptr);
    host.isDefault = false;
    const QUuid id = QUuid::createUuid();
    dashboard->onSelectActivity(id);
    EXPECT_EQ(window.current(), MainSection::activity);
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(window.installedView(), static_cast<QWidget*>(activity));  // the history is reachable without the role
    EXPECT_EQ(activity->entries, std::vector<QUuid>{id});
    dashboard->onFilterActivity(ActivityFilterRequest::held);
    EXPECT_EQ(activity->filters, std::vector<ActivityFilterRequest>{ActivityFilterRequest::held});

    window.select(MainSection::about);
    auto* about = dynamic_cast<AboutPane*>(window.installedView());
    ASSERT_NE(about, nullptr);
    about->openWhatSends();
    EXPECT_EQ(window.current(), MainSection::settings);
    // Not the default browser, and still the requests sheet, never the gate.
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(window.installedView(), static_cast<QWidget*>(settings));
    EXPECT_EQ(settings->tabs, QStringList{"general"});
    EXPECT_EQ(settings->sheets, 1);
    host.isDefault = true;
    window.select(MainSection::about);
    about->openWhatSends();
    EXPECT_EQ(settings->sheets, 2);
}

TEST_F(MainWindowTest, ReaderFocusMovesToTheTitleOnlyWhenTheViewChanges) {
    MainWindowAccessibility::setFocusSink([](QWidget* view, QWidget* heading) { focusMoves().emplace_back(view, heading); });
    focusMoves().clear();
    MainTestHost host(false);
    auto window = make(host);
    window->show();
    test::settle();
    focusMoves().clear();
    window->select(MainSection::about);
    test::settle();
    ASSERT_EQ(focusMoves().size(), 1u);
    EXPECT_EQ(focusMoves()[0].first, window->installedView());
    auto* heading = qobject_cast<AttributedLabel*>(focusMoves()[0].second);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->plainText(), "Glintwatch");
    window->select(MainSection::about);  // the same section and view
    test::settle();
    EXPECT_EQ(focusMoves().size(), 1u);
    window->select(MainSection::dashboard);  // the gate, with its own title
    test::settle();
    ASSERT_EQ(focusMoves().size(), 2u);
    heading = qobject_cast<AttributedLabel*>(focusMoves()[1].second);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->plainText(), "Glintwatch isn\u2019t switched on yet");
    MainWindowAccessibility::setFocusSink({});
}

TEST(MainWindowFrame, ParsingRefusesAnythingButFourNumbers) {
    EXPECT_EQ(MainWindow::parseFrame("10,20,1180,800"), QRect(10, 20, 1180, 800));
    EXPECT_EQ(MainWindow::parseFrame(" -5 , 7 ,800,600"), QRect(-5, 7, 800, 600));
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "10,20,0,600", "10,20,-5,600", "1,2,999999,3"})
        EXPECT_FALSE(MainWindow::parseFrame(bad).has_value()) << bad;
}

TEST(MainWindowFrame, ASavedFrameIsClampedOntoAScreenAndUpToTheMinimum) {
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QSize minimum(720, 480);
    struct Case {
        QRect saved;
        QRect expected;
    };
    const Case cases[] = {
        // On screen: unchanged.
        {QRect(100, 100, 1180, 800), QRect(100, 100, 1180, 800)},
        // On the second screen: unchanged.
        {QRect(2000, 50, 900, 700), QRect(2000, 50, 900, 700)},
        // Below the minimum: grown to it in place.
        {QRect(100, 100, 300, 200), QRect(100, 100, 720, 480)},
        // Hanging off the right edge of the second screen: pulled inside.
        {QRect(2900, 100, 900, 700), QRect(2300, 100, 900, 700)},
        // Larger than the screen: capped to it.
        {QRect(0, 0, 4000, 3000), QRect(0, 0, 1920, 1080)},
    };
    for (const Case& item : cases) EXPECT_EQ(MainWindow::usableFrame(item.saved, minimum, screens), item.expected);
    // Off every screen: centred on the first.
    const QRect lost = MainWindow::usableFrame(QRect(9000, 9000, 1000, 700), minimum, screens);
    EXPECT_EQ(lost.size(), QSize(1000, 700));
    EXPECT_EQ(lost.center(), screens[0].center());
    // No screens known: the frame as saved, at least the minimum.
    EXPECT_EQ(MainWindow::usableFrame(QRect(5, 5, 100, 100), minimum, {}), QRect(5, 5, 720, 480));
}

TEST_F(MainWindowTest, TheFrameIsSavedAndRestoredWithoutCentringAgain) {
    MainTestHost host(true);
    {
        UserDefaults defaults(host.defaultsFile());
        defaults.setBytes(UserDefaults::mainWindowKey, "9000,9000,300,200");
        defaults.sync();
    }
    auto window = make(host);
    EXPECT_TRUE(window->hasShown());  // a saved frame counts as placed
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(QRect(window->window()->pos(), window->window()->size())));
    EXPECT_GE(window->window()->width(), 720);

    window->show();
    window->window()->move(40, 30);
    window->window()->resize(900, 600);
    test::settle();
    window->window()->hide();  // closing saves at once
    UserDefaults defaults(host.defaultsFile());
    const std::optional<std::string> saved = defaults.bytesValue(UserDefaults::mainWindowKey);
    ASSERT_TRUE(saved.has_value());
    const std::optional<QRect> frame = MainWindow::parseFrame(*saved);
    ASSERT_TRUE(frame.has_value()) << *saved;
    EXPECT_EQ(frame->size(), QSize(900, 600));
}

}  // namespace
}  // namespace gw
