// The hold window with a recording host: each hold is answered exactly once whatever the user
// does, a superseded hold ends as went-back, the queue caption, focus kept across rebuilds, the
// width and the parts shown for an address-only host, the details disclosure, the copy menu, and
// outside text shown visibly while the original is what is copied.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QToolButton>

#include <chrono>
#include <thread>

#include "app/windows/HoldHost.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BadgePill.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/review/HoldWindow.h"
#include "ui/review/SelectableText.h"

namespace gw {
namespace {

// One finishHold call as the host received it. Keeping the three arguments together lets a test
// tie an outcome to its hold, while the length of the list counts the calls.
struct Finish {
    QUuid id;
    Activity::Outcome outcome;
    bool thenOpen;
};

// Appends each call and does nothing else: it neither hides the window nor presents another hold.
// What the tests see on the window after an answer is therefore the window's own doing. The lists
// grow until a test clears them, so a second hold in the same test is found at index 1.
class RecordingHost final : public HoldHost {
public:
    void finishHold(const QUuid& id, Activity::Outcome outcome, bool thenOpen) override {
        finished.push_back({id, outcome, thenOpen});
    }
    void holdDidTrustDomain(const QUuid& id) override { trusted.push_back(id); }
    std::vector<Finish> finished;
    std::vector<QUuid> trusted;
};

// The text must be one that WebURL::parse accepts, because the result is dereferenced straight
// after the check. The check is EXPECT because gtest's ASSERT macros need a function that returns
// void.
DissectedURL dissect(const char* text) {
    const std::optional<WebURL> link = WebURL::parse(text);
    EXPECT_TRUE(link.has_value()) << text;
    return DissectedURL::dissect(*link, ThreatLists::empty().psl());
}

// Builds a hold with a fresh id, so two holds for the same link can still be told apart. An empty
// signal list is replaced by one look-alike signal: hold(link, {}, 2) still has a reason to show,
// and a hold without signals cannot be made here.
HoldPresentation hold(const char* link, std::vector<Signal> signals = {}, int queued = 0) {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    presentation.dissected = dissect(link);
    presentation.signals = signals.empty()
                               ? std::vector<Signal>{{Signal::Kind::lookalikeBrand, "Looks like paypal.com.", std::nullopt}}
                               : std::move(signals);
    presentation.queuedCount = queued;
    return presentation;
}

// Delivers the key press synchronously to the widget with focus, or to the window when none has
// it. A press the focused widget ignores travels up to its parents as a real one would, which is
// how a window-wide key can be tested from any focus. No release is sent.
void press(QWidget* window, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window->focusWidget() ? window->focusWidget() : window, &down);
}

// Matches a whole shown text, not a part of one: looking for "PATH" does not succeed on a longer
// sentence that contains it. Tests that must rule out a phrase inside a sentence loop over
// shownTexts() with contains() instead.
bool hasText(const HoldWindow& window, const QString& text) {
    for (const QString& shown : window.shownTexts()) {
        if (shown == text) return true;
    }
    return false;
}

// The application exists before the window member is made.
struct ApplicationFirst {
    ApplicationFirst() { test::kitApp(); }
};

// Base classes are constructed before members, so ApplicationFirst has made the application by the
// time window_ is built. Making it in SetUp would be too late, since a widget needs a QApplication
// and SetUp runs after the members exist.
class HoldWindowTest : public ::testing::Test, private ApplicationFirst {
protected:
    void SetUp() override {
        test::controlAppearance();
        // With animations off, a change of height is complete when the call returns, so tests can
        // compare sizes without waiting.
        HoldWindow::setAnimationsOverride(false);
    }
    // The override belongs to the class and not to window_, so it would outlive this fixture and
    // reach later tests if it were not cleared here.
    void TearDown() override { HoldWindow::setAnimationsOverride(std::nullopt); }

    // The controller's presentation steps.
    void present(const HoldPresentation& presentation) {
        // Processing events last lets pending show, layout and focus events arrive before a test
        // reads geometry or focus.
        window_.presentHold(&host_, presentation);
        window_.bringToFront();
        QApplication::processEvents();
    }

