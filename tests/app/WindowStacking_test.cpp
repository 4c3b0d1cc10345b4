// The hold window among the application's other windows on a desktop with a real window manager
// (openbox, on a 1280 × 800 screen): this test process is the windowed application (controller,
// widget shell and windows, live environment over temporary XDG folders and a fake browser), and
// the real launcher started as a second process delivers clicked links and plain starts to it.
// The hold window keeps itself, and what it opens (the Flight Check window and its consent
// dialog, which come above it), above other applications' windows, never above our own: every
// window the user brings forward and every dialog of ours comes above it, above the window it
// belongs to. Our other windows are ordinary windows, under another application the user turns
// to (another X client, xmessage). A minimised hold window must come back when another link is
// held or Glintwatch is started again, since a desktop without a taskbar offers no other way back
// to it. At a first start, onboarding and the hold window are both whole, and onboarding opens
// centred whenever it opens alone. Stacking and the active window are read from the window
// manager (_NET_CLIENT_LIST_STACKING, _NET_ACTIVE_WINDOW), frames from the X server. Without Xvfb,
// openbox or trayer the tests say so and skip.
#include <gtest/gtest.h>

#ifdef GW_APP_WIDGETS

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <xcb/xcb.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "online/flightcheck/Client.h"
#include "stores/SingleInstance.h"
#include "stores/Updates.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/ScannerPeer.h"
#include "tests/support/SitePeer.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ManagedDesktop.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/PillButton.h"
#include "ui/main/MainWindow.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingWindow.h"
#include "ui/setup/ProblemReportWindow.h"
#include "ui/setup/Uninstaller.h"

// A rectangle in failure messages: where and how large.
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::waitUntil;

constexpr std::int64_t now = 1797242400;

// The window manager's stacking of its clients, bottom to top.
std::vector<xcb_window_t> stacking() {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!native) return {};
    xcb_connection_t* x = native->connection();
    static const char name[] = "_NET_CLIENT_LIST_STACKING";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof name - 1, name), nullptr);
    if (!atom) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        x, xcb_get_property(x, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::free(atom);
    std::vector<xcb_window_t> order;
    if (property && property->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(property));
        order.assign(ids, ids + xcb_get_property_value_length(property) / 4);
    }
    std::free(property);
    return order;
}

// Where the window stands in the stacking (higher is nearer the user); -1 when it is not listed.
int level(const QWidget* window) {
    if (!window || !window->testAttribute(Qt::WA_WState_Created)) return -1;
    const std::vector<xcb_window_t> order = stacking();
    const auto found = std::find(order.begin(), order.end(), static_cast<xcb_window_t>(window->winId()));
    return found == order.end() ? -1 : int(found - order.begin());
}

// Where the X window stands in the stacking; -1 when it is not listed.
int level(xcb_window_t id) {
    const std::vector<xcb_window_t> order = stacking();
    const auto found = std::find(order.begin(), order.end(), id);
    return found == order.end() ? -1 : int(found - order.begin());
}

// Another program's window by its class (WM_CLASS), "?" without one.
std::string windowClass(xcb_window_t id) {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!native) return "?";
    xcb_connection_t* x = native->connection();
    xcb_get_property_reply_t* property =
        xcb_get_property_reply(x, xcb_get_property(x, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    std::string name;
    if (property && property->format == 8) {
        // The instance name, then the class name, each ended by a zero byte.
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(property));
        name.assign(bytes, strnlen(bytes, std::size_t(xcb_get_property_value_length(property))));
    }
    std::free(property);
    return name.empty() ? "?" : "(" + name + ")";
}

// Where Qt and the X server have the window, its frame and itself, for failure messages.
std::string placement(const QWidget* window) {
    const auto rect = [](const std::optional<QRect>& r) { return r ? ::testing::PrintToString(*r) : std::string("none"); };
    return "Qt " + rect(window->frameGeometry()) + " / " + rect(window->geometry()) + ", X " +
           rect(test::ManagedDesktop::frameOnScreen(window)) + " / " + rect(test::ManagedDesktop::clientOnScreen(window)) +
           (test::ManagedDesktop::framed(window) ? "" : ", not framed");
}

// The window manager's active window (_NET_ACTIVE_WINDOW); none when it names none.
xcb_window_t activeWindow() {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!native) return XCB_WINDOW_NONE;
    xcb_connection_t* x = native->connection();
    static const char name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof name - 1, name), nullptr);
    if (!atom) return XCB_WINDOW_NONE;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    xcb_get_property_reply_t* property =
        xcb_get_property_reply(x, xcb_get_property(x, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::free(atom);
    xcb_window_t active = XCB_WINDOW_NONE;
    if (property && property->format == 32 && xcb_get_property_value_length(property) == 4) {
        active = *static_cast<const xcb_window_t*>(xcb_get_property_value(property));
    }
    std::free(property);
    return active;
}

// The stacking by window title, bottom to top, for failure messages; another program's window by
// its class, in brackets. The window the window manager calls active is marked with "^", the one
// Qt calls active with "*".
std::string titles() {
    std::ostringstream text;
    const xcb_window_t active = activeWindow();
    if (active == XCB_WINDOW_NONE) text << "(no active window) ";
    if (QWindow* focus = QGuiApplication::focusWindow()) {
        text << "(Qt's focus: " << focus->title().toStdString() << (focus->isVisible() ? "" : ", hidden") << " "
             << std::hex << focus->winId() << std::dec << ") ";
    }
    if (QWidget* widget = QApplication::activeWindow()) text << "(active widget: " << widget->metaObject()->className() << ") ";
    if (QWidget* popup = QApplication::activePopupWidget()) text << "(popup: " << popup->metaObject()->className() << ") ";
    for (const xcb_window_t id : stacking()) {
        std::string title;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->testAttribute(Qt::WA_WState_Created) && static_cast<xcb_window_t>(widget->winId()) == id) {
                title = widget->windowTitle().isEmpty() ? widget->metaObject()->className()
                                                        : widget->windowTitle().toStdString();
                if (widget->isActiveWindow()) title += "*";
            }
        }
        text << "[" << (title.empty() ? windowClass(id) : title) << (id == active ? "^" : "") << "] ";
    }
    return text.str();
}

