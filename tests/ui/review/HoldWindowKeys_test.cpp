// The hold window's keys through the X server, on a desktop with a window manager (openbox), with
// held links waiting behind the one on show as the application queues them: the next one is shown
// on the next turn after an answer. Keys another program sends (XSendEvent) answer nothing, whether
// the hold window or another application has the keyboard; a key typed on the keyboard (XTest)
// answers the hold on show and only it, and the next hold stays on screen; a key held down, a key
// that went down before the hold came, and keys typed before the hold was on screen long enough
// answer nothing either. The time a hold has been on screen is measured by a clock the test sets.
// Without Xvfb, openbox, trayer or xdotool the tests say so and skip.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/HoldHost.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ManagedDesktop.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

HoldPresentation hold(int n) {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("https://paypal.com.account-" + std::to_string(n) + ".example/login");
    presentation.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    presentation.signals = {{Signal::Kind::lookalikeBrand, "Looks like paypal.com.", std::nullopt}};
    return presentation;
}

// The controller's part: holds wait first in, first out; an answer ends the hold on show, and the
// next is presented on the next turn of the event loop, brought to the front with its focus.
class QueueHost final : public HoldHost {
public:
    explicit QueueHost(HoldWindow& window) : window_(window) {}

    void hold(std::vector<HoldPresentation> holds) {
        for (HoldPresentation& next : holds) waiting_.push_back(std::move(next));
        presentNext();
    }
    void finishHold(const QUuid& id, Activity::Outcome, bool) override {
        if (!shown_ || *shown_ != id) return;
        answered.push_back(id);
        shown_.reset();
        QTimer::singleShot(0, [this] { presentNext(); });
    }
    void holdDidTrustDomain(const QUuid& id) override { finishHold(id, Activity::Outcome::heldTrusted, true); }

    const std::optional<QUuid>& shown() const { return shown_; }
    std::vector<QUuid> answered;

private:
    void presentNext() {
        if (shown_ || waiting_.empty()) return;
        HoldPresentation next = std::move(waiting_.front());
        waiting_.pop_front();
        next.queuedCount = int(waiting_.size());
        shown_ = next.holdID;
        window_.presentHold(this, next);
        if (!window_.hasEverPresented()) {
            window_.centre();
            window_.setHasEverPresented(true);
        }
        window_.bringToFront();
    }

    HoldWindow& window_;
    std::deque<HoldPresentation> waiting_;
    std::optional<QUuid> shown_;
};

// The test's own connection to the X server, as another program on the desktop: it sends events
// (XSendEvent), owns a window of "another application", and marks a point in the stream of events
// the application receives.
class OtherClient {
public:
    OtherClient() : x_(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(x_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool connected() const { return xcb_connection_has_error(x_) == 0; }

    // The key code the keyboard map gives `keysym`; 0 when none.
    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(x_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(x_, xcb_get_keyboard_mapping(x_, setup->min_keycode, count), nullptr),
            &std::free);
        if (!map) return 0;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int code = 0; code < count; ++code) {
            for (int column = 0; column < map->keysyms_per_keycode; ++column) {
                if (symbols[code * map->keysyms_per_keycode + column] == keysym)
                    return xcb_keycode_t(setup->min_keycode + code);
            }
        }
        return 0;
    }

    // A key press and its release sent to `window` as XSendEvent sends them.
    void sendKey(xcb_window_t window, xcb_keysym_t keysym) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        for (const std::uint8_t type : {std::uint8_t(XCB_KEY_PRESS), std::uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t event;
            std::memset(&event, 0, sizeof event);
            event.response_type = type;
            event.detail = keycode(keysym);
            event.time = XCB_CURRENT_TIME;
            event.root = screen->root;
            event.event = window;
            event.child = XCB_NONE;
            event.same_screen = 1;
            xcb_send_event(x_, 1, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&event));
        }
        xcb_flush(x_);
    }

    // A plain window of its own, mapped.
    xcb_window_t openWindow() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        const xcb_window_t window = xcb_generate_id(x_);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const char* title = "another application";
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(std::strlen(title)), title);
        xcb_map_window(x_, window);
        xcb_flush(x_);
        return window;
    }

    // A client message to `window` that the application sees after every event this connection and
    // every program that ended before it caused (the server keeps each connection's order).
    void mark(xcb_window_t window, std::uint32_t serial) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = XCB_ATOM_INTEGER;
        event.data.data32[0] = markMagic;
        event.data.data32[1] = serial;
        xcb_send_event(x_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(x_);
    }

    // The window that has the keyboard focus.
    xcb_window_t focus() {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr), &std::free);
        return reply ? reply->focus : XCB_NONE;
    }

    static constexpr std::uint32_t markMagic = 0x67776b79;

