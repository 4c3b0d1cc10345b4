/*
 * Feeds snapshots to the tray panel through apply() and reads back the status item's writes, the
 * panel's texts and frames, and the requests that reach a recording host. Opening and closing go
 * through present(), close() and the status item's click handler, on a clock the test moves,
 * because a click too soon after a close does not open the panel again. The content is made on the
 * first opening or first look, so what a test reads first can matter. The last tests take the row
 * button, the icon chip and the link button on their own.
 */
#include "ui/menubar/MenuBarPanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>

#include "BuildConfig.h"
#include "stores/Localization.h"
#include "stores/Product.h"
#include "tests/ui/menubar/MenubarTestSupport.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Announce.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

// The announcer owns its sink, so the spoken texts live in a shared vector that the fixture can
// still read. The widget and the number passed along are ignored.
class RecordingSink final : public Announcer::Sink {
public:
    explicit RecordingSink(std::shared_ptr<std::vector<QString>> spoken) : spoken_(std::move(spoken)) {}
    void announce(const QString& text, QWidget*, int) override { spoken_->push_back(text); }

private:
    std::shared_ptr<std::vector<QString>> spoken_;
};

// Builds a snapshot from the parts the tests vary. An absent count is not the same as 0: without
// checkedToday the count card is left out, while passedThroughToday of 0 leaves out only the line
// about links passed through.
PanelSnapshot snapshot(AppState state, bool hold = false, std::optional<int> checked = std::nullopt,
                       std::optional<int> passed = std::nullopt, bool last = false) {
    PanelSnapshot s;
    s.state = state;
    s.heldLinks = hold ? 1 : 0;
    s.checkedToday = checked;
    s.passedThroughToday = passed;
    // A fixed last link; the outcome heldWentBack is what the row later shows as "held for
    // review".
    if (last) s.lastChecked = PanelSnapshot::LastChecked{"example.com", Activity::Outcome::heldWentBack, "09:41"};
    return s;
}

class MenuBarPanelTest : public ::testing::Test {
protected:
    // The sink goes in before the panel is made, so anything announced while building would be
    // recorded too.
    void SetUp() override {
        test::controlAppearance();
        spoken_ = std::make_shared<std::vector<QString>>();
        Announcer::shared().setSink(std::make_unique<RecordingSink>(spoken_));
        make(true);
    }
    // The panel goes first, while its host and the recording sink still exist. The announcer is
    // shared by the whole process, so the usual sink is put back for the tests that follow.
    void TearDown() override {
        panel_.reset();
        Announcer::shared().setSink(Announcer::accessibleAlertSink());
    }

    // Replaces the panel and its host, so a test can start again without an updater. The old panel
    // must go before the host it points to. item_ is taken before the status item is moved into
    // the panel, and is valid only until the next make().
    void make(bool withUpdater) {
        panel_.reset();
        host_ = std::make_unique<test::RecordingPanelHost>(withUpdater);
        auto item = std::make_unique<test::RecordingStatusItem>();
        item_ = item.get();
        panel_ = std::make_unique<MenuBarPanel>(host_.get(), std::move(item), clock_.function());
        panel_->setOnTick([this] { ++ticks_; });
    }

    // The menu as text, one entry per row, with "---" for a separator, so that order and grouping
    // are compared together.
    std::vector<std::string> menuRows() {
        QMenu menu;
        panel_->populateSecondaryMenu(menu);
        std::vector<std::string> rows;
        for (QAction* action : menu.actions()) {
            rows.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        }
        return rows;
    }

    // Fills the menu again on each call, so a tick or a title reflects the host at that moment.
    // Look an action up again after the host changes instead of keeping the pointer. The answer is
    // null when no row has exactly this title.
    QAction* menuAction(QMenu& menu, const std::string& title) {
        panel_->populateSecondaryMenu(menu);
        for (QAction* action : menu.actions()) {
            if (action->text().toStdString() == title) return action;
        }
        return nullptr;
    }

    test::TestClock clock_;
    std::unique_ptr<test::RecordingPanelHost> host_;
    // Owned by panel_; the fixture only looks at it and plays the tray through it.
    test::RecordingStatusItem* item_ = nullptr;
    // Declared after the clock and the host it uses, so it is also destroyed before them.
    std::unique_ptr<MenuBarPanel> panel_;
    std::shared_ptr<std::vector<QString>> spoken_;
    int ticks_ = 0;
};

TEST_F(MenuBarPanelTest, MissingThreatDataIsShownBelowTheState) {
    PanelSnapshot s = snapshot(AppState::checking);
    panel_->apply(s);
    // The height without the notice, which the panel must return to exactly once the data is
    // there.
    const int plain = panel_->frames().height;
    EXPECT_FALSE(panel_->frames().threatData);
    s.threatDataMissing = true;
    panel_->apply(s);
    EXPECT_NE(panel_->threatDataText().indexOf(QStringLiteral("No threat data is loaded")), -1);
    ASSERT_TRUE(panel_->frames().threatData);
    EXPECT_GE(panel_->frames().threatData->top(), panel_->frames().stateCard.bottom());
    EXPECT_GT(panel_->frames().height, plain);
    // The status item's label carries the notice too, so it can be read without opening the panel.
    EXPECT_NE(item_->label.indexOf(QStringLiteral("No threat data is loaded")), -1);
    s.threatDataMissing = false;
    panel_->apply(s);
    EXPECT_FALSE(panel_->frames().threatData);
    EXPECT_EQ(panel_->frames().height, plain);
}