class WindowStacking : public ::testing::Test {
protected:
    // One set of XDG folders, one desktop and one single instance for the process: GIO, Qt's
    // connection and the instance lock read them once.
    static void SetUpTestSuite() {
        if (folder_ != nullptr) return;
        folder_ = new QTemporaryDir();
        home_ = new test::PrivateHome(fs::path(folder_->path().toStdString()));
        home_->installFakeBrowser(home_->root() / "opened.txt");
        // The desktop's programs keep the environment they were started with.
        auto* desktop = new test::ManagedDesktop();
        trouble_ = desktop->start(QSize(1280, 800), 30, test::ManagedDesktop::PanelEdge::top);
        if (trouble_) return;
        home_->use();
        static int argc = 1;
        static char name[] = "window-stacking";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        test::kitApp();
        QApplication::setQuitOnLastWindowClosed(false);
        HoldWindow::setAnimationsOverride(false);
        claimed_ = SingleInstance::claim({});
    }

    void SetUp() override {
        if (trouble_) {
            if (trouble_->missing) GTEST_SKIP() << trouble_->why;
            FAIL() << "the desktop did not start: " << trouble_->why;
        }
        ASSERT_TRUE(claimed_) << "this process is the single instance";
        site_.setFlightCheckOffer(test::matchingOffer(scanner_.origin(), scanner_.reportSigningKeyID()));
        site_.setClock([] { return now; });
        scanner_.setClock([] { return now; });
        // Set up already, unless a test starts afresh (startController after stopController).
        home_->writeSettings(nlohmann::json{{"targetBrowserBundleID", "fake-browser"},
                                            {"historyRetentionDays", 30},
                                            {"onboardingCompleted", true},
                                            {"networkDisclosureAccepted", true}}
                                 .dump());
        ASSERT_NO_FATAL_FAILURE(startController());
    }

    void TearDown() override { stopController(); }

    // The application as it starts, with the settings the home holds; `clicked`: started by a
    // click on that link, which reaches it before the start-up load ends, as the launcher's does.
    void startController(const std::optional<std::string>& clicked = std::nullopt) {

        AppEnvironment environment = AppEnvironment::live({});
        useWidgetWindows(environment);
        environment.startThreatDataUpdater = {};  // no downloads from a test
        environment.makeUpdates = [] {
            return std::make_unique<Updates>([] { return std::unique_ptr<UpdaterController>(); }, [] { return false; });
        };
        // Flight Check against the site and scanner peers on this computer.
        environment.makeFlightCheckClient = [this](const std::optional<ServerEndpoint>&, FlightCheckClient::Policy policy) {
            return std::make_unique<FlightCheckClient>(
                test::usableFlightCheckConfiguration(site_, scanner_), site_.clientSession(3s, 5s),
                scanner_.clientSession(3s, 5s), std::move(policy), [] { return FlightCheck::Date(std::chrono::seconds(now)); });
        };
        environment.windows.makeFlightCheckWindow = [this, make = environment.windows.makeFlightCheckWindow](
                                                        FlightCheckServing& service,
                                                        FlightCheckWindowInterface::Callbacks callbacks) {
            auto made = make(service, std::move(callbacks));
            flight_ = dynamic_cast<FlightCheckWindow*>(made.get());
            return made;
        };
        environment.startedWithLinks = clicked.has_value();
        controller_ = std::make_unique<AppController>(std::move(environment));
        controller_->applicationDidFinishLaunching();
        // No event is handled in between: the load's end cannot come first.
        if (clicked) controller_->openURLs(OpenURLsEvent{{*clicked}, 0, std::nullopt, {}});
        ASSERT_TRUE(waitUntil([&] { return controller_->launched(); })) << "the threat data loads";
    }

    void stopController() {
        if (!controller_) return;
        controller_->prepareToQuit();
        controller_.reset();
        hold_ = nullptr;
        flight_ = nullptr;
        QApplication::processEvents();
    }

    // Starts the launcher as a click on the link does, or as a plain start without one.
    static void launch(const std::vector<std::string>& arguments) {
        EXPECT_EQ(test::runProgram(std::string(GW_BIN_DIR) + "/glintwatch", arguments), 0);
    }

