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
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/StartFailure.h"
#include "app/shell/WidgetWindows.h"
#include "platform/AppPaths.h"
#include "ui/kit/AlertDialog.h"
#include "stores/Settings.h"
#include "tests/support/PrivateDesktop.h"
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
    // The offscreen desktop has no tray: the start without a link shows the main window, the way in.
    auto* first = dynamic_cast<MainWindow*>(controller->mainWindow());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->current(), MainSection::dashboard);
    first->window()->close();
    spin();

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

// The shell's style keeps the application's look (the palette is the same with it) and gives the
// menu bar's extension button, shown when the menus do not fit, chevrons drawn in the button's
// text colour.
TEST(MainWindowEndToEnd, TheMenuBarsExtensionButtonHasChevronsDrawnInCode) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    endtoend::usePrivateDesktop(root);
    endtoend::WidgetsApplication application("main-window-end-to-end");
    const QPalette before = QApplication::palette();

    AppEnvironment environment = AppEnvironment::live({});
    environment.startThreatDataUpdater = {};
    useWidgetWindows(environment);
    EXPECT_EQ(QApplication::palette(), before);
    auto controller = std::make_unique<AppController>(std::move(environment));
    Settings done = controller->settingsOverlay().local();
    done.onboardingCompleted = true;
    ASSERT_TRUE(controller->publishLocalSettings(done));
    controller->applicationDidFinishLaunching();
    spin();
    controller->openMain(MainSection::dashboard);
    spin();
    auto* main = dynamic_cast<MainWindow*>(controller->mainWindow());
    ASSERT_NE(main, nullptr);
    QMenuBar* bar = main->window()->menuBar();
    auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(extension, nullptr);
    ASSERT_FALSE(extension->icon().isNull());
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        const QImage drawn = extension->icon().pixmap(size).toImage();
        const QColor text = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
        int inked = 0, darkest = 255;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (pixel.alpha() < 128) continue;
                ++inked;
                darkest = std::min(darkest, std::abs(pixel.lightness() - text.lightness()));
            }
        }
        EXPECT_GT(inked, size.width() / 2) << size.width();
        EXPECT_LE(darkest, 8) << "in the button's text colour";
        // Two chevrons side by side: ink on the left half and on the right half of the middle row.
        const int middle = drawn.height() / 2;
        int left = 0, right = 0;
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixelColor(x, middle).alpha() < 128) continue;
            (x < drawn.width() / 2 ? left : right) += 1;
        }
        EXPECT_GT(left, 0);
        EXPECT_GT(right, 0);
    }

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

// The start failure is the kit's alert with the texts of the failure, shown under the desktop
// entry's identity in the desktop's appearance, and the program goes on once it is answered.
TEST(MainWindowEndToEnd, TheStartFailureIsTheKitsAlert) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    endtoend::usePrivateDesktop(folder.path().toStdString());
    endtoend::WidgetsApplication application("main-window-end-to-end");

    const std::string failure = "cannot use the runtime folder: it belongs to another user";
    const Alert alert = StartFailure::alert(failure, 2);
    EXPECT_EQ(alert.style, Alert::Style::critical);
    EXPECT_EQ(alert.message, QString::fromUtf8("Glintwatch can\u2019t start"));
    EXPECT_TRUE(alert.informativeText.startsWith(QString::fromStdString("Glintwatch " + failure + ". It needs a private folder")))
        << alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains(QString::fromStdString(AppPaths::runtimeFallback().string())));
    EXPECT_TRUE(alert.informativeText.endsWith(QStringLiteral("2 links were not opened")));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(alert.returnButton, 0);
    EXPECT_EQ(alert.escapeButton, 0);
    EXPECT_EQ(StartFailure::alert("cannot lock: busy", 0).informativeText, QStringLiteral("Glintwatch cannot lock: busy."));

    // Shown: the kit's alert, never a stock message box; Escape answers it and show() returns.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<AlertDialog*>(window);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            seen = true;
            EXPECT_EQ(dialog->buttons().size(), 1u);
            EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1(build::appID));
            EXPECT_FALSE(dialog->windowIcon().isNull());
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            EXPECT_EQ(qobject_cast<QMessageBox*>(window), nullptr);
        }
    });
    StartFailure::show(failure, 1);
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace gw

#else

TEST(MainWindowEndToEnd, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the Qt Widgets targets"; }

#endif
