// The main menu: its table with and without a usable Flight Check configuration, the actions the
// windowed application builds from it, and the controller's menu commands.
#include "app/controller/MainMenu.h"
#include "app/windows/OnboardingWindowInterface.h"

#include <gtest/gtest.h>

#include "app/windows/MainWindowInterface.h"
#include "stores/Product.h"
#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/FlightCheckTestSetup.h"

#ifdef GW_MENU_WIDGETS
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QWidget>

#include "app/shell/MainMenuActions.h"
#endif

namespace gw::testing {
namespace {

#ifdef GW_MENU_WIDGETS
// The actions need a widget application; it is made before any test runs.
struct WidgetApplication : ::testing::Environment {
    void SetUp() override {
        // Static because QApplication keeps referring to argc and argv for as long as it lives,
        // long after SetUp() returns.
        static int argc = 1;
        static char name[] = "app-menu-tests";
        // By C convention the list ends in a null pointer that argc does not count: one name, argc
        // of 1.
        static char* argv[] = {name, nullptr};
        // Headless, also when run on its own.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt allows one application object per process, so one that already exists is used as it
        // is.
        if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
    }
};
// The variable exists only to make the registration run during static initialization, before the
// tests start. GoogleTest takes ownership of the environment.
[[maybe_unused]] const auto* const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);
#endif

// One row of the expected table: menu, title, shortcut, command, whether the controller carries it out.
struct Row {
    std::string menu;
    std::string title;  // "-" for a separator
    std::string shortcut;
    // Empty for separators, and also for rows read back from widget actions, which do not show
    // their command.
    std::optional<MenuCommand> command;
    // Set only for the View items that open a section of the main window.
    std::optional<MainSection> section;
};

// The table is written out by hand and not taken from MainMenu::build, so a change to the menu has
// to be made here as well. The order of the rows is part of what is checked.
std::vector<Row> expectedTable(bool flightCheckUsable) {
    using C = MenuCommand;
    std::vector<Row> rows = {
        {"Glintwatch", "About Glintwatch", "", C::showAbout, {}},
        {"Glintwatch", "-", "", {}, {}},
        {"Glintwatch", "Settings\u2026", "Ctrl+,", C::showSettings, {}},
        {"Glintwatch", "Check for Updates\u2026", "", C::checkForUpdates, {}},
        {"Glintwatch", "-", "", {}, {}},
        {"Glintwatch", "Quit Glintwatch", "Ctrl+Q", C::quit, {}},
        {"File", "Check a Link\u2026", "Ctrl+L", C::checkALink, {}},
    };
    // Added before the remaining menus so that both items directly follow "Check a Link…" in File.
    if (flightCheckUsable) {
        rows.push_back({"File", "Flight Check a Link\u2026", "", C::flightCheckALink, {}});
        rows.push_back({"File", "Show Flight Check", "", C::showFlightCheck, {}});  // shown while a check is kept
    }
    const std::vector<Row> rest = {
        {"Edit", "Undo", "Ctrl+Z", C::undo, {}},
        {"Edit", "Redo", "Ctrl+Shift+Z", C::redo, {}},
        {"Edit", "-", "", {}, {}},
        {"Edit", "Cut", "Ctrl+X", C::cut, {}},
        {"Edit", "Copy", "Ctrl+C", C::copy, {}},
        {"Edit", "Paste", "Ctrl+V", C::paste, {}},
        {"Edit", "Select All", "Ctrl+A", C::selectAll, {}},
        {"Edit", "-", "", {}, {}},
        {"Edit", "Find", "Ctrl+F", C::find, {}},
        {"View", "Dashboard", "Ctrl+1", C::selectSection, MainSection::dashboard},
        {"View", "Activity", "Ctrl+2", C::selectSection, MainSection::activity},
        {"View", "Trusted Sites", "Ctrl+3", C::selectSection, MainSection::trustedSites},
        {"View", "Cloud Check", "Ctrl+4", C::selectSection, MainSection::cloudCheck},
        {"View", "Settings", "Ctrl+5", C::selectSection, MainSection::settings},
        {"View", "About", "Ctrl+6", C::selectSection, MainSection::about},
        {"View", "-", "", {}, {}},
        {"View", "Enter Full Screen", "F11", C::toggleFullScreen, {}},
        {"Window", "Minimize", "Ctrl+M", C::minimize, {}},
        {"Window", "Maximize", "", C::maximize, {}},
        {"Window", "-", "", {}, {}},
        {"Window", "Close", "Ctrl+W", C::close, {}},
        {"Help", "Glintwatch Help", "Ctrl+?", C::openHelp, {}},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

// Flattens the menus into rows, each carrying its menu's title, so one comparison covers the order
// of the menus and of their items. A menu without items leaves no row and would go unnoticed here.
std::vector<Row> tableOf(const MainMenu& menu) {
    std::vector<Row> rows;
    for (const MainMenuGroup& group : menu.menus) {
        for (const MainMenuItem& item : group.items) {
            if (item.separator) {
                // Written in the fixed form of the expected table; whatever else a separator item
                // holds is not compared.
                rows.push_back({group.title, "-", "", {}, {}});
            } else {
                rows.push_back({group.title, item.title, item.shortcut, item.command, item.section});
            }
        }
    }
    return rows;
}

void expectTable(const std::vector<Row>& actual, const std::vector<Row>& expected) {
    // The loop indexes both lists by the expected size, so unequal lengths must end the helper
    // here. This leaves only the helper; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Adds the menu and title to each failure, since the comparisons below would otherwise not
        // say which row differs.
        SCOPED_TRACE(expected[i].menu + " / " + expected[i].title);
        EXPECT_EQ(actual[i].menu, expected[i].menu);
        EXPECT_EQ(actual[i].title, expected[i].title);
        EXPECT_EQ(actual[i].shortcut, expected[i].shortcut);
        EXPECT_EQ(actual[i].command, expected[i].command);
        EXPECT_EQ(actual[i].section, expected[i].section);
    }
}

TEST(MainMenuTable, WithAndWithoutAUsableFlightCheckConfiguration) {
    for (bool usable : {false, true}) {
        SCOPED_TRACE(usable ? "usable" : "not usable");
        const MainMenu menu = MainMenu::build(usable);
        expectTable(tableOf(menu), expectedTable(usable));
        std::vector<std::string> titles;
        // Compared apart from the rows, because an empty menu would not show up in them.
        for (const MainMenuGroup& group : menu.menus) titles.push_back(group.title);
        EXPECT_EQ(titles, (std::vector<std::string>{"Glintwatch", "File", "Edit", "View", "Window", "Help"}));
        // File holds "Check a Link…" alone, or that and the two Flight Check items.
        EXPECT_EQ(menu.menus[1].items.size(), usable ? 3u : 1u);
    }
    // The controller's own commands, and only those, go to the controller.
    for (MenuCommand command :
         {MenuCommand::showAbout, MenuCommand::showSettings, MenuCommand::checkForUpdates,
          MenuCommand::checkALink, MenuCommand::flightCheckALink, MenuCommand::find,
          MenuCommand::selectSection, MenuCommand::openHelp, MenuCommand::runSetupAgain,
          MenuCommand::copyDiagnostics, MenuCommand::showFlightCheck}) {
        EXPECT_TRUE(targetsController(command));
    }
    for (MenuCommand command : {MenuCommand::quit, MenuCommand::undo, MenuCommand::copy, MenuCommand::close,
                                MenuCommand::toggleFullScreen, MenuCommand::maximize}) {
        EXPECT_FALSE(targetsController(command));
    }
}

#ifdef GW_MENU_WIDGETS
TEST(MainMenuActionsTest, EveryItemIsAnEnabledActionWithItsShortcut) {
    for (bool usable : {false, true}) {
        SCOPED_TRACE(usable ? "usable" : "not usable");
        // Declared before the actions, whose callback refers to it, so it is destroyed after them.
        std::vector<MainMenuItem> performed;
        MainMenuActions actions(MainMenu::build(usable),
                                [&](const MainMenuItem& item) { performed.push_back(item); });
        std::vector<Row> rows;
        QAction* trustedSites = nullptr;
        QAction* copy = nullptr;
        for (const MainMenuActions::Menu& menu : actions.menus()) {
            for (QAction* action : menu.actions) {
                if (action->isSeparator()) {
                    rows.push_back({menu.title.toStdString(), "-", "", {}, {}});
                    continue;
                }
                // Every action starts enabled and visible, "Show Flight Check" included: hiding it
                // takes a later setCommandShown().
                EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
                EXPECT_TRUE(action->isVisible());
                rows.push_back({menu.title.toStdString(),
                                action->text().toStdString(),
                                action->shortcut().toString(QKeySequence::PortableText).toStdString(),
                                {},
                                {}});
                if (action->text() == "Trusted Sites") trustedSites = action;
                if (action->text() == "Copy") copy = action;
            }
        }
        std::vector<Row> expected = expectedTable(usable);
        // An action does not reveal its command or section, so both are cleared on the expected
        // side. That the right item is passed on is tested below by triggering two actions.
        for (Row& row : expected) {
            row.command.reset();
            row.section.reset();
        }
        expectTable(rows, expected);
        // The table has 29 rows without Flight Check, 6 of them separators, which leaves 23
        // commands; the two Flight Check items make it 25.
        EXPECT_EQ(actions.commandActions().size(), usable ? 25u : 23u);

        ASSERT_NE(trustedSites, nullptr);
        trustedSites->trigger();
        ASSERT_EQ(performed.size(), 1u);
        EXPECT_EQ(performed[0].command, MenuCommand::selectSection);
        // The whole menu item reaches the callback, not just its command; without the section the
        // six View items could not be told apart.
        EXPECT_EQ(performed[0].section, MainSection::trustedSites);
        ASSERT_NE(copy, nullptr);
        copy->trigger();  // a standard command: the focused widget's, never the controller's
        EXPECT_EQ(performed.size(), 1u);

        QMenuBar bar;
        actions.populate(&bar);
        // Filling the same bar again must not add the menus a second time, which would give
        // twelve.
        actions.populate(&bar);
        EXPECT_EQ(bar.actions().size(), 6) << "the six menus, once";
        QWidget window;
        actions.addShortcutsTo(&window);
        // Likewise repeated: each command action belongs to the window once, and separators are
        // not among them.
        actions.addShortcutsTo(&window);
        // Qt counts with a signed type and the vector with an unsigned one; the cast keeps the
        // comparison between equal types.
        EXPECT_EQ(window.actions().size(), static_cast<qsizetype>(actions.commandActions().size()));

        // "Show Flight Check" comes and goes with a kept check; nothing else moves.
        actions.setCommandShown(MenuCommand::showFlightCheck, false);
        int hidden = 0;
        for (QAction* action : actions.commandActions()) {
            if (!action->isVisible()) {
                ++hidden;
                EXPECT_EQ(action->text(), "Show Flight Check");
                EXPECT_FALSE(action->isEnabled());
            }
        }
        // Without a usable configuration the menu has no such item, so the request to hide it
        // matches nothing and every action stays visible.
        EXPECT_EQ(hidden, usable ? 1 : 0);
        actions.setCommandShown(MenuCommand::showFlightCheck, true);
        for (QAction* action : actions.commandActions()) EXPECT_TRUE(action->isVisible() && action->isEnabled());
    }
}
#endif

struct MenuShell final : ApplicationShell {
    std::vector<MainMenu> installed;
    // Empty until a menu is installed, so a test has to launch before it chooses an item.
    std::function<void(const MainMenuItem&)> perform;
    void setActivationPolicy(ActivationPolicy) override {}
    void activate() override {}
    bool hasVisibleTitledWindow() const override { return false; }
    void observeWindowClosing(std::function<void()>) override {}
    void applyAppearance(const std::string&) override {}
    void installMainMenu(const MainMenu& menu, std::function<void(const MainMenuItem&)> callback) override {
        installed.push_back(menu);
        perform = std::move(callback);
    }
    // Carries out the item with this title, as its action would.
    void choose(const std::string& title) {
        // Searches the latest menu and takes the first match, so titles must differ: "Settings…"
        // in the application menu and "Settings" under View are told apart by the ellipsis alone.
        for (const MainMenuGroup& group : installed.back().menus) {
            for (const MainMenuItem& item : group.items) {
                if (!item.separator && item.title == title) {
                    perform(item);
                    return;
                }
            }
        }
        // Records a failure but does not stop the test, which goes on as if nothing had been
        // chosen.
        ADD_FAILURE() << "no item " << title;
    }
};

struct RecordingMainWindow final : MainWindowInterface {
    std::vector<MainSection> selected;
    int shown = 0;
    int searches = 0;
    // Answered by current(); it follows the latest select() and starts on the dashboard.
    MainSection section = MainSection::dashboard;
    void show() override { ++shown; }
    void select(MainSection value) override {
        section = value;
        selected.push_back(value);
    }
    MainSection current() const override { return section; }
    void renderFooter() override {}
    bool focusSearch() override {
        ++searches;
        // Reports that the search field did not take the focus, which lets a test see that the
        // controller makes no fuss about it.
        return false;
    }
    // One show() is enough for good, as this window has no way to close.
    bool isVisible() const override { return shown > 0; }
    bool isMinimized() const override { return false; }
};

class MainMenuCommands : public AppControllerFixture {
protected:
    // Runs the base set-up first, then stores the customization that each later launch applies.
    // The factories reach the fixture through this, so they see its fields as they are when
    // called, not as they were here.
    void SetUp() override {
        AppControllerFixture::SetUp();
        customize_ = [this](AppEnvironment& environment) {
            environment.shell = shell_;
            // The Flight Check client is made once; its configuration decides the menu.
            environment.makeFlightCheckClient = [this](const std::optional<ServerEndpoint>& endpoint,
                                                       FlightCheckClient::Policy policy) {
                // Counts how often the controller asks for a client, so a test can prove that one
                // launch asks once.
                ++flightCheckAsked_;
                return std::make_unique<FlightCheckClient>(
                    flightCheckUsable_ ? test::usableFlightCheckConfiguration()
                                       : FlightCheckConfiguration::production(endpoint),
                    nullptr, nullptr, std::move(policy));
            };
            environment.windows.makeMainWindow = [this](MainWindowHost*) {
                auto window = std::make_unique<RecordingMainWindow>();
                // The controller owns the window; the pointer is good until that controller is
                // reset.
                mainWindow_ = window.get();
                ++mainWindowsMade_;
                return window;
            };
        };
    }

    std::shared_ptr<MenuShell> shell_ = std::make_shared<MenuShell>();
    bool flightCheckUsable_ = false;
    int flightCheckAsked_ = 0;
    RecordingMainWindow* mainWindow_ = nullptr;
    int mainWindowsMade_ = 0;
};

TEST_F(MainMenuCommands, TheMenuIsBuiltOnceFromTheConfigurationsAnswerAtLaunch) {
    for (bool usable : {false, true}) {
        flightCheckUsable_ = usable;
        flightCheckAsked_ = 0;
        shell_->installed.clear();
        AppController& controller = launchReady();
        ASSERT_EQ(shell_->installed.size(), 1u);
        expectTable(tableOf(shell_->installed[0]), expectedTable(usable));
        EXPECT_EQ(flightCheckAsked_, 1);
        // A second request to install must change nothing.
        controller.installMainMenu();
        // Turns the answer round after launch, so a menu built again from a new client would
        // differ from the one installed.
        flightCheckUsable_ = !usable;
        // Lets queued work run first, so that a late rebuild would be counted too.
        spin();
        EXPECT_EQ(shell_->installed.size(), 1u) << "never rebuilt";
        EXPECT_EQ(flightCheckAsked_, 1);
        controller_.reset();
    }
}

// Without a tray the panel's "Run Setup Again…" and "Copy Diagnostics" are nowhere else: the
// application menu carries them; with a tray it stays as it was.
TEST_F(MainMenuCommands, WithoutATraySetupAndDiagnosticsAreInTheApplicationMenu) {
    struct Onboarding final : OnboardingWindowInterface {
        void centreOnMenuBarScreen() override {}
        // The controller is expected to show the window through this call, so it is the one
        // counted.
        void bringToFront() override { ++shown; }
        void startWatching() override {}
        bool completed() const override { return false; }
        int shown = 0;
    };
    for (bool tray : {true, false}) {
        shell_->installed.clear();
        Onboarding* onboarding = nullptr;
        std::vector<std::string> copied;
        // A copy, because the lambda below replaces customize_ and still needs the fixture's
        // set-up. Calling customize_ from inside it would call itself without end.
        auto base = customize_;
        customize_ = [&, base](AppEnvironment& environment) {
            base(environment);
            environment.trayAvailable = [tray] { return tray; };
            // Holds a reference to this round's list, as the onboarding factory does to its
            // pointer; the controller must therefore be gone before the round ends.
            environment.copyToClipboard = [&](const std::string& text) { copied.push_back(text); };
            environment.windows.makeOnboardingWindow = [&](OnboardingWindowInterface::Callbacks) {
                auto made = std::make_unique<Onboarding>();
                onboarding = made.get();
                return made;
            };
        };
        launchReady();
        // Put back at once, so the next round wraps the plain set-up and not this one, whose
        // references end with the round.
        customize_ = base;
        ASSERT_EQ(shell_->installed.size(), 1u);
        std::vector<std::string> titles;
        for (const MainMenuItem& item : shell_->installed[0].menus[0].items) titles.push_back(item.title);
        const bool listed = std::find(titles.begin(), titles.end(), "Copy Diagnostics") != titles.end();
        // With a tray the two entries must be absent, not merely hidden, since the titles come
        // from the installed menu itself.
        EXPECT_EQ(listed, !tray);
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "Run Setup Again\u2026") != titles.end(), !tray);
        if (!tray) {
            EXPECT_EQ(titles.back(), "Quit Glintwatch") << "Quit stays last";
            shell_->choose("Copy Diagnostics");
            ASSERT_EQ(copied.size(), 1u);
            EXPECT_NE(copied[0].find("Glintwatch"), std::string::npos);
            shell_->choose("Run Setup Again\u2026");
            // The window is made only on this command, so the pointer is still null if the item
            // did nothing.
            ASSERT_NE(onboarding, nullptr);
            EXPECT_EQ(onboarding->shown, 1);
        }
        // Must come before onboarding and copied go out of scope, because the environment's
        // callbacks refer to them.
        controller_.reset();
    }
}