    // Waits until the link is on show in a hold window the window manager has framed and mapped.
    void expectShown(const std::string& link) {
        ASSERT_TRUE(waitUntil([&] { return controller_->holdWindow() != nullptr; })) << "a hold makes the window";
        hold_ = dynamic_cast<HoldWindow*>(controller_->holdWindow());
        ASSERT_NE(hold_, nullptr) << "the widget hold window";
        ASSERT_TRUE(waitUntil([&] {
            return hold_->window()->isVisible() && !hold_->decided() && hold_->dissected() &&
                   hold_->dissected()->original == link && test::ManagedDesktop::framed(hold_->window());
        }, 20s)) << "the held link appears in a framed hold window";
    }

    // Minimises the hold window as a pager or the window manager's menu does (its title bar
    // offers no button for it): xdotool asks the window manager to iconify it. Waits until it is
    // iconic.
    void minimise() {
        const std::optional<std::string> xdotool = test::systemProgram("xdotool");
        if (!xdotool) GTEST_SKIP() << "xdotool is not installed (scripts/bootstrap installs it)";
        // Its activation comes first, or the window manager would restore it for that.
        ASSERT_TRUE(waitUntil([&] { return hold_->window()->isActiveWindow(); }, 20s)) << "the hold window is active";
        ASSERT_EQ(test::runProgram(*xdotool, {"windowminimize", std::to_string(hold_->window()->winId())}), 0);
        ASSERT_TRUE(waitUntil([&] { return !test::ManagedDesktop::framed(hold_->window()) && hold_->window()->isMinimized(); },
                              20s))
            << "the window manager iconifies the hold window";
    }

    // The hold window is back: mapped, no longer minimised, and above every other window.
    bool holdWindowInFront() {
        QWidget* window = hold_->window();
        const int hold = level(window);
        if (hold < 0 || window->isMinimized() || !test::ManagedDesktop::framed(window)) return false;
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other != window && other->isVisible() && level(other) > hold) return false;
        }
        return true;
    }

    // Closes onboarding as its close button does, and then the panel that introduces itself once
    // setup ends, as a click elsewhere does: while that popup is open, Qt gives no window of ours
    // the focus.
    void closeOnboarding() {
        auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
        if (!onboarding) return;
        onboarding->window()->close();
        ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }))
            << "the panel introduces itself";
        QApplication::activePopupWidget()->close();
        // Qt misses the keyboard coming to another window of ours while the popup was open, and
        // then calls no window active: the keyboard goes to the hold window and back, as clicks
        // would take it, so that Qt hears of the window that has it.
        const std::optional<std::string> xdotool = test::systemProgram("xdotool");
        if (QApplication::activeWindow() != nullptr || !xdotool || !hold_ || !hold_->window()->isVisible()) return;
        QWidget* back = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != hold_->window() && window->isVisible() && window->testAttribute(Qt::WA_WState_Created) &&
                static_cast<xcb_window_t>(window->winId()) == activeWindow()) {
                back = window;
            }
        }
        ASSERT_EQ(test::runProgram(*xdotool, {"windowactivate", "--sync", std::to_string(hold_->window()->winId())}), 0);
        if (back) {
            ASSERT_EQ(test::runProgram(*xdotool, {"windowactivate", "--sync", std::to_string(back->winId())}), 0);
        }
    }

    static AlertDialog* visibleAlert(const QString& message) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<AlertDialog*>(widget);
            if (box && box->isVisible() && box->alert().message == message) return box;
        }
        return nullptr;
    }

    static inline QTemporaryDir* folder_ = nullptr;
    static inline test::PrivateHome* home_ = nullptr;
    static inline std::optional<test::DesktopTrouble> trouble_;
    static inline bool claimed_ = false;
    test::SitePeer site_;
    test::ScannerPeer scanner_;
    std::unique_ptr<AppController> controller_;
    HoldWindow* hold_ = nullptr;
    FlightCheckWindow* flight_ = nullptr;
};

// "Flight Check…" in the hold window: the Flight Check window and its consent dialog open above
// the hold window, the dialog above the window it belongs to.
TEST_F(WindowStacking, WhatTheHoldWindowOpensComesAboveIt) {
    const std::string link = "https://paypal.com.secure-login.example/login";
    launch({link});
    ASSERT_NO_FATAL_FAILURE(expectShown(link));
    ASSERT_NE(hold_->flightButton(), nullptr);
    ASSERT_TRUE(hold_->flightButton()->isEnabled());

    hold_->flightButton()->click();
    ASSERT_NE(flight_, nullptr) << "the Flight Check window is made";
    AlertDialog* consent = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        consent = visibleAlert(QStringLiteral("Send this exact address for Flight Check?"));
        return consent && test::ManagedDesktop::framed(consent) && test::ManagedDesktop::framed(flight_->window());
    }, 20s)) << "the consent dialog and the Flight Check window are on screen";

    const auto ordered = [&] {
        const int hold = level(hold_->window());
        const int window = level(flight_->window());
        const int dialog = level(consent);
        return hold >= 0 && window > hold && dialog > window;
    };
    // The window manager restacks as it handles each request: wait until it has handled them all.
    EXPECT_TRUE(waitUntil(ordered, 10s)) << "bottom to top: " << titles();
    EXPECT_TRUE(hold_->window()->isVisible()) << "the hold stays on show, undecided";
    EXPECT_FALSE(hold_->decided());

    // Cancel sends nothing and closes the Flight Check window; the hold is answered as usual.
    consent->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return !flight_->isVisible(); }));
    hold_->goBack();
}