private:
    xcb_connection_t* x_;
};

// What reaches the application from the X server, seen before anything else of the application
// sees it: the marks, and the key presses of each key code.
class Arrivals final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & 0x7f;
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (client->format == 32 && client->data.data32[0] == OtherClient::markMagic) {
                lastMark = client->data.data32[1];
                return true;  // the test's, not the application's
            }
        } else if (kind == XCB_KEY_PRESS) {
            ++presses[reinterpret_cast<const xcb_key_press_event_t*>(event)->detail];
        }
        return false;
    }
    std::uint32_t lastMark = 0;
    std::map<int, int> presses;
};

constexpr xcb_keysym_t escapeKey = 0xff1b;
constexpr xcb_keysym_t returnKey = 0xff0d;
constexpr xcb_keysym_t spaceKey = 0x0020;

class HoldWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<test::DesktopTrouble> trouble = test::laptopDesktop()) {
            if (trouble->missing) GTEST_SKIP() << trouble->why;
            FAIL() << "the desktop did not start: " << trouble->why;
        }
        xdotool_ = test::systemProgram("xdotool");
        if (!xdotool_) GTEST_SKIP() << "xdotool is not installed (scripts/bootstrap installs it)";
        other_ = std::make_unique<OtherClient>();
        ASSERT_TRUE(other_->connected());
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
        QCoreApplication::instance()->installNativeEventFilter(&arrivals_);
        window_ = std::make_unique<HoldWindow>();
        window_->setInputClock([this] { return clock_; });
        host_ = std::make_unique<QueueHost>(*window_);
    }
    void TearDown() override {
        QCoreApplication::instance()->removeNativeEventFilter(&arrivals_);
        host_.reset();
        window_.reset();
        HoldWindow::setAnimationsOverride(std::nullopt);
    }

    xcb_window_t holdWindow() const { return static_cast<xcb_window_t>(window_->window()->winId()); }

    // The hold `id` on show, on screen and with the keyboard, in the server's view and Qt's.
    void expectOnShowWithTheKeyboard(const QUuid& id, const char* when) {
        ASSERT_TRUE(test::waitUntil([&] {
            const QWindow* handle = window_->window()->windowHandle();
            return host_->shown() == id && window_->holdID() == id && !window_->decided() &&
                   test::ManagedDesktop::framed(window_->window()) && handle != nullptr && handle->isExposed() &&
                   other_->focus() == holdWindow() && QGuiApplication::focusWindow() == handle;
        }, 20s)) << when << ": the hold is on show with the keyboard";
    }

    // Gives a window the keyboard, as a click on it would.
    void activate(xcb_window_t window) {
        ASSERT_EQ(test::runProgram(*xdotool_, {"windowactivate", "--sync", std::to_string(window)}), 0);
        ASSERT_TRUE(test::waitUntil([&] { return other_->focus() == window; }, 20s)) << "the window has the keyboard";
    }

    // Waits until the application has received and handled everything sent to it so far.
    void settle() {
        const std::uint32_t serial = ++serial_;
        other_->mark(holdWindow(), serial);
        ASSERT_TRUE(test::waitUntil([&] { return arrivals_.lastMark == serial; }, 20s)) << "the mark arrives";
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // A key on the keyboard (XTest), to the window that has the keyboard: typed ("key"), pressed
    // and held ("keydown") or let go ("keyup").
    void keyboard(const std::string& action, const std::string& key) {
        ASSERT_EQ(test::runProgram(*xdotool_, {action, key}), 0);
    }

    // Waits until the application has received `count` more presses of the key than `before`, or
    // until one of them answered another hold than the `answered` first ones.
    void waitForPresses(xcb_keysym_t key, int before, int count, std::size_t answered, const char* what) {
        const int code = other_->keycode(key);
        ASSERT_TRUE(test::waitUntil(
            [&] { return arrivals_.presses[code] >= before + count || host_->answered.size() > answered; }, 20s))
            << what;
    }

    // The holds answered so far, by their place in the queue (1 for the first).
    std::vector<int> answered() const {
        std::vector<int> places;
        for (const QUuid& id : host_->answered)
            places.push_back(int(std::find(ids_.begin(), ids_.end(), id) - ids_.begin()) + 1);
        return places;
    }

    // The hold window still shows hold number `shown`, undecided, and none but the holds numbered
    // in `before` were answered.
    void expectStill(int shown, const std::vector<int>& before, const std::string& after) {
        EXPECT_EQ(answered(), before) << after;
        EXPECT_EQ(window_->holdID(), ids_[shown - 1]) << after << ": hold " << shown << " is on show";
        EXPECT_FALSE(window_->decided()) << after;
        EXPECT_TRUE(window_->window()->isVisible()) << after;
    }

    std::vector<HoldPresentation> holds(int count) {
        std::vector<HoldPresentation> made;
        for (int i = 0; i < count; ++i) made.push_back(hold(i + 1));
        for (const HoldPresentation& one : made) ids_.push_back(one.holdID);
        return made;
    }

    std::optional<std::string> xdotool_;
    std::unique_ptr<OtherClient> other_;  // once the desktop is there
    Arrivals arrivals_;
    std::chrono::steady_clock::time_point clock_{std::chrono::hours(1)};
    std::unique_ptr<HoldWindow> window_;
    std::unique_ptr<QueueHost> host_;
    std::vector<QUuid> ids_;
    std::uint32_t serial_ = 0;
};

