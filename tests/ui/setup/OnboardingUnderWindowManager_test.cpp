// Onboarding on a desktop with a real window manager (openbox) on a 1280 × 800 screen: its window
// moves when its background is dragged, and a tap on the background (a press and release a few
// milliseconds apart, as a touchpad gives) leaves it where it is, the window manager holding
// nothing. The pointer is driven through the X server (xdotool), as a user's hand drives it.
// Without Xvfb, openbox, trayer or xdotool the tests say so and skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ManagedDesktop.h"
#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

xcb_connection_t* connection() {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection(), xcb_intern_atom(connection(), 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// Whether the window's _NET_WM_STATE, as the window manager keeps it, holds `state`.
bool hasState(const QWidget* window, xcb_atom_t state) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection(),
        xcb_get_property(connection(), 0, xcb_window_t(window->winId()), atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
        nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) found = found || atoms[i] == state;
    }
    std::free(reply);
    return found;
}

// Asks the window manager to add or remove a state of the window, as an application asks.
void askForState(const QWidget* window, xcb_atom_t state, bool add) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = atom("_NET_WM_STATE");
    message.data.data32[0] = add ? 1 : 0;
    message.data.data32[1] = state;
    message.data.data32[3] = 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
    xcb_send_event(connection(), 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection());
}

// Waits until the window manager has handled everything that reached it before now: it handles
// its events in order, so once it has answered a request sent now (a state it adds to the window
// and takes away again), whatever came before has been handled too.
bool windowManagerCaughtUp(const QWidget* window) {
    const xcb_atom_t flag = atom("_NET_WM_STATE_SKIP_PAGER");
    askForState(window, flag, true);
    if (!test::waitUntil([&] { return hasState(window, flag); }, 20s)) return false;
    askForState(window, flag, false);
    return test::waitUntil([&] { return !hasState(window, flag); }, 20s);
}

// Whether some client (the window manager, moving a window) holds the pointer: a grab of our own
// is then refused. A grab that succeeds is let go at once.
bool pointerHeldByAnother() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(
        connection(),
        xcb_grab_pointer(connection(), 0, screen->root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(connection(), XCB_CURRENT_TIME);
    xcb_flush(connection());
    std::free(reply);
    return held;
}

// Counts the releases of the left button the window's widgets receive.
class Releases : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

class OnboardingFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<test::DesktopTrouble> trouble = test::smallLaptopDesktop()) {
            if (trouble->missing) GTEST_SKIP() << trouble->why;
            FAIL() << "the desktop did not start: " << trouble->why;
        }
        xdotool_ = test::systemProgram("xdotool");
        if (!xdotool_) GTEST_SKIP() << "xdotool is not installed (scripts/bootstrap installs it)";
        test::controlAppearance();
    }

    static std::unique_ptr<OnboardingWindow> makeOnboarding() {
        OnboardingWindow::Callbacks callbacks;
        callbacks.browsersProvider = [] { return std::vector<Interception::Browser>{}; };
        OnboardingWindow::RoleQueries roles{[] { return false; }, [] { return std::nullopt; }};
        return std::make_unique<OnboardingWindow>(std::move(callbacks), roles);
    }

    bool pointer(const std::vector<std::string>& arguments) { return test::runProgram(*xdotool_, arguments) == 0; }

    std::optional<std::string> xdotool_;
};

// A press on the background released a few milliseconds later leaves the window where it is, and
// the window manager holds nothing: the pointer moving afterwards moves no window. A drag still
// moves it, and ends with the release.
TEST_F(OnboardingFlow, ATapOnTheBackgroundNeverLeavesTheWindowFollowingThePointer) {
    std::unique_ptr<OnboardingWindow> onboarding = makeOnboarding();
    QWidget* window = onboarding->window();
    onboarding->centreOnMenuBarScreen();
    onboarding->bringToFront();
    ASSERT_TRUE(test::waitUntil([&] { return test::ManagedDesktop::settled(window) && window->isActiveWindow(); }, 20s))
        << "onboarding is on screen and active";
    Releases releases;
    QApplication::instance()->installEventFilter(&releases);
    const QRect before = *test::ManagedDesktop::frameOnScreen(window);
    // The background left of the body, where nothing else lies.
    const QPoint background = window->mapToGlobal(QPoint(16, 300));
    ASSERT_EQ(window->childAt(window->mapFromGlobal(background)), nullptr) << "the point is the background";

    // The tap: press and release in one breath.
    ASSERT_TRUE(pointer({"mousemove", "--sync", std::to_string(background.x()), std::to_string(background.y()),
                         "mousedown", "1", "mouseup", "1"}));
    ASSERT_TRUE(test::waitUntil([&] { return releases.count >= 1; }, 20s)) << "the window receives the release";
    ASSERT_TRUE(windowManagerCaughtUp(window));
    // The pointer moves on, as the hand does after a tap.
    ASSERT_TRUE(pointer({"mousemove_relative", "--sync", "160", "90"}));
    ASSERT_TRUE(windowManagerCaughtUp(window));
    EXPECT_FALSE(pointerHeldByAnother()) << "the window manager still holds the pointer to move the window";
    EXPECT_EQ(test::ManagedDesktop::frameOnScreen(window), before) << "the window followed the pointer";

    // A drag: the window follows the pointer while the button is down, and stays where it is let go.
    ASSERT_TRUE(pointer({"mousemove", "--sync", std::to_string(background.x()), std::to_string(background.y()),
                         "mousedown", "1"}));
    int step = 0;
    EXPECT_TRUE(test::waitUntil([&] {
        ++step;
        pointer({"mousemove_relative", "--sync", "3", "2"});
        const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(window);
        return frame && frame->topLeft() != before.topLeft();
    }, 20s)) << "a drag of the background moves the window";
    ASSERT_TRUE(pointer({"mouseup", "1"}));
    ASSERT_TRUE(windowManagerCaughtUp(window));
    const std::optional<QRect> dropped = test::ManagedDesktop::frameOnScreen(window);
    ASSERT_TRUE(pointer({"mousemove_relative", "--sync", "--", "-120", "-70"}));
    ASSERT_TRUE(windowManagerCaughtUp(window));
    EXPECT_FALSE(pointerHeldByAnother()) << "the move ends with the release";
    EXPECT_EQ(test::ManagedDesktop::frameOnScreen(window), dropped) << "the window stays where it was let go";
    QApplication::instance()->removeEventFilter(&releases);
}

}  // namespace
}  // namespace gw