// A minimised hold window comes back, restored and in front, for another held link and for a
// start of Glintwatch without a link.
TEST_F(WindowStacking, ANewHeldLinkBringsBackAMinimisedHoldWindow) {
    const std::string first = "https://paypal.com.secure-login.example/first";
    launch({first});
    ASSERT_NO_FATAL_FAILURE(expectShown(first));
    ASSERT_TRUE(waitUntil([&] { return holdWindowInFront(); }, 10s)) << "bottom to top: " << titles();

    ASSERT_NO_FATAL_FAILURE(minimise());
    if (IsSkipped()) return;
    launch({"https://paypal.com.secure-login.example/new-one"});
    ASSERT_TRUE(waitUntil([&] { return controller_->queuedHoldCount() == 1; })) << "the second link waits";
    EXPECT_TRUE(waitUntil([&] { return holdWindowInFront(); }, 10s))
        << "a new held link brings the window back; bottom to top: " << titles();
    EXPECT_EQ(hold_->dissected()->original, first) << "the first hold is still the one on show";

    ASSERT_NO_FATAL_FAILURE(minimise());
    launch({});
    EXPECT_TRUE(waitUntil([&] { return holdWindowInFront(); }, 10s))
        << "a start without a link brings the window back; bottom to top: " << titles();

    hold_->goBack();
    ASSERT_NO_FATAL_FAILURE(expectShown("https://paypal.com.secure-login.example/new-one"));
    hold_->goBack();
}

// Onboarding opened while a hold is on show ("Run Setup Again…") goes beside the hold window, with
// its controls clear of it, and comes in front of it: the user asked for it.
TEST_F(WindowStacking, OnboardingOpenedBesideAHoldKeepsItsControlsClear) {
    const std::string link = "https://paypal.com.secure-login.example/setup";
    launch({link});
    ASSERT_NO_FATAL_FAILURE(expectShown(link));
    controller_->showOnboarding();
    auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
    ASSERT_NE(onboarding, nullptr) << "the widget onboarding window";
    ASSERT_TRUE(waitUntil([&] {
        return test::ManagedDesktop::settled(onboarding->window()) && test::ManagedDesktop::settled(hold_->window());
    }, 20s)) << "both windows are on screen where they were placed: onboarding " << placement(onboarding->window())
             << ", the hold window " << placement(hold_->window());
    const std::optional<QRect> holdFrame = test::ManagedDesktop::frameOnScreen(hold_->window());
    ASSERT_TRUE(holdFrame.has_value());
    PillButton* primary = onboarding->primaryButton();
    const QRect onScreen(primary->mapToGlobal(QPoint(0, 0)), primary->size());
    EXPECT_FALSE(holdFrame->intersects(onScreen)) << "\"" << primary->text().toStdString() << "\" is covered";
    const QRect available = hold_->window()->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(*holdFrame));
    const std::optional<QRect> onboardingFrame = test::ManagedDesktop::frameOnScreen(onboarding->window());
    ASSERT_TRUE(onboardingFrame.has_value());
    EXPECT_TRUE(available.contains(*onboardingFrame));
    EXPECT_TRUE(waitUntil([&] { return level(onboarding->window()) > level(hold_->window()); }, 10s))
        << "bottom to top: " << titles();
    hold_->goBack();
}

