// The hold window and our other windows beside another application (a real X client of its own,
// xmessage) on a desktop with a real window manager (WindowStackingDesktop.h). Only the hold window
// and its own stay above the application the user turns to; our other windows are ordinary
// windows, under it while it is active and above the hold window while Glintwatch is. Without
// Xvfb, openbox, trayer, xmessage or xdotool the tests say so and skip.
#include <gtest/gtest.h>

#ifdef GW_APP_WIDGETS

#include "tests/app/WindowStackingDesktop.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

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

    const OurWindow table[] = {
        problemReport("Report a Problem (the tray's menu)"),
        defaultBrowserGuide("Make Glintwatch the default browser (the panel)"),
        mainWindow("the main window (the panel's Open Glintwatch)"),
        onboarding("onboarding (Run Setup Again)"),
    };
    const auto holdID = [&] { return static_cast<xcb_window_t>(hold_->window()->winId()); };
    for (const OurWindow& row : table) {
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
}  // namespace
}  // namespace gw

#else

TEST(WindowStacking, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the interface"; }

#endif
