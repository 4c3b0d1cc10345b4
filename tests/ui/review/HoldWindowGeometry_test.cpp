// The hold window on a 1440 × 900 screen: opening and closing the details grows and shrinks the
// window downwards from where it was shown, with no scroll bar while the content fits the screen.
#include <gtest/gtest.h>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "engine/ThreatLists.h"
#include "app/windows/HoldHost.h"
#include "tests/ui/review/CloudCheckHoldHost.h"
#include "engine/WebURL.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

// Measures a real HoldWindow before and after its details open, once without a host and once with
// a host whose Cloud Check result makes the content taller. Each test presents a hold, centres the
// window, brings it to the front and processes events before it reads a position, since sizes and
// scroll bars settle only then. The hold carries three signals, a source app and a queue count, so
// there is plenty of text to lay out.
HoldPresentation hold() {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("https://secure-paypal-login.com/account/verify?session=8f2c61");
    presentation.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    presentation.signals = {
        {Signal::Kind::knownBad, "secure-paypal-login.com is on the signed list of known-bad sites.",
         std::string("secure-paypal-login.com")},
        {Signal::Kind::lookalikeBrand, "The address uses the name of paypal.com but belongs to another site.",
         std::string("secure-paypal-login.com")},
        {Signal::Kind::userInfoTrick, "The link hides its real destination behind text that looks like an address.",
         std::nullopt},
    };
    presentation.sourceApp = "Mail";
    presentation.queuedCount = 2;
    return presentation;
}

// The screen set-up is a base class, so it is in place before the window member is constructed.
class HoldWindowGeometryTest : public ::testing::Test, private test::LaptopScreen {
protected:
    void SetUp() override {
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
    }
    void TearDown() override { HoldWindow::setAnimationsOverride(std::nullopt); }

    // A window without a scroll area counts as having no scroll bar.
    bool scrollBarShown() const {
        auto* area = window_.window()->findChild<QScrollArea*>();
        return area && area->verticalScrollBar()->isVisible();
    }

    HoldWindow window_;
};

TEST_F(HoldWindowGeometryTest, DetailsKeepTheTopLeftAndNeedNoScrollBar) {
    // The expectations hold for this screen size only, so the test stops here on any other.
    ASSERT_EQ(window_.window()->screen()->geometry(), QRect(0, 0, 1440, 900));
    window_.presentHold(nullptr, hold());
    window_.centre();
    window_.bringToFront();
    QApplication::processEvents();
    // geometry() leaves out the window frame, so the position compared below is that of the
    // content area.
    const QPoint shownAt = window_.window()->geometry().topLeft();
    const int collapsed = window_.window()->height();
    EXPECT_FALSE(scrollBarShown());

    window_.toggleDetails();
    QApplication::processEvents();
    EXPECT_EQ(window_.window()->geometry().topLeft(), shownAt) << "opening the details";
    EXPECT_GT(window_.window()->height(), collapsed);
    EXPECT_FALSE(scrollBarShown()) << "the details fit the screen";

    window_.toggleDetails();
    QApplication::processEvents();
    EXPECT_EQ(window_.window()->geometry().topLeft(), shownAt) << "closing the details";
    // Closing must give back the exact starting height, so opening and closing leaves no growth
    // behind.
    EXPECT_EQ(window_.window()->height(), collapsed);
    EXPECT_FALSE(scrollBarShown());
}

// With a Cloud Check result and the details open the content is taller than the screen: the
// window stays inside the screen's available area and its content scrolls.
TEST_F(HoldWindowGeometryTest, ACloudCheckResultKeepsTheWindowInsideTheScreen) {
    test::CloudCheckHoldHost host;
    window_.presentHold(&host, hold());
    window_.centre();
    window_.bringToFront();
    QApplication::processEvents();
    window_.checkInCloud();
    QApplication::processEvents();
    // The host has to have answered by now; without a result the content would not be tall enough
    // for the checks below.
    ASSERT_TRUE(window_.cloudResult().has_value());
    // A successful check can open the details itself, and toggling then would close them again.
    if (!window_.detailsVisible()) window_.toggleDetails();
    QApplication::processEvents();
    const QRect available = window_.window()->screen()->availableGeometry();
    // Includes the title bar and borders, so these must fit the available area as well.
    const QRect frame = window_.window()->frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << "frame (" << frame.x() << ", " << frame.y() << ") " << frame.width()
                                           << "×" << frame.height() << " on a screen " << available.height()
                                           << " high";
    EXPECT_GE(window_.expandedHeight(), window_.window()->height()) << "the content is taller than the window";
    EXPECT_TRUE(scrollBarShown()) << "and scrolls inside it";
}

}  // namespace
}  // namespace gw