    // Declared before window_ and so destroyed after it: the window is given a pointer to this
    // host.
    RecordingHost host_;
    HoldWindow window_;
};

// Before its first hold the window counts as already decided. Going back, closing and raising must
// then do nothing, since there is no hold id to report.
TEST_F(HoldWindowTest, StartsInertAndHidden) {
    EXPECT_TRUE(window_.decided());
    EXPECT_FALSE(window_.window()->isVisible());
    EXPECT_FALSE(window_.raiseForReview());
    window_.goBack();
    window_.window()->close();
    EXPECT_TRUE(host_.finished.empty());
    EXPECT_FALSE(window_.window()->isVisible());
}

TEST_F(HoldWindowTest, EveryWayOfAnsweringReportsExactlyOnce) {
    // One way of answering and the single report expected from it. Several of the actions try a
    // second answer straight after the first, and that one must leave no trace.
    struct Case {
        const char* name;
        std::function<void(HoldWindow&)> act;
        Activity::Outcome outcome;
        bool thenOpen;
    };
    const std::vector<Case> cases = {
        {"Go Back twice", [](HoldWindow& w) { w.goBack(); w.goBack(); }, Activity::Outcome::heldWentBack, false},
        {"Go Back then Escape", [](HoldWindow& w) { w.goBack(); press(w.window(), Qt::Key_Escape); },
         Activity::Outcome::heldWentBack, false},
        {"Escape", [](HoldWindow& w) { press(w.window(), Qt::Key_Escape); }, Activity::Outcome::heldWentBack, false},
        {"Return while Open Anyway has focus",
         [](HoldWindow& w) {
             // Focus is put on Open Anyway so that Return would press it if the button had its
             // way. The expected heldWentBack shows that Return goes back whichever button has
             // focus.
             w.openAnywayButton()->setFocus();
             press(w.window(), Qt::Key_Return);
         },
         Activity::Outcome::heldWentBack, false},
        {"Open Anyway then close", [](HoldWindow& w) { w.openAnywayButton()->click(); w.window()->close(); },
         Activity::Outcome::heldOpenedAnyway, true},
        {"the close button", [](HoldWindow& w) { w.window()->close(); w.goBack(); }, Activity::Outcome::heldWentBack,
         false},
    };
    for (const Case& c : cases) {
        // All cases share one host and one window. Clearing the list makes the size check below
        // count this case's reports only.
        host_.finished.clear();
        const HoldPresentation presentation = hold("https://paypal.com.secure-login.example/");
        present(presentation);
        // The previous case left the window hidden, so this also checks that an answered window
        // can be shown again for a new hold.
        ASSERT_TRUE(window_.window()->isVisible()) << c.name;
        // The whole action runs before anything is counted, so a second report from "Go Back
        // twice" would make the size 2 and fail.
        c.act(window_);
        ASSERT_EQ(host_.finished.size(), 1u) << c.name;
        EXPECT_EQ(host_.finished[0].id, presentation.holdID) << c.name;
        EXPECT_EQ(host_.finished[0].outcome, c.outcome) << c.name;
        EXPECT_EQ(host_.finished[0].thenOpen, c.thenOpen) << c.name;
        EXPECT_FALSE(window_.window()->isVisible()) << c.name;
        EXPECT_TRUE(window_.decided()) << c.name;
        EXPECT_FALSE(window_.raiseForReview()) << c.name;
    }
    EXPECT_TRUE(host_.trusted.empty());
}

// Trusting is an answer of its own: it goes to holdDidTrustDomain and never to finishHold. The
// repeated call and the close that follow must neither ask again nor add a went-back.
TEST_F(HoldWindowTest, TrustAsksTheHostOnceAndNothingElse) {
    const HoldPresentation presentation = hold("https://paypal.com.secure-login.example/");
    present(presentation);
    window_.trustDomainButton()->click();
    window_.trustDomain();
    window_.window()->close();
    // Comparing whole vectors checks the number of requests and the id at once.
    EXPECT_EQ(host_.trusted, std::vector<QUuid>{presentation.holdID});
    EXPECT_TRUE(host_.finished.empty());
}

TEST_F(HoldWindowTest, AHoldReplacedByTheNextEndsAsWentBack) {
    const HoldPresentation first = hold("https://paypal.com.secure-login.example/");
    const HoldPresentation second = hold("https://login.example.net/");
    present(first);
    present(second);
    // Nobody answered the first hold, so this single report comes from presenting the second one
    // over it.
    ASSERT_EQ(host_.finished.size(), 1u);
    EXPECT_EQ(host_.finished[0].id, first.holdID);
    EXPECT_EQ(host_.finished[0].outcome, Activity::Outcome::heldWentBack);
    EXPECT_FALSE(host_.finished[0].thenOpen);
    // Ending the first hold must not mark the second as decided, or its own answer below would be
    // dropped.
    EXPECT_FALSE(window_.decided());
    EXPECT_EQ(window_.holdID(), second.holdID);
    EXPECT_TRUE(window_.window()->isVisible());
    window_.openAnyway();
    ASSERT_EQ(host_.finished.size(), 2u);
    EXPECT_EQ(host_.finished[1].id, second.holdID);
}

TEST_F(HoldWindowTest, QueueCaptionCountsTheHoldsWaiting) {
    present(hold("https://paypal.com.secure-login.example/", {}, 2));
    ASSERT_NE(window_.queueCaption(), nullptr);
    EXPECT_TRUE(window_.queueCaption()->isVisible());
    EXPECT_EQ(window_.queueCaption()->plainText(), "2 more held links are waiting");
    const QRect caption = window_.queueCaption()->geometry();
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to reach the edge, then
    // 8 for the gap. A caption at x 100 and 50 wide has right() 149, and the pill must start at
    // 158.
    EXPECT_EQ(caption.right() + 1 + 8, window_.verdictPill()->geometry().left());

    // The refresh counter shows work that the text cannot: two updates to the same depth of 3 must
    // refresh the caption once.
    const int before = window_.queueCaptionRefreshes();
    window_.updateQueueDepth(3);
    window_.updateQueueDepth(3);
    EXPECT_EQ(window_.queueCaptionRefreshes(), before + 1);
    EXPECT_EQ(window_.queueCaption()->plainText(), "3 more held links are waiting");
    // A negative depth is held at 0, and at 0 the caption is hidden instead of saying that none
    // are waiting.
    window_.updateQueueDepth(-3);
    EXPECT_EQ(window_.queuedCount(), 0);
    EXPECT_FALSE(window_.queueCaption()->isVisible());

    window_.goBack();
    // Once the hold is answered a new depth is still stored, as 5 here, but the caption is left
    // alone and the counter stays where it was.
    const int answered = window_.queueCaptionRefreshes();
    window_.updateQueueDepth(5);
    EXPECT_EQ(window_.queuedCount(), 5);
    EXPECT_EQ(window_.queueCaptionRefreshes(), answered);
}

TEST_F(HoldWindowTest, FocusIsKeptByRoleAcrossRebuilds) {
    present(hold("https://paypal.com.secure-login.example/"));
    EXPECT_EQ(window_.currentLogicalFocus(), HoldWindow::LogicalFocus::goBack);
    window_.openAnywayButton()->setFocus();
    // Kept only to compare addresses after the rebuild. It must not be dereferenced then, because
    // the rebuild replaces the buttons.
    const PillButton* old = window_.openAnywayButton();
    window_.rebuild();
    QApplication::processEvents();
    EXPECT_NE(window_.openAnywayButton(), old);
    EXPECT_EQ(window_.window()->focusWidget(), window_.openAnywayButton());
    // A role whose control is not offered goes to "More details".
    window_.restoreLogicalFocus(HoldWindow::LogicalFocus::cloud);
    EXPECT_EQ(window_.window()->focusWidget(), window_.disclosureButton());
}

TEST_F(HoldWindowTest, WidthFitsTheLongestDecisionTitleWithinLimits) {
    present(hold("https://paypal.com.secure-login.example/"));
    EXPECT_EQ(window_.width(), 660);
    EXPECT_EQ(window_.window()->width(), 660);

    test::kitApp();
    // These buttons have no parent widget, so the unique_ptrs own them; the second vector only
    // lends the raw pointers that widthFitting takes.
    std::vector<std::unique_ptr<PillButton>> owned;
    std::vector<PillButton*> buttons;
    for (const char* title : {"Zurück zur vorherigen Seite gehen", "Trotzdem im Browser öffnen",
                              "Dieser Domäne ab sofort vertrauen"}) {
        owned.push_back(std::make_unique<PillButton>(title, PillButton::Style::quiet));
        owned.back()->setGlyph("arrow.left");
        buttons.push_back(owned.back().get());
    }
    // The long titles need more than the minimum of 660 without passing the maximum of 860. The
    // two checks after it reach the limits themselves: 120 wide letters are cut off at exactly
    // 860, and no buttons at all give 660.
    const double wide = HoldWindow::widthFitting(buttons);
    EXPECT_GT(wide, 660);
    EXPECT_LE(wide, 860);
    owned.front()->setText(QString(120, QLatin1Char('W')));
    EXPECT_EQ(HoldWindow::widthFitting(buttons), 860);
    EXPECT_EQ(HoldWindow::widthFitting({}), 660);
}

// A bare address has no registrable domain to trust, so the trust button is absent (a null
// pointer, not a hidden button) and the other two share its space. The wording about trusting has
// to go with it.
TEST_F(HoldWindowTest, AnAddressOnlyHostOffersTwoHalvesAndCopiesTheHost) {
    present(hold("http://192.168.40.12:8080/login.php",
                 {{Signal::Kind::ipHost, "A bare network address.", std::string("192.168.40.12")}}));
    ASSERT_NE(window_.goBackButton(), nullptr);
    EXPECT_EQ(window_.trustDomainButton(), nullptr);
    EXPECT_EQ(window_.goBackButton()->width(), window_.openAnywayButton()->width());
    // The two halves by number: 660 - 96 - 12 = 552, and half of that is 276 pixels for each
    // button.
    EXPECT_EQ(window_.goBackButton()->width(), int((660 - 96 - 12) / 2));
    EXPECT_FALSE(hasText(window_, "Opens and trusts this domain"));
    EXPECT_TRUE(hasText(window_, "192.168.40.12"));
    EXPECT_FALSE(hasText(window_, "REGISTRABLE DOMAIN"));
    EXPECT_TRUE(hasText(window_, "NETWORK ADDRESS"));
    for (const QString& text : window_.shownTexts()) EXPECT_FALSE(text.contains("Trust This Domain opens")) << text.toStdString();
    // With no domain to copy, the host stands in for it, without the port. Copying the address
    // keeps everything, including :8080 and the path.
    window_.copyDomain();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.168.40.12");
    window_.copyAddress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://192.168.40.12:8080/login.php");
}

TEST_F(HoldWindowTest, DetailRowsFollowTheLink) {
    // Everything before the @ is user information, so the real host is account-review.example and
    // paypal.com gets a row of its own. The trailing "?" gives a query that is present but empty,
    // which must not make a row.
    present(hold("https://paypal.com@account-review.example/verify?"));
    EXPECT_TRUE(hasText(window_, "BEFORE THE @"));
    EXPECT_TRUE(hasText(window_, "PATH"));
    EXPECT_FALSE(hasText(window_, "QUERY")) << "an empty query";
    EXPECT_FALSE(hasText(window_, "UNICODE HOST"));
    EXPECT_TRUE(hasText(window_, "REGISTRABLE DOMAIN"));
    EXPECT_TRUE(hasText(window_, "Opens and trusts this domain"));
}

TEST_F(HoldWindowTest, KnownBadTurnsTheBadgeRed) {
    present(hold("https://paypal.com.secure-login.example/"));
    EXPECT_EQ(window_.verdictPill()->tint(), Theme::verdictHeld);
    // Presented over the first hold in the same window, so the badge's colour has to be worked out
    // again for each hold and not kept from the last.
    present(hold("https://bad.example/", {{Signal::Kind::knownBad, "On the list.", std::string("bad.example")}}));
    EXPECT_EQ(window_.verdictPill()->tint(), Theme::danger);
}

TEST_F(HoldWindowTest, MoreDetailsResizesAtOnceWithoutAnimations) {
    present(hold("https://paypal.com.secure-login.example/a/b?c=d"));
    ASSERT_FALSE(window_.detailViews().empty());
    // isHidden() asks about the view's own state, where isVisible() would also depend on its
    // parents being on screen.
    for (QWidget* view : window_.detailViews()) EXPECT_TRUE(view->isHidden());
    // The wanted heights can be fractional while a window has whole pixels, so they are rounded
    // up: 412.3 would give 413, and rounding down could cut off the last row.
    EXPECT_EQ(window_.window()->height(), int(std::ceil(window_.collapsedHeight())));
    EXPECT_GT(window_.expandedHeight(), window_.collapsedHeight());

    window_.disclosureButton()->click();
    EXPECT_TRUE(window_.detailsVisible());
    for (QWidget* view : window_.detailViews()) EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(window_.window()->height(), int(std::ceil(window_.expandedHeight())));
    EXPECT_EQ(window_.disclosureButton()->accessibleName(), "More details") << "the label a user sees, expanded too";
    EXPECT_EQ(window_.disclosureButton()->accessibleDescription(), "Hide the details of this link.");

    // Called directly this time, after the click above: both ways must flip the same state.
    window_.toggleDetails();
    for (QWidget* view : window_.detailViews()) EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(window_.window()->height(), int(std::ceil(window_.collapsedHeight())));
}

TEST_F(HoldWindowTest, MoreDetailsAnimatesWhenAnimationsAreOn) {
    // Replaces the setting from SetUp, and has to come before the toggle it is meant to affect.
    HoldWindow::setAnimationsOverride(true);
    present(hold("https://paypal.com.secure-login.example/a/b?c=d"));
    window_.toggleDetails();
    // No events have been processed since the toggle, so a running animation cannot have reached
    // its end yet.
    EXPECT_LT(window_.window()->height(), int(std::ceil(window_.expandedHeight()))) << "not at once";
    // A limit for the loop below, so that an animation that never ends fails the checks after it
    // instead of hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The last frames may already round to the final height: wait for the end of the animation too.
    const auto animating = [this] {
        for (QWidget* view : window_.detailViews()) {
            // A graphics effect still attached to a view is taken as the sign that its fade is
            // running.
            if (view->graphicsEffect()) return true;
        }
        return false;
    };
    while ((window_.window()->height() != int(std::ceil(window_.expandedHeight())) || animating()) &&
           std::chrono::steady_clock::now() < end) {
        // Qt's animations advance from the event loop, so without this call the height would never
        // change; the short sleep keeps the loop from spinning.
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QApplication::processEvents();
    EXPECT_EQ(window_.window()->height(), int(std::ceil(window_.expandedHeight())));
    for (QWidget* view : window_.detailViews()) {
        EXPECT_FALSE(view->isHidden());
        EXPECT_EQ(view->graphicsEffect(), nullptr) << "fully opaque at the end";
    }
}

TEST_F(HoldWindowTest, ALongLinkIsCutToSixLines) {
    std::string link = "https://paypal.com.secure-login.example/";
    link += std::string(2000, 'a');
    present(hold(link.c_str()));
    auto* view = qobject_cast<SelectableText*>(window_.linkView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isTruncated());
    EXPECT_TRUE(view->shownText().endsWith(QStringLiteral("…")));
    EXPECT_LE(view->height(), 104);
    // Cutting affects only what is drawn. The copy must still hold all 2000 letters and no
    // ellipsis.
    window_.copyAddress();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
}

TEST_F(HoldWindowTest, BidiOverrideIsShownVisiblyAndCopiedAsItWas) {
    // Starts from a plain link that parses, then overwrites the fields. The override character so
    // reaches the window raw, whatever parsing would have made of it.
    HoldPresentation presentation = hold("https://files.example/report");
    // The bytes E2 80 AE are U+202E in UTF-8. The literal is split before "fdp.exe" because a hex
    // escape takes every hex digit that follows, and f and d are hex digits.
    presentation.dissected.original = "https://files.example/report\xE2\x80\xAE" "fdp.exe";
    presentation.dissected.path = "/report\xE2\x80\xAE" "fdp.exe";
    presentation.signals = {{Signal::Kind::lookalikeBrand, "Looks like files.example\xE2\x80\xAE.", std::nullopt}};
    presentation.sourceApp = "Chat\xE2\x80\xAE";
    present(presentation);
    const QString override = QString(QChar(0x202E));
    // Goes through every shown text, since the character was also put in the signal's sentence and
    // the application's name, not only in the link.
    for (const QString& text : window_.shownTexts()) EXPECT_FALSE(text.contains(override)) << text.toStdString();
    EXPECT_EQ(qobject_cast<SelectableText*>(window_.linkView())->shownText(),
              "https://files.example/report<U+202E>fdp.exe");
    EXPECT_TRUE(hasText(window_, "https://files.example/report<U+202E>fdp.exe")) << "the Address row";
    EXPECT_TRUE(hasText(window_, "/report<U+202E>fdp.exe")) << "the Path row";
    window_.copyAddress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("https://files.example/report\u202Efdp.exe"));
}

// The context line names where the link came from; a link pasted into Check a Link was not clicked
// in an application called "Checked by hand".
TEST_F(HoldWindowTest, TheContextLineSaysHowTheLinkCame) {
    HoldPresentation clicked = hold("https://paypal.com.secure-login.example/");
    clicked.sourceApp = "Mail";
    present(clicked);
    EXPECT_TRUE(hasText(window_, "You clicked this link in Mail a moment ago. It has not opened."));
    window_.goBack();

    HoldPresentation pasted = hold("https://paypal.com.secure-login.example/");
    pasted.sourceApp = "Checked by hand";
    // Both the flag and a source name are set here; the flag must win, or the name would be read
    // as an application.
    pasted.checkedByHand = true;
    present(pasted);
    EXPECT_TRUE(hasText(window_, "You pasted this link into Check a Link a moment ago. It has not opened."));
    for (const QString& text : window_.shownTexts()) EXPECT_FALSE(text.contains("in Checked by hand")) << text.toStdString();
    window_.goBack();

    pasted.sourceApp.reset();  // the source is not shown: still not a click
    present(pasted);
    EXPECT_TRUE(hasText(window_, "You pasted this link into Check a Link a moment ago. It has not opened."));
}

// The context line follows the time since the click while the hold waits: "a moment ago" in the
// first minute, then minutes, then hours, by the window's clock; a hold that waited behind others
// says so as it comes on show. The demonstration was never clicked.
TEST_F(HoldWindowTest, TheContextLineFollowsTheTimeSinceTheClick) {
    const QDateTime clicked = QDateTime::fromSecsSinceEpoch(1797242400);
    // Twenty seconds after the click, inside the first minute. The clock below captures this
    // variable by reference, so assigning to it moves the window's time without any real waiting.
    QDateTime now = clicked.addSecs(20);
    window_.setClock([&] { return now; });
    HoldPresentation presentation = hold("https://paypal.com.secure-login.example/");
    // The %d is part of the application's name. It must appear as written and not be filled with
    // the number of minutes or hours.
    presentation.sourceApp = "Mail %d";
    presentation.heldAt = clicked;
    present(presentation);
    EXPECT_TRUE(hasText(window_, "You clicked this link in Mail %d a moment ago. It has not opened."));

    // Four minutes on, without anything else happening: the window's own tick changes the line.
    now = clicked.addSecs(4 * 60 + 10);
    EXPECT_TRUE(test::waitUntil([&] {
        return hasText(window_, "You clicked this link in Mail %d 4 minutes ago. It has not opened.");
    })) << window_.shownTexts().join(" | ").toStdString();
    // The new line must replace the old one, not be shown beside it.
    EXPECT_FALSE(hasText(window_, "You clicked this link in Mail %d a moment ago. It has not opened."));
    // Two hours and five minutes: from here on only the hours are named, and the odd minutes are
    // dropped.
    now = clicked.addSecs(2 * 3600 + 5 * 60);
    EXPECT_TRUE(test::waitUntil([&] {
        return hasText(window_, "You clicked this link in Mail %d 2 hours ago. It has not opened.");
    })) << window_.shownTexts().join(" | ").toStdString();
    window_.goBack();

    // A hold that waited, without a source, and one pasted into Check a Link.
    presentation.sourceApp.reset();
    presentation.holdID = QUuid::createUuid();
    // Set before the hold is presented, so the right age must be there at once, without waiting
    // for a tick.
    now = clicked.addSecs(7 * 60);
    present(presentation);
    EXPECT_TRUE(hasText(window_, "You clicked this link 7 minutes ago. It has not opened."));
    window_.goBack();
    presentation.holdID = QUuid::createUuid();
    presentation.checkedByHand = true;
    present(presentation);
    EXPECT_TRUE(hasText(window_, "You pasted this link into Check a Link 7 minutes ago. It has not opened."));
    window_.goBack();
    presentation.holdID = QUuid::createUuid();
    presentation.checkedByHand = false;
    presentation.isDemo = true;
    // A demonstration has no click and so no time; its line must do without both.
    presentation.heldAt.reset();
    present(presentation);
    EXPECT_TRUE(hasText(window_, "A demonstration — nothing was clicked, and nothing opens unless you choose."));
}

TEST_F(HoldWindowTest, LaterHoldsKeepThePositionOnlyTheFirstIsCentred) {
    EXPECT_FALSE(window_.hasEverPresented());
    present(hold("https://paypal.com.secure-login.example/"));
    // present() neither centres nor sets the flag, so the test does both here to put the window in
    // the state after a first showing. The move then stands for the user dragging it, and the next
    // hold must leave it at that place.
    window_.centre();
    window_.setHasEverPresented(true);
    window_.window()->move(40, 50);
    window_.goBack();
    present(hold("https://login.example.net/"));
    EXPECT_EQ(window_.window()->pos(), QPoint(40, 50));
}

}  // namespace
}  // namespace gw