TEST_F(MainMenuCommands, ViewItemsOpenTheMainWindowOnTheirSection) {
    AppController& controller = launchReady();
    shell_->choose("Find");
    EXPECT_EQ(mainWindowsMade_, 0) << "Find without a main window does nothing";
    EXPECT_TRUE(alerts_->alerts.empty());

    shell_->choose("Trusted Sites");
    ASSERT_EQ(mainWindowsMade_, 1);
    // Opening the window and choosing its section are one step for the user: the new window gets
    // exactly one selection and is shown once.
    EXPECT_EQ(mainWindow_->selected, std::vector<MainSection>{MainSection::trustedSites});
    EXPECT_EQ(mainWindow_->shown, 1);
    // With the main window open the application counts as a regular one.
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);
    shell_->choose("About");
    shell_->choose("Settings\u2026");
    shell_->choose("About Glintwatch");
    EXPECT_EQ(mainWindowsMade_, 1);
    // Four choices in one window: "Settings…" and "About Glintwatch" in the application menu lead
    // to the same sections as their View counterparts, so About appears twice.
    EXPECT_EQ(mainWindow_->selected, (std::vector<MainSection>{MainSection::trustedSites, MainSection::about,
                                                               MainSection::settings, MainSection::about}));

    shell_->choose("Find");
    EXPECT_EQ(mainWindow_->searches, 1) << "asked; its answer is not used";
    EXPECT_TRUE(alerts_->alerts.empty());

    // A selection item without a section is ignored.
    MainMenuItem stray;
    // The section is left unset, so the controller has no place to go; the count stays at the four
    // selections made above.
    stray.command = MenuCommand::selectSection;
    shell_->perform(stray);
    EXPECT_EQ(mainWindow_->selected.size(), 4u);
}

