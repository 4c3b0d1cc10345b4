// Windows on a smaller laptop's desktop with a real window manager (openbox): a 1280 × 800 screen
// with a panel along the top, so the visible area starts 30 pixels down. The frame of each window
// (title bar included, as the X server has it) opens inside the visible area, and what does not
// fit scrolls inside the window. Without Xvfb, openbox or trayer the tests say so and skip.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QScreen>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ManagedDesktop.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/WindowPlacement.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

std::string shown(const QRect& r) {
    std::ostringstream text;
    text << "(" << r.x() << ", " << r.y() << ") " << r.width() << "×" << r.height();
    return text.str();
}

class SizesUnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<test::DesktopTrouble> trouble = test::smallLaptopDesktop()) {
            if (trouble->missing) GTEST_SKIP() << trouble->why;
            FAIL() << "the desktop did not start: " << trouble->why;
        }
        test::controlAppearance();
    }

    static void waitUntilSettled(QWidget* window, const char* after) {
        ASSERT_TRUE(test::waitUntil([&] { return test::ManagedDesktop::settled(window); }, std::chrono::seconds(20)))
            << "the window on screen never matched the window Qt placed, after " << after;
    }

    // Waits until the framed window lies inside the visible area (it may be fitted again once the
    // window manager has framed it), or the wait ends; then it must be settled there.
    static void waitUntilSettledInside(QWidget* window, const char* after) {
        test::waitUntil(
            [&] {
                const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(window);
                return test::ManagedDesktop::settled(window) && frame &&
                       window->screen()->availableGeometry().contains(*frame);
            },
            std::chrono::seconds(20));
        waitUntilSettled(window, after);
    }

    static void expectInsideTheVisibleArea(QWidget* window, const char* when) {
        const QRect available = window->screen()->availableGeometry();
        ASSERT_EQ(available, QRect(0, 30, 1280, 770)) << "the panel's strip is reserved";
        const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(window);
        ASSERT_TRUE(frame.has_value());
        EXPECT_GT(frame->height(), window->height()) << "the window manager gave it a title bar";
        EXPECT_TRUE(available.contains(*frame))
            << when << ": the frame " << shown(*frame) << " reaches outside the visible area " << shown(available);
    }
};

// The main window's usual size (1180 × 760 and its menu) is taller than this screen's visible
// area with a title bar: it opens smaller, its title bar under the panel.
TEST_F(SizesUnderWindowManager, TheMainWindowOpensWithItsTitleBarInsideTheVisibleArea) {
    test::AllSectionsHost host;
    auto main = host.makeWindow();
    main->show();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(main->window(), "showing the main window"));
    expectInsideTheVisibleArea(main->window(), "the main window");
}

// A look-alike link's hold with its details open: the window stays inside the visible area and
// the details scroll inside it.
TEST_F(SizesUnderWindowManager, TheHoldWindowWithItsDetailsOpenStaysInsideTheVisibleArea) {
    HoldWindow::setAnimationsOverride(false);
    HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("http://xn--pple-43d.com/login");
    hold.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    hold.signals = {
        {Signal::Kind::confusableCharacters,
         "The address contains letters from another alphabet that look like the letters of a familiar name, so it "
         "can pass for an address you know.",
         std::string("xn--pple-43d.com")},
        {Signal::Kind::lookalikeBrand, "The address uses the name of apple.com but belongs to another site.",
         std::string("xn--pple-43d.com")},
    };
    hold.sourceApp = "Mail";
    hold.queuedCount = 1;
    auto window = std::make_unique<HoldWindow>();
    window->presentHold(nullptr, hold);
    window->centre();
    window->bringToFront();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "showing the hold"));
    expectInsideTheVisibleArea(window->window(), "shown");
    window->toggleDetails();
    ASSERT_TRUE(window->detailsVisible());
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "opening the details"));
    expectInsideTheVisibleArea(window->window(), "with the details open");
    window->goBack();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// A first start with a held link: onboarding's first step and the hold window open together, and
// the hold window keeps itself above others. The application places them beside each other as
// the second one opens; on this screen they cannot stand apart, so the hold window takes the top
// right and onboarding the bottom left: both inside the visible area, and onboarding's controls
// (its bottom row) clear of the hold window.
TEST_F(SizesUnderWindowManager, OnboardingAndTheHoldWindowOpenWithOnboardingsControlsClear) {
    HoldWindow::setAnimationsOverride(false);
    OnboardingWindow::Callbacks callbacks;
    callbacks.onFinish = [](const std::optional<Interception::Browser>&, std::optional<bool>) {};
    callbacks.onIncumbentBrowser = [](const std::optional<Interception::Browser>&) {};
    callbacks.browsersProvider = [] { return std::vector<Interception::Browser>{}; };
    callbacks.trayAvailable = [] { return true; };
    OnboardingWindow onboarding(std::move(callbacks),
                                {[] { return false; }, [] { return std::optional<Interception::Browser>(); },
                                 [] { return std::optional<std::string>(); }});
    HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = DissectedURL::dissect(*WebURL::parse("https://paypal.com.secure-login.example/new-one"),
                                           ThreatLists::empty().psl());
    hold.signals = {{Signal::Kind::lookalikeBrand, "The address uses the name of paypal.com but belongs to another site.",
                     std::string("secure-login.example")}};
    hold.sourceApp = "Mail";
    auto window = std::make_unique<HoldWindow>();
    window->presentHold(nullptr, hold);
    window->centre();
    window->bringToFront();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "showing the hold"));
    onboarding.centreOnMenuBarScreen();
    // What the application does as the second window opens.
    WindowPlacement::placeBesideEachOther(onboarding.window(), window->window());
    onboarding.bringToFront();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(onboarding.window(), "showing onboarding"));
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "placing the hold"));
    expectInsideTheVisibleArea(onboarding.window(), "onboarding");
    expectInsideTheVisibleArea(window->window(), "the hold window");

    const std::optional<QRect> holdFrame = test::ManagedDesktop::frameOnScreen(window->window());
    ASSERT_TRUE(holdFrame.has_value());
    for (PillButton* control : {onboarding.primaryButton(), onboarding.backButton()}) {
        if (!control || !control->isVisible()) continue;
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        EXPECT_FALSE(holdFrame->intersects(onScreen))
            << "the hold window " << shown(*holdFrame) << " covers \"" << control->text().toStdString() << "\" at "
            << shown(onScreen);
    }
    window->goBack();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

}  // namespace
}  // namespace gw
