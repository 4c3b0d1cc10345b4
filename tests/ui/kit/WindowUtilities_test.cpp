// Window placement, announcements, outside-click reporting and the text well.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Announce.h"
#include "ui/kit/CleanWellScrollView.h"
#include "ui/kit/DismissMonitor.h"
#include "ui/kit/VisibleWindowGeometry.h"

namespace gw {
namespace {

struct PlacementCase {
    const char* name;
    QSizeF wanted;
    QRectF anchor;
    QRectF visible;
    QRectF expected;
};

TEST(VisibleWindowGeometry, PlacesTheWindowInsideTheVisibleArea) {
    const QRectF screen(0, 0, 1440, 800);
    const PlacementCase cases[] = {
        {"taller than the screen: capped, top at the visible top", {520, 900}, {100, 50, 520, 600}, screen,
         {100, 0, 520, 800}},
        {"fits: keeps the anchor's top-left", {520, 400}, {100, 50, 520, 300}, screen, {100, 50, 520, 400}},
        {"grows downwards past the bottom: pushed up", {520, 400}, {100, 600, 520, 100}, screen, {100, 400, 520, 400}},
        {"left edge beyond the right edge: right edges meet", {520, 400}, {2000, 50, 10, 10}, screen,
         {920, 50, 520, 400}},
        {"left of the visible area: pulled in", {520, 400}, {-300, 50, 10, 10}, {12, 40, 1416, 748},
         {12, 50, 520, 400}},
        {"zero anchor: centred vertically, left edge 0", {520, 400}, {}, screen, {0, 200, 520, 400}},
        {"zero anchor on an offset area: left edge the area's", {520, 400}, {}, {12, 40, 1416, 748},
         {12, 214, 520, 400}},
        {"zero anchor, wider than the area: left edge the area's", {2000, 400}, {}, {12, 40, 1416, 748},
         {12, 214, 1416, 400}},
        {"empty visible area: anchor origin, wanted size", {520, 400}, {30, 40, 10, 10}, {0, 0, 0, 800},
         {30, 40, 520, 400}},
        {"empty visible area of no height", {520, 400}, {30, 40, 10, 10}, {0, 0, 1440, 0}, {30, 40, 520, 400}},
        {"second screen to the right", {520, 400}, {1500, 100, 520, 400}, {1440, 0, 1920, 1080},
         {1500, 100, 520, 400}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF got = VisibleWindowGeometry::constrainedFrame(c.wanted, c.anchor, c.visible);
        EXPECT_DOUBLE_EQ(got.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(got.y(), c.expected.y());
        EXPECT_DOUBLE_EQ(got.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(got.height(), c.expected.height());
    }
}

class RecordingSink final : public Announcer::Sink {
public:
    struct Spoken {
        QString text;
        QWidget* window;
        int priority;
    };
    explicit RecordingSink(std::vector<Spoken>* log) : log_(log) {}
    void announce(const QString& text, QWidget* window, int priority) override { log_->push_back({text, window, priority}); }

private:
    std::vector<Spoken>* log_;
};

TEST(Announce, SpeaksOnlyForVisibleWindowsAndNonEmptyText) {
    test::kitApp();
    std::vector<RecordingSink::Spoken> spoken;
    Announcer::shared().setSink(std::make_unique<RecordingSink>(&spoken));

    QWidget window;
    auto* child = new QLineEdit(&window);
    Announce::post(QStringLiteral("Checking…"), &window, false);  // hidden
    EXPECT_TRUE(spoken.empty());

    test::showActive(window);
    Announce::post(QString(), &window, true);                       // empty
    Announce::post(QStringLiteral("Checking…"), nullptr, false);   // no window
    EXPECT_TRUE(spoken.empty());

    Announce::post(QStringLiteral("Checking…"), child, false);
    Announce::post(QStringLiteral("Cloud Check failed."), &window, true);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[0].text, QStringLiteral("Checking…"));
    EXPECT_EQ(spoken[0].window, &window);
    EXPECT_EQ(spoken[0].priority, 50);
    EXPECT_EQ(spoken[1].priority, 90);

    window.showMinimized();
    QApplication::processEvents();
    if (window.isMinimized()) {
        Announce::post(QStringLiteral("Done."), &window, false);
        EXPECT_EQ(spoken.size(), 2u);
    }
    window.hide();
    Announce::post(QStringLiteral("Done."), &window, false);
    EXPECT_EQ(spoken.size(), 2u);

    // The Linux sink keeps one hidden accessible label per window with the latest text.
    Announcer::shared().setSink(Announcer::accessibleAlertSink());
    window.setWindowState(Qt::WindowNoState);
    test::showActive(window);
    Announce::post(QStringLiteral("Saved."), &window, false);
    Announce::post(QStringLiteral("Saved again."), &window, false);
    const auto regions = window.findChildren<QLabel*>(QStringLiteral("gw-announcement"));
    ASSERT_EQ(regions.size(), 1);
    EXPECT_EQ(regions.front()->accessibleName(), QStringLiteral("Saved again."));
    EXPECT_EQ(regions.front()->textFormat(), Qt::PlainText);
}

class DismissMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::kitApp();
        window_ = std::make_unique<QWidget>();
        window_->resize(200, 120);
        test::showActive(*window_);
    }
    void press(QPoint local) {
        const QPointF global = window_->mapToGlobal(QPointF(local));
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(local), QPointF(local), global, Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(local), global, Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window_->windowHandle(), &release);
    }
    std::unique_ptr<QWidget> window_;
};

TEST_F(DismissMonitorTest, ReportsEachPressOnceWhileRunning) {
    auto* inner = new QWidget(window_.get());
    inner->setGeometry(10, 10, 100, 100);
    inner->show();
    std::vector<QPoint> clicks;
    DismissMonitor monitor([&](QPoint where) { clicks.push_back(where); });

    press({20, 20});
    EXPECT_TRUE(clicks.empty());

    monitor.start();
    monitor.start();  // a second start installs nothing more
    EXPECT_TRUE(monitor.running());
    press({20, 20});
    press({150, 100});
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], window_->mapToGlobal(QPoint(20, 20)));
    EXPECT_EQ(clicks[1], window_->mapToGlobal(QPoint(150, 100)));

    monitor.stop();
    monitor.stop();
    press({20, 20});
    EXPECT_EQ(clicks.size(), 2u);

    monitor.start();
    press({30, 30});
    EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(DismissMonitorTest, APopupClosedWithoutAPressCountsAsAClickElsewhere) {
    QWidget popup(nullptr, Qt::Popup);
    popup.resize(80, 60);
    popup.show();
    QApplication::processEvents();
    int clicks = 0;
    DismissMonitor monitor([&](QPoint) { ++clicks; });
    monitor.start(&popup);
    popup.hide();
    EXPECT_EQ(clicks, 1);
}

TEST(CleanWellScrollView, OutlineFollowsTheFocus) {
    test::kitApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* well = new CleanWellScrollView;
    auto* text = new QPlainTextEdit;
    well->setDocumentView(text);
    auto* other = new QLineEdit;
    layout->addWidget(well);
    layout->addWidget(other);
    window.resize(300, 200);
    test::showActive(window);

    EXPECT_EQ(well->documentView(), text);
    EXPECT_EQ(text->parentWidget(), well);
    EXPECT_EQ(text->frameShape(), QFrame::NoFrame);
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(well->focused());
    text->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(well->focused());
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(well->focused());
    EXPECT_EQ(text->geometry(), well->rect().adjusted(CleanWellScrollView::contentInset, CleanWellScrollView::contentInset,
                                                      -CleanWellScrollView::contentInset, -CleanWellScrollView::contentInset));
}

}  // namespace
}  // namespace gw
