// The main window, end to end: the real application controller with its live environment (a
// private XDG tree) and the windowed application's windows. The panel's gear and "Open
// Glintwatch" open the main window at Settings and the Dashboard; the window carries the main
// menu as its menu bar; a second start brings the main window back, or onboarding while setup is
// unfinished.
#include <gtest/gtest.h>

#ifdef GW_MAIN_WIDGETS


#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "BuildConfig.h"
#include "app/AppController.h"
#include "app/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "stores/Settings.h"
#include "tests/app/EndToEndDesktop.h"
#include "ui/main/ActivationGatePane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/menubar/PanelControls.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

void spin(int turns = 10) {
    for (int i = 0; i < turns; ++i) QApplication::processEvents();
}

QStringList menuTitles(QMenuBar* bar) {
    QStringList titles;
    for (QAction* action : bar->actions()) {
        titles << action->text();
        if (QMenu* menu = action->menu()) {
            for (QAction* item : menu->actions()) titles << item->text();
        }
    }
    return titles;
}

TEST(MainWindowEndToEnd, ThePanelAndASecondStartOpenTheMainWindow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    endtoend::usePrivateDesktop(root);
    endtoend::WidgetsApplication application("main-window-end-to-end");

    AppEnvironment environment = AppEnvironment::live({});
    environment.startThreatDataUpdater = {};  // no downloads from a test
    useWidgetWindows(environment);
    auto controller = std::make_unique<AppController>(std::move(environment));
    // Setup was finished at an earlier start.
    Settings done = controller->settingsOverlay().local();
    done.onboardingCompleted = true;
    ASSERT_TRUE(controller->publishLocalSettings(done));
    controller->applicationDidFinishLaunching();
    spin();
    ASSERT_EQ(controller->onboarding(), nullptr);
    ASSERT_EQ(controller->mainWindow(), nullptr);

    auto* panel = dynamic_cast<MenuBarPanel*>(controller->panel());
    ASSERT_NE(panel, nullptr);

    // The gear: Settings.
    panel->gear()->click();
    spin();
    auto* main = dynamic_cast<MainWindow*>(controller->mainWindow());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_EQ(main->current(), MainSection::settings);
    EXPECT_EQ(main->window()->centralWidget()->size(), MainWindow::contentSize);
    EXPECT_TRUE(controller->mainWindowShown());
    EXPECT_EQ(controller->activationPolicy(), ActivationPolicy::regular);
    // Not the default browser here, and Settings all the same: the gate stands in for none of the
    // user's own sections.
    EXPECT_NE(dynamic_cast<SettingsPane*>(main->installedView()), nullptr);

    // The main menu is the window's menu bar.
    const QStringList titles = menuTitles(main->window()->menuBar());
    EXPECT_TRUE(titles.contains(QString::fromUtf8("Check a Link\u2026"))) << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains("Dashboard"));

    // Closed, then "Open Glintwatch": the same window, at the Dashboard.
    main->window()->close();
    spin();
    EXPECT_FALSE(main->window()->isVisible());
    EXPECT_FALSE(controller->mainWindowShown());
    panel->openRow()->click();
    spin();
    EXPECT_EQ(controller->mainWindow(), main);
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_EQ(main->current(), MainSection::dashboard);

    // A second start brings the closed window back at its section, never the panel.
    main->select(MainSection::about);
    main->window()->close();
    spin();
    controller->reopen();
    spin();
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_EQ(main->current(), MainSection::about);
    EXPECT_FALSE(panel->panelView()->isVisible());

    // While setup is unfinished a second start shows onboarding instead.
    Settings unfinished = controller->settingsOverlay().local();
    unfinished.onboardingCompleted = false;
    ASSERT_TRUE(controller->publishLocalSettings(unfinished));
    main->window()->close();
    spin();
    controller->reopen();
    spin();
    EXPECT_NE(controller->onboarding(), nullptr);
    EXPECT_FALSE(main->window()->isVisible());

    controller->prepareToQuit();
    controller.reset();
}

// Docks group the windows with the menu entry and show its icon: the desktop file name (the
// Wayland app ID), the application name (the X11 window class) and the icon are the application
// ID the installed entry carries, which names that class as StartupWMClass.
TEST(MainWindowEndToEnd, WindowsCarryTheDesktopEntrysNameClassAndIcon) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    endtoend::usePrivateDesktop(root);
    endtoend::WidgetsApplication application("main-window-end-to-end");

    AppEnvironment environment = AppEnvironment::live({});
    environment.startThreatDataUpdater = {};
    useWidgetWindows(environment);
    const QString id = QString::fromLatin1(build::appID);
    EXPECT_EQ(id, QStringLiteral("app.glintwatch.Glintwatch"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), id);
    EXPECT_EQ(QCoreApplication::applicationName(), id);
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());

    auto controller = std::make_unique<AppController>(std::move(environment));
    Settings done = controller->settingsOverlay().local();
    done.onboardingCompleted = true;
    ASSERT_TRUE(controller->publishLocalSettings(done));
    controller->applicationDidFinishLaunching();
    controller->openMain(MainSection::about);
    spin();
    auto* main = dynamic_cast<MainWindow*>(controller->mainWindow());
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->window()->windowIcon().isNull());
    EXPECT_FALSE(main->window()->windowIcon().pixmap(48, 48).isNull());

    std::ifstream entry(fs::path(GW_SHARE_DIR) / (id.toStdString() + ".desktop.in"));
    ASSERT_TRUE(entry.good());
    std::set<std::string> lines;
    for (std::string line; std::getline(entry, line);) lines.insert(line);
    EXPECT_EQ(lines.count("StartupWMClass=" + id.toStdString()), 1u);
    EXPECT_EQ(lines.count("Icon=" + id.toStdString()), 1u);
    controller.reset();
}

}  // namespace
}  // namespace gw

#else

TEST(MainWindowEndToEnd, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the Qt Widgets targets"; }

#endif
