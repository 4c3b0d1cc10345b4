// The hold window among the application's other windows on a desktop with a real window manager
// (WindowStackingDesktop.h). The hold window keeps itself, and what it opens (the Flight Check
// window and its consent dialog, which come above it), above other applications' windows, never
// above our own: every window the user brings forward and every dialog of ours comes above it,
// above the window it belongs to (beside another application: WindowStackingOtherApplication_test).
// A minimised hold window must come back when another link is held or Glintwatch is started
// again, since a desktop without a taskbar offers no other way back to it. At a first start,
// onboarding and the hold window are both whole, and onboarding opens centred whenever it opens
// alone. Without Xvfb, openbox or trayer the tests say so and skip.
#include <gtest/gtest.h>

#ifdef GW_APP_WIDGETS

#include "tests/app/WindowStackingDesktop.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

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
    EXPECT_TRUE(waitUntil([&] { return above(mainWindow, hold_->window()); }, 20s))
        << "the main window comes above the hold window; bottom to top: " << titles();

    const OurWindow table[] = {
        problemReport("Report a Problem"),
        onboarding("onboarding (Run Setup Again)"),
    };
    for (const OurWindow& row : table) {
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