// While a link is held, each window the user opens from the main window, and the main window
// itself, comes above the hold window; a dialog belongs to the shown window it was asked from and
// comes above it. Settings › Advanced › "Uninstall Glintwatch…" asks for confirmation in a dialog
// that blocks every window, the hold window included, until it is answered.
TEST_F(WindowStacking, NoDialogOfOursOpensUnderTheHoldWindow) {
    const std::string link = "https://paypal.com.secure-login.example/stacking";
    launch({link});
    ASSERT_NO_FATAL_FAILURE(expectShown(link));
    ASSERT_TRUE(waitUntil([&] { return holdWindowInFront(); }, 10s)) << "bottom to top: " << titles();

    controller_->openMain(MainSection::settings);
    auto* main = dynamic_cast<MainWindow*>(controller_->mainWindow());
    ASSERT_NE(main, nullptr) << "the widget main window";
    QWidget* mainWindow = main->window();
    const auto above = [&](const QWidget* upper, const QWidget* lower) {
        const int top = level(upper);
        return test::ManagedDesktop::framed(upper) && top >= 0 && level(lower) >= 0 && top > level(lower);
    };
    EXPECT_TRUE(waitUntil([&] { return above(mainWindow, hold_->window()); }, 20s))
        << "the main window comes above the hold window; bottom to top: " << titles();

    struct Opened {
        const char* what;
        std::function<void()> open;
        std::function<QWidget*()> window;
        std::function<void()> close;
    };
    const Opened table[] = {
        {"Report a Problem",
         [&] { controller_->openProblemReport(std::nullopt); },
         [&]() -> QWidget* {
             auto* report = dynamic_cast<ProblemReportWindow*>(controller_->reportWindow());
             return report ? report->window() : nullptr;
         },
         [&] {
             if (auto* report = dynamic_cast<ProblemReportWindow*>(controller_->reportWindow())) report->window()->close();
         }},
        {"onboarding (Run Setup Again)",
         [&] { controller_->showOnboarding(); },
         [&]() -> QWidget* {
             auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
             return onboarding ? onboarding->window() : nullptr;
         },
         [&] {
             closeOnboarding();
         }},
    };
    for (const Opened& row : table) {
        SCOPED_TRACE(row.what);
        row.open();
        QWidget* window = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            window = row.window();
            return window && above(window, hold_->window()) && window->isActiveWindow();
        }, 20s)) << "it comes above the hold window, active; bottom to top: " << titles();
        row.close();
        ASSERT_TRUE(waitUntil([&] { return !row.window(); }, 10s)) << "it closes";
    }

    // Settings › Advanced › Uninstall Glintwatch…, as the user clicks it in the main window. (The
    // window manager says which window is active: Qt may not, when the keyboard came to the main
    // window while the panel that introduces itself after onboarding was open.)
    mainWindow->activateWindow();
    ASSERT_TRUE(waitUntil([&] {
        return activeWindow() == static_cast<xcb_window_t>(mainWindow->winId()) && above(mainWindow, hold_->window());
    }, 20s)) << "bottom to top: " << titles();
    PillButton* uninstall = nullptr;
    for (PillButton* button : mainWindow->findChildren<PillButton*>()) {
        if (button->text() == QStringLiteral("Uninstall Glintwatch\u2026")) uninstall = button;
    }
    ASSERT_NE(uninstall, nullptr) << "the settings offer Uninstall Glintwatch…";
    uninstall->click();
    const QString question = Uninstaller::confirmationAlert(SafeRemoval::InstallKind::buildTree).message;
    AlertDialog* confirmation = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        confirmation = visibleAlert(question);
        return confirmation && test::ManagedDesktop::framed(confirmation);
    }, 20s)) << "the confirmation is on screen";
    EXPECT_EQ(confirmation->parentWidget(), mainWindow) << "it belongs to the window it was asked from";
    EXPECT_TRUE(waitUntil([&] { return above(confirmation, mainWindow) && above(confirmation, hold_->window()); }, 20s))
        << "it comes above its window and the hold window; bottom to top: " << titles();
    EXPECT_EQ(QApplication::activeModalWidget(), confirmation);
    EXPECT_EQ(confirmation->windowModality(), Qt::ApplicationModal) << "the hold window waits for the answer";
    // Cancel: nothing is removed, and the hold is still on show, undecided.
    PillButton* cancel = nullptr;
    for (PillButton* button : confirmation->buttons()) {
        if (button->text() == QStringLiteral("Cancel")) cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return !Uninstaller::isRunning(); }));
    EXPECT_TRUE(hold_->window()->isVisible());
    EXPECT_FALSE(hold_->decided());
    hold_->goBack();
}

// Another application on the desktop: a real X client of its own (xmessage) whose window the
// window manager activates as a click on it would. Ends with the test.
class OtherApplication {
public:
    // Starts it and waits until its window is mapped; false when it cannot run here.
    bool start() {
        const std::optional<std::string> xmessage = test::systemProgram("xmessage");
        xdotool_ = test::systemProgram("xdotool");
        if (!xmessage || !xdotool_) return false;
        pid_ = test::spawnProgram(*xmessage, {"-title", title, "-geometry", "400x200+40+60", "Another application"});
        if (pid_ <= 0) return false;
        return waitUntil([&] { return (id_ = find()) != 0; }, 20s);
    }
    ~OtherApplication() {
        if (pid_ > 0) test::endProgram(pid_, SIGTERM);
    }

    xcb_window_t id() const { return id_; }

    // Asks the window manager to activate it, as a click on it does, and waits until it is active.
    bool activate() const { return runXdotool({"windowactivate", "--sync", std::to_string(id_)}); }

    // Activates one of our windows the same way.
    bool activate(const QWidget* window) const {
        return runXdotool({"windowactivate", "--sync", std::to_string(window->winId())});
    }

    // Raises it as another client does (a pager, a click on its title bar that only raises):
    // the window manager is asked to restack it, and the keyboard stays where it is.
    bool raise() const { return runXdotool({"windowraise", std::to_string(id_)}); }

    // Raises one of our windows the same way.
    bool raise(const QWidget* window) const { return runXdotool({"windowraise", std::to_string(window->winId())}); }

    // Gives it the keyboard directly, as a client that takes the focus on a click does, without
    // the window manager's activation.
    bool focus() const { return runXdotool({"windowfocus", "--sync", std::to_string(id_)}); }

private:
    static constexpr const char* title = "another-application-window";

    xcb_window_t find() const {
        std::string output;
        test::runCommand("xdotool search --onlyvisible --name '^" + std::string(title) + "$' 2>/dev/null", output);
        return output.empty() ? 0 : xcb_window_t(std::stoul(output));
    }
    bool runXdotool(const std::vector<std::string>& arguments) const {
        return test::runProgram(*xdotool_, arguments) == 0;
    }

    std::optional<std::string> xdotool_;
    pid_t pid_ = -1;
    xcb_window_t id_ = 0;
};