// Keys another program sends answer nothing, with the hold window or another application at the
// keyboard; Escape on the keyboard answers the hold on show and only it, and the next hold stays
// on screen through the same key typed again at once.
TEST_F(HoldWindowTest, OneKeyDecidesAtMostTheShownHold) {
    host_->hold(holds(4));
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[0], "the first hold"));
    clock_ += 2s;  // on screen long enough to be seen
    const xcb_window_t elsewhere = other_->openWindow();

    struct Sent {
        const char* what;
        xcb_keysym_t key;
        bool otherHasKeyboard;
    };
    const Sent sent[] = {
        {"Escape sent to the hold window while it has the keyboard", escapeKey, false},
        {"Return sent to the hold window while it has the keyboard", returnKey, false},
        {"Space sent to the hold window while Go Back has the focus", spaceKey, false},
        {"Escape sent to the hold window while another application has the keyboard", escapeKey, true},
        {"Return sent to the hold window while another application has the keyboard", returnKey, true},
    };
    for (const Sent& one : sent) {
        ASSERT_NO_FATAL_FAILURE(activate(one.otherHasKeyboard ? elsewhere : holdWindow()));
        other_->sendKey(holdWindow(), one.key);
        ASSERT_NO_FATAL_FAILURE(settle());
        expectStill(1, {}, one.what);
    }

    // Escape on the keyboard: the hold on show, and only it.
    ASSERT_NO_FATAL_FAILURE(activate(holdWindow()));
    clock_ += 2s;  // with the keyboard long enough
    ASSERT_NO_FATAL_FAILURE(keyboard("key", "Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return !host_->answered.empty(); }, 20s)) << "Escape answers the hold on show";
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[1], "the next hold"));
    ASSERT_NO_FATAL_FAILURE(settle());
    expectStill(2, {1}, "one Escape");

    // The same key again at once: the next hold has not been on screen long enough to be seen.
    ASSERT_NO_FATAL_FAILURE(keyboard("key", "Escape"));
    ASSERT_NO_FATAL_FAILURE(settle());
    expectStill(2, {1}, "Escape again as the next hold came");

    // Once it has been: the next Escape answers it, and only it.
    clock_ += 2s;
    ASSERT_NO_FATAL_FAILURE(keyboard("key", "Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return host_->answered.size() == 2; }, 20s)) << "Escape answers the next hold";
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[2], "the third hold"));
    ASSERT_NO_FATAL_FAILURE(settle());
    expectStill(3, {1, 2}, "a later Escape");
    EXPECT_GE(window_->input().refusedSent(), 10) << "each sent press and release was refused";
}