TEST_F(MainMenuCommands, HelpOpensTheSupportPageInTheChosenBrowserOrSaysItCouldNot) {
    // Names a target browser, so the help page has to go to that one and not to a default.
    writeSettings({{"historyRetentionDays", 30},
                   {"onboardingCompleted", true},
                   {"targetBrowserBundleID", "firefox-esr"}});
    launchReady();
    shell_->choose("Glintwatch Help");
    // The page is opened from the event loop, not within the menu command, so the test waits for
    // the request.
    ASSERT_TRUE(spinUntil([&] { return browser_.opened.size() == 1; }));
    EXPECT_EQ(browser_.opened[0], Product::supportURL());
    EXPECT_EQ(browser_.targets[0], std::optional<std::string>("firefox-esr"));
    // One more turn of the loop, so that an alert arriving late would still be caught by the next
    // check.
    spin();
    EXPECT_TRUE(alerts_->alerts.empty());

    browser_.accepts = false;  // the chosen browser is not installed
    shell_->choose("Glintwatch Help");
    ASSERT_TRUE(spinUntil([&] { return !alerts_->alerts.empty(); }));
    // Index 1 is the second request: the browser that refuses is still the one asked for.
    EXPECT_EQ(browser_.targets[1], std::optional<std::string>("firefox-esr")) << "never another browser";
    EXPECT_EQ(alerts_->alerts[0]->content.message, "The link could not be opened");
}

TEST_F(MainMenuCommands, CheckForUpdatesWithoutAnUpdaterExplains) {
    launchReady();
    shell_->choose("Check for Updates\u2026");
    // Checked without running the event loop: the alert must be there when the menu command
    // returns.
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    // The apostrophe is the typographic one, so a message written with a plain one would not
    // match.
    EXPECT_EQ(alerts_->alerts[0]->content.message, "Updates aren\u2019t available for this copy");
}

}  // namespace
}  // namespace gw::testing
