// The default-browser guide on a 1440 × 900 screen: the window is as tall as its content with no
// scroll bar, and when it switches to success it shrinks to the content left ("Do this later"
// gone) from the same top-left corner.
#include <gtest/gtest.h>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/PillButton.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingViews.h"

namespace gw {
namespace {

class DefaultBrowserGuideGeometryTest : public ::testing::Test, private test::LaptopScreen {
protected:
    void SetUp() override { test::controlAppearance(); }
    bool isDefault_ = false;
};

TEST_F(DefaultBrowserGuideGeometryTest, FollowsItsContentFromAFixedTopLeft) {
    DefaultBrowserGuideInterface::Callbacks callbacks;
    callbacks.onOpenSettings = [] { return true; };
    callbacks.isDefaultNow = [this] { return isDefault_; };
    DefaultBrowserGuide guide(callbacks, std::chrono::hours(1));
    guide.show();
    QApplication::processEvents();
    ASSERT_EQ(guide.window()->screen()->geometry(), QRect(0, 0, 1440, 900));
    QWidget* document = guide.scrollArea()->widget();
    EXPECT_FALSE(guide.scrollArea()->verticalScrollBar()->isVisible()) << "the content fits the screen";
    EXPECT_EQ(guide.window()->width(), DefaultBrowserGuide::width);
    EXPECT_EQ(document->height(), guide.scrollArea()->viewport()->height()) << "no blank space below the content";
    const QPoint shownAt = guide.window()->geometry().topLeft();
    const int waitingHeight = guide.window()->height();

    isDefault_ = true;
    guide.refreshStatus();
    QApplication::processEvents();
    ASSERT_TRUE(guide.succeeded());
    EXPECT_FALSE(guide.laterButton()->isVisible());
    EXPECT_LT(guide.window()->height(), waitingHeight) << "the space of \u201cDo this later\u201d is given back";
    EXPECT_EQ(guide.window()->geometry().topLeft(), shownAt);
    EXPECT_FALSE(guide.scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(document->height(), guide.scrollArea()->viewport()->height());
}

}  // namespace
}  // namespace gw