// A key held down answers at most the hold it went down on, its repeats nothing; a key that went
// down in another application before the hold window had the keyboard answers nothing, held or
// let go; a key pressed and let go at the hold window still answers it.
TEST_F(HoldWindowTest, HeldAndEarlierKeysDecideNothing) {
    host_->hold(holds(3));
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[0], "the first hold"));
    clock_ += 2s;
    const int escape = other_->keycode(escapeKey);
    const int enter = other_->keycode(returnKey);
    ASSERT_NE(escape, 0);
    ASSERT_NE(enter, 0);

    // Escape held down: its first press answers the first hold, its repeats reach the next one.
    ASSERT_NO_FATAL_FAILURE(keyboard("keydown", "Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return !host_->answered.empty(); }, 20s)) << "the press answers the hold";
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[1], "the next hold"));
    clock_ += 2s;  // long enough on screen: only the key being held keeps it from answering
    ASSERT_NO_FATAL_FAILURE(waitForPresses(escapeKey, arrivals_.presses[escape], 3, 1, "Escape repeats at the next hold"));
    ASSERT_NO_FATAL_FAILURE(keyboard("keyup", "Escape"));
    ASSERT_NO_FATAL_FAILURE(settle());
    expectStill(2, {1}, "Escape held down");

    // Return pressed in another application, held while the hold window takes the keyboard, then
    // let go there.
    const xcb_window_t elsewhere = other_->openWindow();
    ASSERT_NO_FATAL_FAILURE(activate(elsewhere));
    const int before = arrivals_.presses[enter];
    ASSERT_NO_FATAL_FAILURE(keyboard("keydown", "Return"));
    ASSERT_NO_FATAL_FAILURE(activate(holdWindow()));
    ASSERT_NO_FATAL_FAILURE(waitForPresses(returnKey, before, 3, 1, "Return repeats at the hold window"));
    ASSERT_NO_FATAL_FAILURE(keyboard("keyup", "Return"));
    ASSERT_NO_FATAL_FAILURE(settle());
    expectStill(2, {1}, "Return held down from another application");

    // The twin: a key pressed and let go at the hold window answers it.
    clock_ += 2s;
    ASSERT_NO_FATAL_FAILURE(keyboard("key", "Return"));
    ASSERT_TRUE(test::waitUntil([&] { return host_->answered.size() == 2; }, 20s)) << "Return answers the hold";
    EXPECT_EQ(answered(), (std::vector<int>{1, 2}));
}

// Just short of the time on screen a key is ignored, and starts the wait again; just past it, a key
// answers. Measured from the hold coming on screen, then from the key ignored last; and again from
// the keyboard coming back to the hold window from another application.
TEST_F(HoldWindowTest, AKeyAnswersOnlyOnceTheHoldWasOnScreenLongEnough) {
    host_->hold(holds(3));
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[0], "the first hold"));
    const std::chrono::milliseconds wait = HoldWindowInput::minimumExposure;
    struct Step {
        std::chrono::milliseconds after;  // since the wait began: on screen, the key before, the keyboard back
        bool answers;
    };
    const Step steps[] = {{wait - 1ms, false}, {wait - 1ms, false}, {wait, true}};
    const auto walk = [&](int shown, std::vector<int> before, const char* from) {
        for (const Step& step : steps) {
            clock_ += step.after;
            ASSERT_NO_FATAL_FAILURE(keyboard("key", "Escape"));
            const std::string when = std::to_string(step.after.count()) + " ms after " + from;
            if (step.answers) {
                ASSERT_TRUE(test::waitUntil([&] { return host_->answered.size() > before.size(); }, 20s)) << when;
            } else {
                ASSERT_NO_FATAL_FAILURE(settle());
                expectStill(shown, before, when);
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(walk(1, {}, "the hold came on screen or the key before"));
    EXPECT_EQ(answered(), std::vector<int>{1});

    // The next hold, on screen long enough; the keyboard goes to another application and back.
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[1], "the next hold"));
    clock_ += 2s;
    const xcb_window_t elsewhere = other_->openWindow();
    ASSERT_NO_FATAL_FAILURE(activate(elsewhere));
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }, 20s))
        << "the application knows the keyboard went elsewhere";
    ASSERT_NO_FATAL_FAILURE(activate(holdWindow()));
    ASSERT_NO_FATAL_FAILURE(expectOnShowWithTheKeyboard(ids_[1], "the keyboard back at the hold"));
    ASSERT_NO_FATAL_FAILURE(walk(2, {1}, "the keyboard came back or the key before"));
    EXPECT_EQ(answered(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace gw