// While a link is held, each window of ours opened from the tray's menu or its panel comes above
// the hold window while Glintwatch is the active application. When the user turns to another
// application, that application comes above our window and only the hold window stays above it;
// turning back to our window brings it above both again.
TEST_F(WindowStacking, OurWindowsAreAboveTheHoldWindowOnlyWhileGlintwatchIsActive) {
    OtherApplication other;
    if (!other.start()) GTEST_SKIP() << "xmessage and xdotool are needed (scripts/bootstrap installs them)";
    const std::string link = "https://paypal.com.secure-login.example/another-application";
    launch({link});
    ASSERT_NO_FATAL_FAILURE(expectShown(link));
    ASSERT_TRUE(waitUntil([&] { return holdWindowInFront(); }, 10s)) << "bottom to top: " << titles();

    struct Opened {
        const char* what;
        std::function<void()> open;
        std::function<QWidget*()> window;
        std::function<void()> close;
    };
    const Opened table[] = {
        {"Report a Problem (the tray's menu)",
         [&] { controller_->openProblemReport(std::nullopt); },
         [&]() -> QWidget* {
             auto* report = dynamic_cast<ProblemReportWindow*>(controller_->reportWindow());
             return report ? report->window() : nullptr;
         },
         [&] {
             if (auto* report = dynamic_cast<ProblemReportWindow*>(controller_->reportWindow())) report->window()->close();
         }},
        {"Make Glintwatch the default browser (the panel)",
         [&] { controller_->showDefaultBrowserGuide(); },
         [&]() -> QWidget* {
             auto* guide = dynamic_cast<DefaultBrowserGuide*>(controller_->defaultBrowserGuide());
             return guide ? static_cast<QWidget*>(guide->window()) : nullptr;
         },
         [&] {
             if (auto* guide = dynamic_cast<DefaultBrowserGuide*>(controller_->defaultBrowserGuide())) guide->window()->close();
         }},
        {"the main window (the panel's Open Glintwatch)",
         [&] { controller_->openMain(MainSection::dashboard); },
         [&]() -> QWidget* {
             auto* main = dynamic_cast<MainWindow*>(controller_->mainWindow());
             return main && main->window()->isVisible() ? main->window() : nullptr;
         },
         [&] {
             if (auto* main = dynamic_cast<MainWindow*>(controller_->mainWindow())) main->window()->close();
         }},
        {"onboarding (Run Setup Again)",
         [&] { controller_->showOnboarding(); },
         [&]() -> QWidget* {
             auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
             return onboarding ? onboarding->window() : nullptr;
         },
         [&] {
             closeOnboarding();
         }},
    };
    const auto above = [&](const QWidget* upper, xcb_window_t lower) {
        const int top = level(upper);
        return test::ManagedDesktop::framed(upper) && top >= 0 && level(lower) >= 0 && top > level(lower);
    };
    const auto holdID = [&] { return static_cast<xcb_window_t>(hold_->window()->winId()); };
    for (const Opened& row : table) {
        SCOPED_TRACE(row.what);
        row.open();
        QWidget* window = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            window = row.window();
            return window && above(window, holdID()) && window->isActiveWindow();
        }, 20s)) << "it opens above the hold window, active; bottom to top: " << titles();

        // The user turns to another application: it comes above our window, and the hold window
        // above it.
        ASSERT_TRUE(other.activate()) << "the other application is activated";
        EXPECT_TRUE(waitUntil([&] {
            const int application = level(other.id());
            return above(hold_->window(), other.id()) && level(window) >= 0 && level(window) < application;
        }, 20s)) << "the other application is above our window, under the hold window; bottom to top: " << titles();

        // And back to our window: it is in front, above the hold window and the other application.
        ASSERT_TRUE(other.activate(window)) << "our window is activated again";
        EXPECT_TRUE(waitUntil([&] {
            return window->isActiveWindow() && above(window, holdID()) && above(window, other.id());
        }, 20s)) << "bottom to top: " << titles();
        row.close();
        ASSERT_TRUE(waitUntil([&] {
            QWidget* open = row.window();
            return !open || !open->isVisible();
        }, 10s)) << "it closes";
    }
    EXPECT_TRUE(hold_->window()->isVisible());
    EXPECT_FALSE(hold_->decided());
    hold_->goBack();
}

