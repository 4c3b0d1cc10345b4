// The hold window on a desktop with a real window manager (openbox) and a panel along the bottom
// edge: a 1440 × 900 screen whose available area ends 32 pixels above its bottom. The window
// manager frames the window with a title bar, which Qt learns only once the window is on screen.
// The window's frame, title bar included and as the X server has it, stays inside the available
// area, and content taller than that scrolls inside the window. Without Xvfb, openbox or trayer
// the tests say so and skip.
#include <gtest/gtest.h>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/windows/HoldHost.h"
#include "tests/ui/review/CloudCheckHoldHost.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ManagedDesktop.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

HoldPresentation hold(const std::string& address, std::vector<Signal> signals) {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse(address);
    presentation.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    presentation.signals = std::move(signals);
    presentation.sourceApp = "Mail";
    presentation.queuedCount = 2;
    return presentation;
}

// A link with three reasons: it fits the screen until a Cloud Check result is shown.
HoldPresentation threeReasons() {
    return hold("https://secure-paypal-login.com/account/verify?session=8f2c61",
                {
                    {Signal::Kind::knownBad, "secure-paypal-login.com is on the signed list of known-bad sites.",
                     std::string("secure-paypal-login.com")},
                    {Signal::Kind::lookalikeBrand,
                     "The address uses the name of paypal.com but belongs to another site.",
                     std::string("secure-paypal-login.com")},
                    {Signal::Kind::userInfoTrick,
                     "The link hides its real destination behind text that looks like an address.", std::nullopt},
                });
}

// A long link with every reason a link can give at once, each told at length (as a translation
// may tell it): taller than the screen from the start.
HoldPresentation everyReason() {
    return hold(
        "https://www.paypal.com.account-security.example@secure-paypal-login.com/signin/verify/identity/"
        "confirm?session=8f2c61d0a9b74e3c&locale=en_GB&next=https%3A%2F%2Fwww.paypal.com%2Fmyaccount%2Fsummary"
        "&redirect=https%3A%2F%2Fsecure-paypal-login.com%2Fsignin%2Fcomplete%3Ftoken%3Dc4d1e2f3a4b5c6d7e8f9",
        {
            {Signal::Kind::knownBad,
             "secure-paypal-login.com is on the signed list of known-bad sites that Glintwatch keeps up to date "
             "on this computer.",
             std::string("secure-paypal-login.com")},
            {Signal::Kind::lookalikeBrand,
             "The address uses the name of paypal.com but belongs to another site, which has nothing to do with "
             "the company of that name.",
             std::string("secure-paypal-login.com")},
            {Signal::Kind::confusableCharacters,
             "The address contains letters from another alphabet that look like the letters of a familiar name, "
             "so it can pass for an address you know.",
             std::string("secure-paypal-login.com")},
            {Signal::Kind::userInfoTrick,
             "The link hides its real destination behind text that looks like an address: everything before the "
             "@ sign is ignored when it opens.",
             std::nullopt},
            {Signal::Kind::embeddedDestination,
             "The link carries another address inside it and may send you on to a site it does not show before "
             "you see where you are going.",
             std::string("www.paypal.com")},
        });
}

std::string shown(const QRect& r) {
    std::ostringstream text;
    text << "(" << r.x() << ", " << r.y() << ") " << r.width() << "×" << r.height();
    return text.str();
}

class HoldWindowUnderWindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<test::DesktopTrouble> trouble = test::laptopDesktop()) {
            if (trouble->missing) GTEST_SKIP() << trouble->why;
            FAIL() << "the desktop did not start: " << trouble->why;
        }
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
        holdWindow_ = std::make_unique<HoldWindow>();
    }
    void TearDown() override {
        if (holdWindow_ && holdWindow_->window()->isVisible()) holdWindow_->goBack();
        holdWindow_.reset();
        HoldWindow::setAnimationsOverride(std::nullopt);
    }

    // Presents the hold as the application does the first time and waits until the window manager
    // has framed it and the window stands where Qt means it to.
    void showFirstHold(const HoldPresentation& presentation) {
        holdWindow_->presentHold(&host_, presentation);
        holdWindow_->centre();
        holdWindow_->bringToFront();
        waitUntilSettled("the window manager framing the window");
    }

    void waitUntilSettled(const char* after) {
        ASSERT_TRUE(test::waitUntil([&] { return test::ManagedDesktop::settled(holdWindow_->window()); },
                                    std::chrono::seconds(20)))
            << "the window on screen never matched the window Qt placed, after " << after;
    }

    // The frame on screen is inside the screen's available area.
    void expectInsideTheAvailableArea(const char* when) {
        const QRect available = holdWindow_->window()->screen()->availableGeometry();
        ASSERT_EQ(available, QRect(0, 0, 1440, 868)) << "the panel's strip is reserved";
        const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(holdWindow_->window());
        ASSERT_TRUE(frame.has_value());
        EXPECT_GT(frame->height(), holdWindow_->window()->height()) << "the window manager gave it a title bar";
        EXPECT_TRUE(available.contains(*frame))
            << when << ": the frame " << shown(*frame) << " reaches outside the available area "
            << shown(available);
    }

    // The content is taller than the window and scrolls inside it.
    void expectScrollingInside() {
        auto* area = holdWindow_->window()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_GT(area->widget()->height(), area->viewport()->height());
        EXPECT_EQ(area->verticalScrollBar()->maximum(), area->widget()->height() - area->viewport()->height());
        EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    }

    test::CloudCheckHoldHost host_;
    // Made once the desktop and the application are there.
    std::unique_ptr<HoldWindow> holdWindow_;
};

// The result of a Cloud Check and then the details make the content taller than the screen.
TEST_F(HoldWindowUnderWindowManagerTest, ACloudCheckResultKeepsTheFramedWindowInsideTheAvailableArea) {
    ASSERT_NO_FATAL_FAILURE(showFirstHold(threeReasons()));
    expectInsideTheAvailableArea("shown");

    holdWindow_->checkInCloud();
    ASSERT_TRUE(holdWindow_->cloudResult().has_value());
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled("the Cloud Check result"));
    expectInsideTheAvailableArea("with the Cloud Check result");

    if (!holdWindow_->detailsVisible()) holdWindow_->toggleDetails();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled("opening the details"));
    expectInsideTheAvailableArea("with the result and the details");
    expectScrollingInside();
}

// A hold taller than the screen from its first showing: the window is sized before the window
// manager's title bar is known, and fitted again once it is.
TEST_F(HoldWindowUnderWindowManagerTest, AHoldTallerThanTheScreenIsFittedOnceTheWindowManagerFramesIt) {
    ASSERT_NO_FATAL_FAILURE(showFirstHold(everyReason()));
    const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(holdWindow_->window());
    ASSERT_TRUE(frame.has_value());
    const int titleBar = frame->height() - holdWindow_->window()->height();
    ASSERT_GT(holdWindow_->collapsedHeight() + titleBar, holdWindow_->window()->screen()->availableGeometry().height())
        << "the hold and its title bar are taller than the available area";
    expectInsideTheAvailableArea("shown");
    expectScrollingInside();

    // The next hold comes to the same window, hidden since the last decision, and fits too.
    holdWindow_->goBack();
    holdWindow_->presentHold(&host_, everyReason());
    holdWindow_->bringToFront();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled("the next hold"));
    expectInsideTheAvailableArea("the next hold");
}

}  // namespace
}  // namespace gw