TEST_F(MenuBarPanelTest, StatusItemWritesOnlyWhatChanged) {
    // Starts with a space because it is appended to the tooltip text to form the label.
    const std::string heldLabel = " A link is held for review and waiting for you.";
    panel_->apply(snapshot(AppState::paused, true));
    EXPECT_EQ(item_->variant, StatusIcon::Variant::paused);
    EXPECT_TRUE(item_->badged);
    const std::string tooltip = "Paused \u2014 Paused \u2014 links open directly in your browser.";
    EXPECT_EQ(item_->toolTip.toStdString(), tooltip);
    EXPECT_EQ(item_->label.toStdString(), tooltip + heldLabel);

    // The same snapshot again, as the once-a-second refresh does: nothing reaches the tray.
    const int writes = item_->writes();
    panel_->apply(snapshot(AppState::paused, true));
    EXPECT_EQ(item_->writes(), writes);

    // The hold is decided: glyph and label change, the tooltip does not.
    const int tooltips = item_->toolTipWrites;
    panel_->apply(snapshot(AppState::paused, false));
    EXPECT_FALSE(item_->badged);
    EXPECT_EQ(item_->toolTipWrites, tooltips);
    EXPECT_EQ(item_->label.toStdString(), tooltip);
    // Two writes, one for the glyph and one for the label. A third would mean the unchanged
    // tooltip had been sent again.
    EXPECT_EQ(item_->writes(), writes + 2);

    panel_->apply(snapshot(AppState::notDefaultBrowser));
    EXPECT_EQ(item_->variant, StatusIcon::Variant::notChecking);
}

// With several links held the row, its reader name and the status icon's label say how many; one
// held link reads as before.
TEST_F(MenuBarPanelTest, TheHeldRowSaysHowManyLinksAreHeld) {
    struct Case {
        int held;
        const char* title;
        const char* waiting;
    };
    // The last case goes back to one link after ten, so a plural left over from the case before
    // would show.
    const Case cases[] = {
        {1, "A link is held for review", "A link is held for review and waiting for you."},
        {2, "2 links are held for review", "2 links are held for review and waiting for you."},
        {10, "10 links are held for review", "10 links are held for review and waiting for you."},
        {1, "A link is held for review", "A link is held for review and waiting for you."},
    };
    for (const Case& c : cases) {
        PanelSnapshot s = snapshot(AppState::checking);
        s.heldLinks = c.held;
        panel_->apply(s);
        PanelRowButton* row = panel_->reviewHoldRow();
        ASSERT_NE(row, nullptr);
        // The panel is never opened here, so the row is asked whether it was hidden itself, not
        // whether it can be seen.
        EXPECT_FALSE(row->isHidden()) << c.held;
        EXPECT_EQ(row->title().toStdString(), c.title) << c.held;
        EXPECT_EQ(row->subtitle().toStdString(), "Review now") << c.held;
        EXPECT_EQ(row->accessibleName().toStdString(), c.waiting) << c.held;
        EXPECT_TRUE(item_->badged) << c.held;
        // The label begins with the text for the state, so only its end is compared.
        EXPECT_TRUE(item_->label.endsWith(QString::fromUtf8(c.waiting))) << item_->label.toStdString();
    }
    // With nothing held the row is hidden but still exists, and the label loses its last sentence.
    panel_->apply(snapshot(AppState::checking));
    EXPECT_TRUE(panel_->reviewHoldRow()->isHidden());
    EXPECT_EQ(item_->label.indexOf(QStringLiteral("held for review")), -1);
}