// While a link is held, with the hold window's own windows (Flight Check and its consent dialog)
// and our ordinary windows (the main window, onboarding) open, the keyboard moves to another
// application and back, in each of the ways it gets there: activated as a click on it does,
// raised again after a pager raised ours over it, or raised and given the keyboard by itself.
// Wherever the keyboard is, no window of ours covers that window but the hold window and its
// own: another application in front is above the main window and onboarding and under the hold
// window and its own; our window in front is above every other. Deciding the hold while another
// application is in front leaves our windows under it.
TEST_F(WindowStacking, AnotherApplicationBroughtForwardIsAboveOurWindowsButTheHold) {
    OtherApplication other;
    if (!other.start()) GTEST_SKIP() << "xmessage and xdotool are needed (scripts/bootstrap installs them)";
    const std::string link = "https://paypal.com.secure-login.example/brought-forward";
    launch({link});
    ASSERT_NO_FATAL_FAILURE(expectShown(link));
    ASSERT_NE(hold_->flightButton(), nullptr);
    ASSERT_TRUE(hold_->flightButton()->isEnabled());
    hold_->flightButton()->click();
    AlertDialog* consent = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        consent = visibleAlert(QStringLiteral("Send this exact address for Flight Check?"));
        return flight_ && consent && test::ManagedDesktop::framed(consent) && test::ManagedDesktop::framed(flight_->window());
    }, 20s)) << "the Flight Check window and its consent dialog are on screen";

    controller_->openMain(MainSection::dashboard);
    auto* main = dynamic_cast<MainWindow*>(controller_->mainWindow());
    ASSERT_NE(main, nullptr);
    controller_->showOnboarding();
    auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
    ASSERT_NE(onboarding, nullptr);
    const std::vector<QWidget*> ordinary = {main->window(), onboarding->window()};
    const std::vector<QWidget*> holdOwn = {hold_->window(), flight_->window(), consent};
    ASSERT_TRUE(waitUntil([&] {
        return test::ManagedDesktop::framed(main->window()) && onboarding->window()->isActiveWindow() &&
               level(onboarding->window()) > level(hold_->window());
    }, 20s)) << "onboarding opens in front; bottom to top: " << titles();

    // Whether each window of ours that is on screen stands where it should while `focused` has
    // the keyboard: the hold window and its own above it when it is another application's; the
    // rest under it.
    const auto inPlace = [&](xcb_window_t focused, bool ofOurs) {
        const int front = level(focused);
        if (front < 0) return false;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || static_cast<xcb_window_t>(window->winId()) == focused ||
                !test::ManagedDesktop::framed(window)) {
                continue;
            }
            const bool own = std::find(holdOwn.begin(), holdOwn.end(), window) != holdOwn.end();
            if ((own && !ofOurs) != (level(window) > front)) return false;
        }
        for (QWidget* window : ordinary) {
            if (static_cast<xcb_window_t>(window->winId()) != focused && level(window) < 0) return false;
        }
        return true;
    };
    const auto otherInFront = [&] { return inPlace(other.id(), false); };
    const auto oursInFront = [&](QWidget* window) {
        return window->isActiveWindow() && inPlace(static_cast<xcb_window_t>(window->winId()), true) &&
               level(window) > level(other.id());
    };

    struct Way {
        const char* what;
        QWidget* from;  // our window in front before
        std::function<bool()> bring;
    };
    const Way ways[] = {
        {"activated", main->window(), [&] { return other.activate(); }},
        {"raised again after a pager raised ours over it", onboarding->window(),
         [&] {
             if (!other.activate()) return false;
             for (QWidget* window : ordinary) {
                 if (!other.raise(window)) return false;
             }
             // The pager's raises are done once our windows stand above it.
             if (!waitUntil([&] {
                     for (QWidget* window : ordinary) {
                         if (level(window) < level(other.id())) return false;
                     }
                     return true;
                 }, 20s)) {
                 return false;
             }
             return other.raise();
         }},
        {"raised and given the keyboard by itself", main->window(),
         [&] { return other.raise() && other.focus(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_TRUE(other.activate(way.from)) << "our window is activated";
        EXPECT_TRUE(waitUntil([&] { return oursInFront(way.from); }, 20s))
            << "our window in front is above every other; bottom to top: " << titles();
        ASSERT_TRUE(way.bring()) << "xdotool brings the other application forward";
        EXPECT_TRUE(waitUntil(otherInFront, 20s))
            << "the other application is above our windows but the hold window and its own; bottom to top: "
            << titles();
    }

    // Decided while another application is in front, the hold leaves our windows where they are.
    consent->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return !flight_->isVisible(); }));
    hold_->goBack();
    ASSERT_TRUE(waitUntil([&] { return !hold_->window()->isVisible(); }));
    ASSERT_TRUE(test::ManagedDesktop::caughtUp()) << "the window manager handles what was asked";
    for (QWidget* window : ordinary) {
        EXPECT_LT(level(window), level(other.id())) << window->windowTitle().toStdString() << "; bottom to top: " << titles();
    }
}

