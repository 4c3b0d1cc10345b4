// The desktop the window-stacking tests run on, and what they read of it: a real window manager
// (openbox, on a 1280 × 800 screen with a panel), this test process as the windowed application
// (controller, widget shell and windows, live environment over temporary XDG folders and a fake
// browser), the real launcher as a second process that delivers clicked links and plain starts,
// and another application (a real X client, xmessage). Stacking and the active window are read
// from the window manager (_NET_CLIENT_LIST_STACKING, _NET_ACTIVE_WINDOW), frames from the X
// server. Included by the stacking tests only, in the windowed build.
#pragma once

#include <gtest/gtest.h>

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
inline std::vector<xcb_window_t> stacking() {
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
inline int level(const QWidget* window) {
    if (!window || !window->testAttribute(Qt::WA_WState_Created)) return -1;
    const std::vector<xcb_window_t> order = stacking();
    const auto found = std::find(order.begin(), order.end(), static_cast<xcb_window_t>(window->winId()));
    return found == order.end() ? -1 : int(found - order.begin());
}

// Where the X window stands in the stacking; -1 when it is not listed.
inline int level(xcb_window_t id) {
    const std::vector<xcb_window_t> order = stacking();
    const auto found = std::find(order.begin(), order.end(), id);
    return found == order.end() ? -1 : int(found - order.begin());
}

// Whether `upper` is framed by the window manager and stands above `lower` (a widget of ours or
// an X window) in the stacking.
template <class Lower>
bool above(const QWidget* upper, Lower lower) {
    const int top = level(upper);
    return test::ManagedDesktop::framed(upper) && top >= 0 && level(lower) >= 0 && top > level(lower);
}

// Another program's window by its class (WM_CLASS), "?" without one.
inline std::string windowClass(xcb_window_t id) {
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
inline std::string placement(const QWidget* window) {
    const auto rect = [](const std::optional<QRect>& r) { return r ? ::testing::PrintToString(*r) : std::string("none"); };
    return "Qt " + rect(window->frameGeometry()) + " / " + rect(window->geometry()) + ", X " +
           rect(test::ManagedDesktop::frameOnScreen(window)) + " / " + rect(test::ManagedDesktop::clientOnScreen(window)) +
           (test::ManagedDesktop::framed(window) ? "" : ", not framed");
}

// The window manager's active window (_NET_ACTIVE_WINDOW); none when it names none.
inline xcb_window_t activeWindow() {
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
inline std::string titles() {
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

    // One of our windows as a test opens it, finds it (null while it is not there) and closes it.
    struct OurWindow {
        const char* what;
        std::function<void()> open;
        std::function<QWidget*()> window;
        std::function<void()> close;
    };
    OurWindow problemReport(const char* what) {
        return {what, [this] { controller_->openProblemReport(std::nullopt); },
                [this]() -> QWidget* {
                    auto* report = dynamic_cast<ProblemReportWindow*>(controller_->reportWindow());
                    return report ? report->window() : nullptr;
                },
                [this] {
                    if (auto* report = dynamic_cast<ProblemReportWindow*>(controller_->reportWindow())) report->window()->close();
                }};
    }
    OurWindow defaultBrowserGuide(const char* what) {
        return {what, [this] { controller_->showDefaultBrowserGuide(); },
                [this]() -> QWidget* {
                    auto* guide = dynamic_cast<DefaultBrowserGuide*>(controller_->defaultBrowserGuide());
                    return guide ? static_cast<QWidget*>(guide->window()) : nullptr;
                },
                [this] {
                    if (auto* guide = dynamic_cast<DefaultBrowserGuide*>(controller_->defaultBrowserGuide())) guide->window()->close();
                }};
    }
    OurWindow mainWindow(const char* what) {
        return {what, [this] { controller_->openMain(MainSection::dashboard); },
                [this]() -> QWidget* {
                    auto* main = dynamic_cast<MainWindow*>(controller_->mainWindow());
                    return main && main->window()->isVisible() ? main->window() : nullptr;
                },
                [this] {
                    if (auto* main = dynamic_cast<MainWindow*>(controller_->mainWindow())) main->window()->close();
                }};
    }
    OurWindow onboarding(const char* what) {
        return {what, [this] { controller_->showOnboarding(); },
                [this]() -> QWidget* {
                    auto* onboarding = dynamic_cast<OnboardingWindow*>(controller_->onboarding());
                    return onboarding ? onboarding->window() : nullptr;
                },
                [this] { closeOnboarding(); }};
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


}  // namespace
}  // namespace gw