TEST_F(MenuBarPanelTest, SecondaryMenuWithAndWithoutAnUpdater) {
    const std::string about = std::string("About Glintwatch (") + build::version + ")";
    const std::vector<std::string> withUpdater = {about, "Report a Problem\u2026", "Contact Support", "---",
                                                  "Check for Updates\u2026", "---", "Run Setup Again\u2026", "---",
                                                  "Open at Login", "---", "Uninstall Glintwatch\u2026",
                                                  "Copy Diagnostics", "---", "Quit Glintwatch"};
    EXPECT_EQ(menuRows(), withUpdater);

    make(false);
    std::vector<std::string> without = withUpdater;
    // Positions 4 and 5 go. The separator at 3 stays, so Contact Support and Run Setup Again are
    // still one separator apart.
    without.erase(without.begin() + 4, without.begin() + 6);  // the item and its separator
    EXPECT_EQ(menuRows(), without);

    QMenu menu;
    QAction* aboutAction = menuAction(menu, about);
    ASSERT_NE(aboutAction, nullptr);
    EXPECT_EQ(aboutAction->toolTip().toStdString(),
              std::string("Version ") + build::version + ", build " + build::buildNumber);
    EXPECT_EQ(menuAction(menu, "Quit Glintwatch")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST_F(MenuBarPanelTest, SecondaryMenuCommandsReachTheHost) {
    QMenu menu;
    menuAction(menu, std::string("About Glintwatch (") + build::version + ")")->trigger();
    menuAction(menu, "Report a Problem\u2026")->trigger();
    menuAction(menu, "Contact Support")->trigger();
    menuAction(menu, "Check for Updates\u2026")->trigger();
    menuAction(menu, "Run Setup Again\u2026")->trigger();
    menuAction(menu, "Copy Diagnostics")->trigger();
    // The commands arrive by three ways: About opens a section of the main window, Contact Support
    // forwards an address, and the other four are noted by name in the order they were triggered.
    EXPECT_EQ(host_->opened, std::vector<MainSection>{MainSection::about});
    EXPECT_EQ(host_->forwarded, std::vector<std::string>{Product::contactURL()});
    EXPECT_EQ(host_->calls, (std::vector<std::string>{"openProblemReport", "checkForUpdates", "showOnboarding",
                                                      "copyDiagnostics"}));

    // Open at Login: unchecked asks to enable, checked to disable.
    QAction* login = menuAction(menu, "Open at Login");
    EXPECT_FALSE(login->isChecked());
    login->trigger();
    // The tick follows the status the host reports, so that is set before the menu is filled
    // again. The next trigger then asks for false.
    host_->login = LoginItem::Status::enabled;
    login = menuAction(menu, "Open at Login");
    EXPECT_TRUE(login->isChecked());
    login->trigger();
    EXPECT_EQ(host_->loginRequests, (std::vector<bool>{true, false}));

    // Uninstall closes the panel first, then runs the removal.
    int uninstalls = 0;
    panel_->setUninstallAction([&] { ++uninstalls; });
    // The panel has to be open for the closing to show.
    panel_->present(std::nullopt);
    ASSERT_TRUE(panel_->isShown());
    menuAction(menu, "Uninstall Glintwatch\u2026")->trigger();
    EXPECT_FALSE(panel_->isShown());
    EXPECT_EQ(uninstalls, 1);
}

TEST_F(MenuBarPanelTest, ClickJustAfterACloseDoesNotReopen) {
    // Nothing has been closed yet, so the first click opens at once.
    item_->handler(StatusItem::Click::primary);
    ASSERT_TRUE(panel_->isShown());
    item_->handler(StatusItem::Click::primary);  // a click while open closes
    EXPECT_FALSE(panel_->isShown());

    // 0.1 s after the close the click is ignored. Otherwise a click on the icon that had just
    // closed the panel could bring it straight back.
    clock_.advance(100ms);
    item_->handler(StatusItem::Click::primary);
    EXPECT_FALSE(panel_->isShown());

    // The ignored click did not start the wait again: the time still counts from the close, so 100
    // ms and 200 ms add up to 0.3 s, which is enough.
    clock_.advance(200ms);  // 0.3 s after the close
    item_->handler(StatusItem::Click::primary);
    EXPECT_TRUE(panel_->isShown());

    // A secondary click closes an open panel.
    panel_->showSecondaryMenu();
    EXPECT_FALSE(panel_->isShown());
}

TEST_F(MenuBarPanelTest, OpeningTicksOnceAndRefreshesEverySecondWhileShown) {
    panel_->present(std::nullopt);
    // Opening ticks by itself. No events are processed in this test, so the refresh timer cannot
    // have added a tick.
    EXPECT_EQ(ticks_, 1);
    EXPECT_TRUE(panel_->refreshTimerRunning());
    EXPECT_FALSE(panel_->isWindowMode());
    panel_->present(std::nullopt);  // already shown
    EXPECT_EQ(ticks_, 1);
    // Closing has to stop the timer, or a hidden panel would go on refreshing every second.
    panel_->close();
    EXPECT_FALSE(panel_->refreshTimerRunning());
}

TEST_F(MenuBarPanelTest, ThePopupDrawsItsOwnEdge) {
    panel_->apply(snapshot(AppState::checking));
    QWidget* view = panel_->panelView();
    const QSize content = view->size();
    const QColor ground = Theme::ground.color();
    // The sum of the differences in red, green and blue, from 0 for the same colour to 765 between
    // black and white.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };

    // Without compositing: an opaque rectangle whose outermost pixels are a hairline that stands
    // out from the ground (and from a white window behind it).
    panel_->setPopupLook(true, false);
    // The first argument asks for the popup look, the second says whether the desktop composites.
    // Without compositing the view keeps the size of its content.
    EXPECT_EQ(view->size(), content);
    QImage plain = view->grab().toImage();
    const QPoint middleLeft(0, plain.height() / 2);
    EXPECT_GT(distance(plain.pixelColor(middleLeft), ground), 60);
    EXPECT_GT(distance(plain.pixelColor(middleLeft), Qt::white), 60);
    // The image counts device pixels, so 4 logical pixels are multiplied by the ratio: at a ratio
    // of 2 the sample is at x = 8, past the hairline.
    EXPECT_LT(distance(plain.pixelColor(QPoint(int(4 * plain.devicePixelRatio()), plain.height() / 2)), ground), 8)
        << "the ground just inside";

    // Where the desktop composites: room for a shadow around the content, clear at the far
    // corners, shaded under the panel, and the content keeps its size.
    panel_->setPopupLook(true, true);
    // The margin on each side. A view 392 wide around content 360 wide would give 16.
    const int room = (view->width() - content.width()) / 2;
    ASSERT_GT(room, 0);
    EXPECT_EQ(view->size(), content + QSize(2 * room, 2 * room));
    // Converted so that each pixel has an alpha value to read, whatever format the grab had.
    QImage shadowed = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const double ratio = shadowed.devicePixelRatio();
    EXPECT_EQ(qAlpha(shadowed.pixel(0, 0)), 0);
    // Halfway across and 3 logical pixels below the content's lower edge, where only the shadow
    // can be. The width is already in device pixels; the height is not and needs the ratio.
    const QPoint underneath(int(shadowed.width() / 2), int((room + content.height() + 3) * ratio));
    EXPECT_GT(qAlpha(shadowed.pixel(underneath)), 0) << "the shadow below the panel";

    // A press in the shadow is outside the panel.
    panel_->present(std::nullopt);
    ASSERT_TRUE(panel_->isShown());
    // Set again after opening, so that the margin is there whatever look the opening chose.
    panel_->setPopupLook(true, true);
    const QPoint topLeft = view->mapToGlobal(QPoint(0, 0));
    // Two pixels past the margin is inside the content. The press at (2, 2) further down is still
    // inside the view but in its shadow, and counts as outside.
    panel_->closeIfOutside(topLeft + QPoint(room + 2, room + 2));
    EXPECT_TRUE(panel_->isShown());
    panel_->closeIfOutside(topLeft + QPoint(2, 2));
    EXPECT_FALSE(panel_->isShown());
}

TEST_F(MenuBarPanelTest, WithoutATrayThePanelIsANormalWindow) {
    // No button means that no tray shows the icon, so there is nothing for a popup to hang from.
    item_->button = false;
    panel_->present(std::nullopt);
    ASSERT_TRUE(panel_->isShown());
    EXPECT_TRUE(panel_->isWindowMode());
    EXPECT_EQ(panel_->panelView()->windowType(), Qt::Window);
    // A press elsewhere does not close a normal window.
    panel_->closeIfOutside(panel_->panelView()->frameGeometry().bottomRight() + QPoint(50, 50));
    EXPECT_TRUE(panel_->isShown());
    panel_->close();
    item_->button = true;
    // Moves past the short time after a close in which a click is ignored.
    clock_.advance(1s);
    panel_->present(std::nullopt);
    // The kind of window is chosen at each opening: the same panel that was a normal window is now
    // a popup.
    EXPECT_EQ(panel_->panelView()->windowType(), Qt::Popup);
    panel_->closeIfOutside(panel_->panelView()->frameGeometry().topLeft());  // edge counts as inside
    EXPECT_TRUE(panel_->isShown());
    panel_->closeIfOutside(panel_->panelView()->frameGeometry().bottomRight() + QPoint(50, 50));
    EXPECT_FALSE(panel_->isShown());
}

// An alert raised just before the panel opens as a window (a failed login item at the end of
// setup) stays in front and keeps the focus: the panel it blocks must not hide it.
TEST_F(MenuBarPanelTest, AnAlertThatIsUpStaysInFrontOfThePanelWindow) {
    // Without a tray the panel opens as a normal window, which could take the focus from the
    // alert.
    item_->button = false;
    Alert alert;
    alert.message = QStringLiteral("Open at Login could not be changed");
    alert.buttons = {QStringLiteral("OK")};
    alert.returnButton = 0;
    alert.escapeButton = 0;
    AlertDialog dialog(alert);
    dialog.open();
    // Lets the dialog become active before the panel opens.
    QApplication::processEvents();
    panel_->present(std::string("Glintwatch is running."));
    // Activation arrives through the event queue, and several rounds give a late change the chance
    // to show.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    ASSERT_TRUE(panel_->isWindowMode());
    EXPECT_EQ(QApplication::activeWindow(), &dialog);
    dialog.answer(0);
}

TEST_F(MenuBarPanelTest, StateMessageIsAnnouncedOnceWhileOpen) {
    panel_->present(std::nullopt);
    panel_->apply(snapshot(AppState::checking));  // unchanged since building: not announced
    panel_->apply(snapshot(AppState::paused));
    panel_->apply(snapshot(AppState::paused));
    panel_->apply(snapshot(AppState::paused));
    // Three snapshots alike, as the refresh each second sends them, are spoken once. Otherwise a
    // screen reader would repeat the message every second.
    ASSERT_EQ(spoken_->size(), 1u);
    EXPECT_EQ(spoken_->front().toStdString(), panelMessage(AppState::paused));

    // A change while closed is remembered, not announced later.
    panel_->close();
    panel_->apply(snapshot(AppState::notDefaultBrowser));
    clock_.advance(1s);
    panel_->present(std::nullopt);
    panel_->apply(snapshot(AppState::notDefaultBrowser));
    EXPECT_EQ(spoken_->size(), 1u);
    // Differs from the remembered state, notDefaultBrowser, while the panel is open, so it is
    // spoken.
    panel_->apply(snapshot(AppState::checking));
    EXPECT_EQ(spoken_->size(), 2u);
}

// The content is made on the first opening (or first look), showing the last snapshot applied
// exactly as content made before it; until then snapshots reach the status item only.
TEST_F(MenuBarPanelTest, TheContentIsMadeOnFirstOpeningWithTheLastSnapshot) {
    // Differs from the last snapshot in state, hold and counts, so content made from the wrong one
    // would show.
    const PanelSnapshot first = snapshot(AppState::notDefaultBrowser, false, 1);
    const PanelSnapshot last = snapshot(AppState::paused, true, 3, 2, true);
    panel_->apply(first);
    panel_->apply(last);
    // Checked before anything else is read, because looking at the content would make it.
    EXPECT_FALSE(panel_->contentMade()) << "nothing at start but the status item";
    EXPECT_EQ(item_->variant, StatusIcon::Variant::paused);
    EXPECT_TRUE(item_->badged);

    panel_->present(std::nullopt);
    EXPECT_TRUE(panel_->contentMade());
    EXPECT_TRUE(panel_->isShown());
    EXPECT_EQ(ticks_, 1);
    EXPECT_TRUE(spoken_->empty()) << "a state reached while closed is not announced on opening";

    // The same snapshot on content made before it.
    auto otherHost = std::make_unique<test::RecordingPanelHost>(true);
    // Declared after its own host, so it is destroyed first. It shares only the clock with the
    // fixture's panel.
    MenuBarPanel early(otherHost.get(), std::make_unique<test::RecordingStatusItem>(), clock_.function());
    // This first look is what makes the content, ahead of the two snapshots.
    ASSERT_NE(early.panelView(), nullptr);
    EXPECT_TRUE(early.contentMade());
    early.apply(first);
    early.apply(last);

    EXPECT_EQ(panel_->stateTitleText(), early.stateTitleText());
    EXPECT_EQ(panel_->stateTitleText().toStdString(), headline(AppState::paused));
    EXPECT_EQ(panel_->messageText(), early.messageText());
    EXPECT_EQ(panel_->countValueText(), QStringLiteral("3"));
    EXPECT_EQ(panel_->passedThroughText(), early.passedThroughText());
    EXPECT_FALSE(panel_->passedThroughText().isEmpty());
    EXPECT_EQ(panel_->currentFix(), AppStateFix::resume);
    EXPECT_EQ(panel_->lastCheckedRow()->accessibleName(), early.lastCheckedRow()->accessibleName());
    // Compared frame by frame, so that a difference names the part that moved.
    const MenuBarPanel::Frames made = panel_->frames(), before = early.frames();
    EXPECT_EQ(made.height, before.height);
    EXPECT_EQ(made.stateCard, before.stateCard);
    EXPECT_EQ(made.fix, before.fix);
    EXPECT_EQ(made.reviewHold, before.reviewHold);
    EXPECT_EQ(made.lastChecked, before.lastChecked);
    EXPECT_EQ(made.countCard, before.countCard);
    EXPECT_EQ(made.passedThrough, before.passedThrough);
    EXPECT_FALSE(made.pause.has_value()) << "paused: no pause link";
}

TEST_F(MenuBarPanelTest, IntroductionShowsForOneOpeningOnly) {
    panel_->apply(snapshot(AppState::checking));
    const int plainHeight = panel_->frames().height;
    panel_->present(std::string("Glintwatch lives here now."));
    MenuBarPanel::Frames f = panel_->frames();
    ASSERT_TRUE(f.introCard.has_value());
    // The label's height depends on the font and on how the words wrap, so it is read and the
    // other numbers are worked out from it.
    const int h = f.introLabel->height();
    // 16 pixels at each side of a 360-pixel panel leave 328. The label sits 14 further in on all
    // sides, which gives x = 30, y = 68, a width of 300 and 28 more in the card's height.
    EXPECT_EQ(*f.introCard, QRect(16, 54, 328, h + 28));
    EXPECT_EQ(*f.introLabel, QRect(30, 68, 300, h));
    // The state card moves down from 54 by the introduction and a gap of 16. For a label 32 high
    // that is 54 + 32 + 28 + 16 = 130, and the panel grows by the same 76.
    EXPECT_EQ(f.stateCard.top(), 54 + h + 28 + 16);
    EXPECT_EQ(f.height, plainHeight + h + 28 + 16);

    // Closing drops the introduction and the room it took; the next opening does not bring it
    // back.
    panel_->close();
    EXPECT_FALSE(panel_->frames().introCard.has_value());
    EXPECT_EQ(panel_->frames().height, plainHeight);
    clock_.advance(1s);
    panel_->present(std::nullopt);
    EXPECT_FALSE(panel_->frames().introCard.has_value());

    // Given while already open: shown at once.
    panel_->present(std::string("Again."));
    EXPECT_TRUE(panel_->frames().introCard.has_value());
    EXPECT_EQ(panel_->introText(), QStringLiteral("Again."));
}

// Opened without a tray, the introduction says how to come back without one; once a tray shows the
// icon (the desktop's panel started late), it takes the tray's words within a tick.
TEST_F(MenuBarPanelTest, ANoTrayIntroductionTakesTheTrayWordsWhenATrayAppears) {
    const std::string noTray = "Glintwatch is running. Open it from your application menu, or run glintwatch.";
    const std::string withTray = "Glintwatch lives here now. Click the tray icon any time.";
    // Runs the event loop on real time, not on the fixture's clock, since the refresh timer is a
    // real one. It asks once more at the end, so a condition met just as the 10 seconds run out
    // still counts.
    const auto spinUntil = [](const std::function<bool()>& ready) {
        QElapsedTimer clock;
        clock.start();
        while (!ready() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return ready();
    };
    int ticks = 0;
    // Replaces the fixture's own tick counter for this test.
    panel_->setOnTick([&] { ++ticks; });
    panel_->apply(snapshot(AppState::checking));
    item_->button = false;
    panel_->presentWithoutTray(noTray, withTray);
    EXPECT_EQ(panel_->introText(), QString::fromStdString(noTray));
    // The opening gives the first tick, so the second one comes from the timer.
    ASSERT_TRUE(spinUntil([&] { return ticks >= 2; }));  // a tick without a tray changes nothing
    EXPECT_EQ(panel_->introText(), QString::fromStdString(noTray));

    item_->button = true;
    ASSERT_TRUE(spinUntil([&] { return panel_->introText() == QString::fromStdString(withTray); }))
        << panel_->introText().toStdString();
    const MenuBarPanel::Frames f = panel_->frames();
    ASSERT_TRUE(f.introLabel.has_value());
    // QRect::bottom() is one less than the true lower edge, hence the 1 before the gap of 16.
    EXPECT_EQ(f.stateCard.top(), f.introCard->bottom() + 1 + 16) << "laid out for the new words";

    // The introduction is for one opening: a later opening with a tray shows none.
    panel_->close();
    clock_.advance(1s);
    panel_->present(std::nullopt);
    EXPECT_FALSE(panel_->frames().introCard.has_value());

    // Presented while a tray shows the icon already: the tray's words at once.
    panel_->close();
    clock_.advance(1s);
    panel_->presentWithoutTray(noTray, withTray);
    EXPECT_EQ(panel_->introText(), QString::fromStdString(withTray));
}

// The frames of the panel for five states.
TEST_F(MenuBarPanelTest, FrameTable) {
    struct Row {
        const char* name;
        PanelSnapshot snapshot;
        // Whether each optional part is expected, in the order in which the parts stand in the
        // panel, except that pause is inside the state card.
        bool fix, afterFix, pause, hold, last, count, passed;
    };
    const Row rows[] = {
        {"checking with history", snapshot(AppState::checking, false, 12, 0, true), false, false, true, false, true, true,
         false},
        {"paused, 3 passed through", snapshot(AppState::paused, false, 5, 3, true), true, true, false, false, true, true,
         true},
        {"paused, none passed through", snapshot(AppState::paused, false, 5, 0, true), true, true, false, false, true,
         true, false},
        {"not the default browser, hold waiting", snapshot(AppState::notDefaultBrowser, true, 2, 0, true), true, true,
         true, true, true, true, false},
        {"history off", snapshot(AppState::checking, true), false, false, true, true, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        panel_->apply(row.snapshot);
        const MenuBarPanel::Frames f = panel_->frames();
        EXPECT_EQ(f.name.top(), 17);
        EXPECT_EQ(f.name.height(), 21);
        // The name ends 8 pixels before the gear: 360 - 16 - 28 - 8 = 308, and the gear starts at
        // 316. QRect::right() is one less than the edge.
        EXPECT_EQ(f.name.right() + 1, 360 - 16 - 28 - 8);
        EXPECT_EQ(f.gear, QRect(316, 13, 28, 28));
        EXPECT_EQ(f.fix.has_value(), row.fix);
        EXPECT_EQ(f.afterFix.has_value(), row.afterFix);
        EXPECT_EQ(f.pause.has_value(), row.pause);
        EXPECT_EQ(f.reviewHold.has_value(), row.hold);
        EXPECT_EQ(f.lastChecked.has_value(), row.last);
        EXPECT_EQ(f.lastCheckedCaption.has_value(), row.last);
        EXPECT_EQ(f.countCard.has_value(), row.count);
        EXPECT_EQ(f.passedThrough.has_value(), row.passed);

        // State card.
        const int t = 54;
        // The chip is 14 inside the card, which starts at 16. The text column begins 12 after the
        // chip, at 30 + 30 + 12 = 72, and its 258 pixels end at 330, again 14 inside the card.
        EXPECT_EQ(f.stateChip, QRect(30, t + 14, 30, 30));
        EXPECT_EQ(f.stateTitle, QRect(72, t + 14, 258, 17));
        // Only this height is taken from the panel, as it depends on the font and on wrapping;
        // everything below is worked out from it.
        const int hm = f.message.height();
        EXPECT_GE(hm, 16);
        EXPECT_EQ(f.message, QRect(72, t + 37, 258, hm));
        // The lower edge of the text column so far. With a message 32 high it is 54 + 37 + 32 =
        // 123, and a fix link, 5 of gap and 22 of height, takes it to 150.
        int z = t + 37 + hm;
        if (f.fix) {
            EXPECT_EQ(*f.fix, QRect(72, z + 5, 258, 22));
            z += 27;
        }
        if (f.afterFix) {
            EXPECT_EQ(f.afterFix->topLeft(), QPoint(72, z + 6));
            z += 6 + f.afterFix->height();
        }
        int bottom = z;
        if (f.pause) {
            EXPECT_EQ(*f.pause, QRect(72, z + 5, 258, 22));
            bottom = z + 27;
        }
        // 14 pixels follow the last line. 58 is the chip with 14 above and below it. A message 16
        // high with a pause link ends at 134, so the card is 134 - 54 + 14 = 94 high.
        const int cardHeight = std::max(58, bottom - t + 14);
        EXPECT_EQ(f.stateCard, QRect(16, t, 328, cardHeight));
        // The top of the next part. Each part that is present moves it down by its own height and
        // a gap of 16; one that is absent leaves no gap.
        int y = t + cardHeight + 16;
        if (f.reviewHold) {
            EXPECT_EQ(*f.reviewHold, QRect(16, y, 328, 56));
            y += 72;
        }
        if (f.lastChecked) {
            EXPECT_EQ(*f.lastCheckedCaption, QRect(30, y, 300, 14));
            EXPECT_EQ(*f.lastChecked, QRect(16, y + 22, 328, 56));
            // 94 is the row's offset of 22 under its caption, its height of 56 and the gap of 16.
            y += 94;
        }
        if (f.countCard) {
            EXPECT_EQ(*f.countCaption, QRect(30, y + 14, 212, 16));
            // Ends at 330 like the texts above; the caption ends at 242, 8 before it.
            EXPECT_EQ(*f.countValue, QRect(250, y + 12, 80, 20));
            // 12 above and below a value 20 high. With the line about links passed through, the
            // card is that line plus 38 above it and 14 below.
            int h = 44;
            if (f.passedThrough) {
                EXPECT_EQ(f.passedThrough->topLeft(), QPoint(30, y + 38));
                h = f.passedThrough->height() + 52;
            }
            EXPECT_EQ(*f.countCard, QRect(16, y, 328, h));
            y += h + 16;
        }
        EXPECT_EQ(f.divider, QRect(16, y, 328, 1));
        EXPECT_EQ(f.openButton, QRect(16, y + 17, 328, 56));
        // The divider's one pixel and 16 of gap, the button's 56 and a margin of 16: 89 below the
        // divider's top.
        EXPECT_EQ(f.height, y + 17 + 56 + 16);
        EXPECT_EQ(panel_->panelView()->size(), QSize(360, f.height));
    }
}

TEST_F(MenuBarPanelTest, StateCardContentPerState) {
    // One panel goes through the three states in turn, so anything left from the state before
    // would show.
    panel_->apply(snapshot(AppState::paused, false, 5, 3));
    EXPECT_EQ(panel_->stateTitleText().toStdString(), headline(AppState::paused));
    EXPECT_EQ(panel_->currentFix(), AppStateFix::resume);
    EXPECT_EQ(panel_->fixLink()->linkTitle().toStdString(), "Resume checking");
    EXPECT_EQ(panel_->afterFixText().toStdString(), "Checking starts again with the next link you click.");
    EXPECT_EQ(panel_->passedThroughText().toStdString(), TP("%d links passed through unchecked today", 3));
    EXPECT_EQ(panel_->stateChip()->symbolName, QStringLiteral("pause.circle"));
    EXPECT_EQ(panel_->stateCardFill(), wash(Theme::verdictHeld, 0.09));
    EXPECT_EQ(panel_->countValueText(), QStringLiteral("5"));

    panel_->apply(snapshot(AppState::notDefaultBrowser));
    EXPECT_EQ(panel_->currentFix(), AppStateFix::makeDefaultBrowser);
    EXPECT_EQ(panel_->stateChip()->symbolName, QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(panel_->stateChip()->tint, Theme::danger);

    // Both counts are absent but the last link is set: its row does not depend on the counts.
    panel_->apply(snapshot(AppState::checking, false, std::nullopt, std::nullopt, true));
    EXPECT_FALSE(panel_->currentFix().has_value());
    EXPECT_EQ(panel_->stateChip()->symbolName, QStringLiteral("checkmark.shield"));
    EXPECT_EQ(panel_->lastCheckedRow()->title(), QStringLiteral("example.com"));
    EXPECT_EQ(panel_->lastCheckedRow()->subtitle(), QStringLiteral("held for review"));
    EXPECT_EQ(panel_->lastCheckedRow()->trailing(), QStringLiteral("09:41"));
    EXPECT_EQ(panel_->lastCheckedRow()->accessibleName(),
              QStringLiteral("Last checked link: example.com, held for review, 09:41"));
}

TEST_F(MenuBarPanelTest, PanelActions) {
    panel_->apply(snapshot(AppState::paused, true));
    panel_->present(std::nullopt);
    panel_->fixLink()->click();
    EXPECT_TRUE(panel_->isShown());  // the fix keeps the panel open
    EXPECT_EQ(host_->fixes, std::vector<AppStateFix>{AppStateFix::resume});

    // The pause link belongs to the checking state; the paused panel shows a fix link in its
    // place.
    panel_->apply(snapshot(AppState::checking, true));
    panel_->pauseLink()->click();
    EXPECT_EQ(host_->calls, std::vector<std::string>{"panelDidTogglePause"});

    // Unlike the fix, the review closes the panel, so that it does not stand over the held link's
    // window.
    panel_->reviewHoldRow()->click();
    EXPECT_FALSE(panel_->isShown());
    EXPECT_EQ(host_->hold.raisedForReview, 1) << "through the guarded path";
    EXPECT_EQ(host_->hold.broughtToFront, 0);

    // The panel is closed by now, but click() works on a button that is not on screen.
    panel_->openRow()->click();
    panel_->gear()->click();
    panel_->apply(snapshot(AppState::checking, false, 1, 0, true));
    panel_->lastCheckedRow()->click();
    EXPECT_EQ(host_->opened, (std::vector<MainSection>{MainSection::dashboard, MainSection::settings,
                                                      MainSection::activity}));
}

TEST_F(MenuBarPanelTest, WithoutAHostActionsDoNothing) {
    auto item = std::make_unique<test::RecordingStatusItem>();
    MenuBarPanel orphan(nullptr, std::move(item), clock_.function());
    // Everything is set, so each action below has something to act on and only the missing host
    // holds it back.
    orphan.apply(snapshot(AppState::paused, true, 1, 1, true));
    orphan.applyFix();
    orphan.togglePause();
    orphan.reviewHeldLink();
    orphan.openMainWindow();
    orphan.toggleLoginItem();
    QMenu menu;
    orphan.populateSecondaryMenu(menu);  // no updater item without a host
    for (QAction* action : menu.actions()) EXPECT_NE(action->text().toStdString(), "Check for Updates\u2026");
}

// Rows.

TEST(PanelRowButtonTest, LayoutOfTheParts) {
    test::kitApp();
    PanelRowButton row(PanelRowButton::Look::card);
    row.resize(328, 56);
    row.configure(QStringLiteral("hand.raised"), Theme::verdictHeld, QStringLiteral("Title"), QString(), QString(),
                  QStringLiteral("chevron.right"));
    // The chip is 14 from the left and centred in the height: (56 - 30) / 2 = 13. The icon on the
    // right starts at 328 - 14 - 16 = 298.
    EXPECT_EQ(row.chipFrame(), QRectF(14, 13, 30, 30));
    EXPECT_EQ(row.trailingIconFrame(), QRectF(298, 20, 16, 16));
    // From 12 after the chip to 8 before the icon, at (56 - 16) / 2 = 20 from the top.
    EXPECT_EQ(row.titleFrame(), QRectF(56, 20, 290 - 56, 16));  // centred without a subtitle

    row.configure(std::nullopt, Theme::accent, QStringLiteral("Title"), QStringLiteral("Sub"),
                  QString(200, QLatin1Char('W')), QStringLiteral("chevron.right"));
    // 200 wide letters need far more than 110 pixels, so without the cap they would leave the
    // title no room.
    EXPECT_EQ(row.trailingFrame().width(), 110);  // capped
    EXPECT_EQ(row.trailingFrame().right(), 290);
    // Without a chip the title starts at 14. The trailing text begins at 290 - 110 = 180, and 8 of
    // gap ends the title at 172, so it is 158 wide.
    EXPECT_EQ(row.titleFrame(), QRectF(14, 12, 290 - 110 - 8 - 14, 16));
    // Title, 2 of gap and subtitle are 16 + 2 + 14 = 32 high together, centred from 12 to 44.
    EXPECT_EQ(row.subtitleFrame(), QRectF(14, 30, 290 - 110 - 8 - 14, 14));

    row.resize(150, 56);  // the title column never goes below 20
    // Qt holds back the resize event of a widget that is not shown, so the layout is asked for
    // here. The sum is 112 - 110 - 8 - 14 = -20, which the lower limit turns into 20.
    row.layoutParts();
    EXPECT_EQ(row.titleFrame().width(), 20);
}

TEST(PanelRowButtonTest, BackgroundByTintLookAndHover) {
    test::kitApp();
    PanelRowButton quiet(PanelRowButton::Look::quiet);
    EXPECT_FALSE(quiet.backgroundFill().has_value());
    EXPECT_FALSE(quiet.backgroundStroke().has_value());
    PanelRowButton card(PanelRowButton::Look::card);
    EXPECT_EQ(card.backgroundFill(), wash(Theme::groundRaised, 1));
    // A tint replaces the raised ground with a faint wash of its colour, and the edge takes a
    // stronger one.
    card.setTint(Theme::verdictHeld);
    EXPECT_EQ(card.backgroundFill(), wash(Theme::verdictHeld, 0.09));
    EXPECT_EQ(card.backgroundStroke(), wash(Theme::verdictHeld, 0.28));
}

TEST(IconChipTest, GlyphIsBuiltOnlyForANewHeight) {
    test::kitApp();
    IconChip chip;
    chip.resize(0, 0);
    chip.symbolName = QStringLiteral("checkmark.shield");
    chip.applyGlyph();
    EXPECT_EQ(chip.glyphSize(), 0);  // height 0: nothing yet
    chip.resize(30, 30);  // the first layout
    chip.applyGlyph();
    // 0.45 of the chip's height of 30.
    EXPECT_DOUBLE_EQ(chip.glyphSize(), 13.5);
    EXPECT_FALSE(chip.glyph().isNull());
    // A new symbol without a reset keeps the old glyph until the size changes.
    const qint64 before = chip.glyph().cacheKey();
    chip.symbolName = QStringLiteral("pause.circle");
    chip.applyGlyph();
    EXPECT_EQ(chip.glyph().cacheKey(), before);
    // The reset: with 0 here the next applyGlyph() builds again, though the height is still 30.
    chip.glyphWell = 0;
    chip.applyGlyph();
    EXPECT_NE(chip.glyph().cacheKey(), before);
    // An unknown symbol: the tinted square without a glyph.
    chip.symbolName = QStringLiteral("no.such.symbol");
    // Needed here as well, or the glyph of the symbol before would stay.
    chip.glyphWell = 0;
    chip.applyGlyph();
    EXPECT_TRUE(chip.glyph().isNull());
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

// A line placed between two pixel rows is blended over both, and neither then comes near the
// link's colour. Where it falls can change with the height, so odd and even heights are tried.
TEST(PanelLinkButtonTest, TheUnderlineIsOneSolidRowInDarkAtEveryHeight) {
    auto desktop = test::controlAppearance({true, false});
    const QColor accent = Theme::accent.resolved(AppearanceKind::dark);
    const QColor ground = Theme::groundRaised.resolved(AppearanceKind::dark);
    for (int height = 14; height <= 24; ++height) {
        QWidget card;
        // The link draws over its parent, so the card gives it a plain ground of a known colour.
        card.setAutoFillBackground(true);
        QPalette colours = card.palette();
        colours.setColor(QPalette::Window, ground);
        card.setPalette(colours);
        // Owned by the card and deleted with it at the end of each round.
        auto* link = new PanelLinkButton(&card);
        link->setLinkTitle(QStringLiteral("Resume checking"));
        link->resize(160, height);
        card.resize(link->size());
        const QImage image = card.grab().toImage();
        // The underline is the row whose pixels come closest to the link colour over most of the title.
        int best = 1 << 30;
        for (int y = 0; y < image.height(); ++y) {
            // Adds up how far the 58 pixels from x = 2 to 59 are from the link's colour. Rows
            // through the letters also cross the ground between them, which keeps their sum high.
            int sum = 0;
            for (int x = 2; x < 60; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                sum += std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                       std::abs(pixel.blue() - accent.blue());
            }
            // The mean distance per pixel; the smallest over the rows belongs to the one nearest
            // the link's colour.
            best = std::min(best, sum / 58);
        }
        EXPECT_LT(best, 30) << "height " << height;
    }
    // Puts the default appearance back for whatever runs next in this process.
    test::controlAppearance();
}

}  // namespace
}  // namespace gw