// A first start with a held link, started by the click on it or clicked while onboarding is open:
// onboarding and the hold window cannot both be whole side by side on a 1280 × 800 screen, so
// setup comes first and the link waits, held, until onboarding closes; then the hold window shows
// it, whole and in front. Whatever is on screen is whole: inside the visible area and under no
// other window of ours.
TEST_F(WindowStacking, OnboardingAndTheHoldWindowAreBothWholeAtFirstStart) {
    for (const bool startedByTheClick : {true, false}) {
        SCOPED_TRACE(startedByTheClick ? "started by the click" : "clicked while onboarding is open");
        const std::string link = std::string("https://paypal.com.secure-login.example/first-start-") +
                                 (startedByTheClick ? "click" : "later");
        stopController();
        std::error_code ignored;
        fs::remove(home_->support() / "settings.json", ignored);
        ASSERT_FALSE(fs::exists(home_->support() / "settings.json"));
        ASSERT_NO_FATAL_FAILURE(startController(startedByTheClick ? std::optional<std::string>(link) : std::nullopt));
        ASSERT_TRUE(controller_->firstRun());
        auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
        ASSERT_NE(onboarding, nullptr) << "onboarding opens at a first start";
        if (!startedByTheClick) launch({link});

        const auto shown = [](QWidget* window) { return window && window->isVisible() && !window->isMinimized(); };
        const auto holdWindow = [&]() -> QWidget* {
            auto* hold = dynamic_cast<HoldWindow*>(controller_->holdWindow());
            return hold ? hold->window() : nullptr;
        };
        // Held: on show in a framed hold window, or waiting with none on show.
        ASSERT_TRUE(waitUntil([&] {
            if (controller_->activeHold()) return shown(holdWindow()) && test::ManagedDesktop::framed(holdWindow());
            return controller_->queuedHoldCount() == 1;
        }, 20s)) << "the link is held";
        ASSERT_TRUE(waitUntil([&] {
            return test::ManagedDesktop::settled(onboarding->window()) &&
                   (!shown(holdWindow()) || test::ManagedDesktop::settled(holdWindow()));
        }, 20s)) << "the windows are on screen where they were placed";

        const QRect available = onboarding->window()->screen()->availableGeometry();
        ASSERT_EQ(available, QRect(0, 30, 1280, 770)) << "the panel's strip is reserved";
        const std::optional<QRect> onboardingFrame = test::ManagedDesktop::frameOnScreen(onboarding->window());
        ASSERT_TRUE(onboardingFrame.has_value());
        EXPECT_TRUE(available.contains(*onboardingFrame)) << "onboarding is inside the visible area";
        if (shown(holdWindow())) {
            const std::optional<QRect> holdFrame = test::ManagedDesktop::frameOnScreen(holdWindow());
            ASSERT_TRUE(holdFrame.has_value());
            EXPECT_TRUE(available.contains(*holdFrame)) << "the hold window is inside the visible area";
            const QRect overlap = holdFrame->intersected(*onboardingFrame);
            EXPECT_TRUE(overlap.isEmpty()) << "the windows overlap by " << overlap.width() << " × " << overlap.height()
                                           << "; bottom to top: " << titles();
        } else {
            EXPECT_EQ(controller_->queuedHoldCount(), 1u) << "the link waits, held";
            EXPECT_TRUE(waitUntil([&] { return onboarding->window()->isActiveWindow(); }, 10s))
                << "onboarding is the window in front";
        }

        // Closing onboarding brings the held link, in a whole hold window in front.
        onboarding->window()->close();
        ASSERT_NO_FATAL_FAILURE(expectShown(link));
        EXPECT_TRUE(waitUntil([&] {
            const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(hold_->window());
            return test::ManagedDesktop::settled(hold_->window()) && frame && available.contains(*frame) &&
                   holdWindowInFront();
        }, 20s)) << "bottom to top: " << titles();
        hold_->goBack();
    }
}

// Onboarding opens centred each time it is shown while setup is unfinished, as at the first start:
// when the application starts again, and when Glintwatch is started again while a held link is on
// show (the link goes back to wait for setup, and onboarding opens alone, not beside the hold
// window that goes).
TEST_F(WindowStacking, OnboardingOpensCentredOnEveryStart) {
    stopController();
    std::error_code ignored;
    fs::remove(home_->support() / "settings.json", ignored);
    ASSERT_NO_FATAL_FAILURE(startController());
    ASSERT_TRUE(controller_->firstRun());
    const auto onboardingWindow = [&]() -> QWidget* {
        auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
        return onboarding ? onboarding->window() : nullptr;
    };
    // Where the window manager has onboarding's frame once it is on screen where it was placed.
    const auto settledFrame = [&]() -> std::optional<QRect> {
        std::optional<QRect> frame;
        const bool settled = waitUntil([&] {
            QWidget* window = onboardingWindow();
            if (!window || !test::ManagedDesktop::settled(window)) return false;
            frame = test::ManagedDesktop::frameOnScreen(window);
            return frame.has_value();
        }, 20s);
        return settled ? frame : std::nullopt;
    };
    const std::optional<QRect> first = settledFrame();
    ASSERT_TRUE(first.has_value()) << "onboarding is on screen at the first start";
    const QRect available = onboardingWindow()->screen()->availableGeometry();
    EXPECT_LE(std::abs(first->center().x() - available.center().x()), 2) << "centred across the screen";
    EXPECT_LT(first->center().y(), available.center().y()) << "raised above the middle";

    struct Start {
        const char* what;
        std::function<void()> start;
    };
    const Start starts[] = {
        {"the application started again",
         [&] {
             stopController();
             ASSERT_NO_FATAL_FAILURE(startController());
         }},
        {"Glintwatch started again while a held link is on show",
         [&] {
             closeOnboarding();
             const std::string link = "https://paypal.com.secure-login.example/later-start";
             launch({link});
             ASSERT_NO_FATAL_FAILURE(expectShown(link));
             launch({});
         }},
    };
    for (const Start& row : starts) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(row.start());
        const std::optional<QRect> frame = settledFrame();
        ASSERT_TRUE(frame.has_value()) << "onboarding is on screen";
        EXPECT_EQ(*frame, *first) << "onboarding opens where it opened at the first start";
        EXPECT_TRUE(!hold_ || !hold_->window()->isVisible()) << "onboarding is on show alone";
    }
    ASSERT_FALSE(controller_->holdWindow() && controller_->activeHold()) << "the held link waits for setup";
    EXPECT_EQ(controller_->queuedHoldCount(), 1u);
}

}  // namespace
}  // namespace gw

#else

TEST(WindowStacking, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the interface"; }

#endif
