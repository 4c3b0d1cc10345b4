// The Check a Link prompt: trimming and parsing, the two refusal messages with their
// announcement, every way of closing (each calling onClose once), a submission calling onClose
// and then onSubmit once each, an owner that releases the prompt from inside onClose, the Flight
// Check purpose handing on the exact text, and the controller's two menu commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/controller/AppControllerFixture.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/PillButton.h"
#include "ui/review/CheckLinkPrompt.h"

namespace gw {
namespace {

const QString emptyMessage =
    QStringLiteral("Paste a link first \u2014 a full address starting with http:// or https://.");
const QString notALinkMessage = QStringLiteral(
    "That doesn\u2019t look like a web link. Check it\u2019s a full address starting with http:// or https://.");

// One recorded call to the sink. The widget passed with it is not kept, so the tests can check
// what was said and how urgently, but not for which widget.
struct Announcement {
    QString text;
    int priority;
};

// Takes the place of the announcer's sink and appends to a vector it does not own. That vector
// must outlive the sink, which is why the fixture swaps the sink out in TearDown, before its own
// members are destroyed.
class RecordingSink final : public Announcer::Sink {
public:
    explicit RecordingSink(std::vector<Announcement>* log) : log_(log) {}
    void announce(const QString& text, QWidget*, int priority) override { log_->push_back({text, priority}); }

private:
    std::vector<Announcement>* log_;
};

// Sends the key straight to the target, so the result does not depend on the window being active.
// sendEvent() returns only after the handlers have run, so callers can check the outcome on the
// next line and the event can live on the stack. No release event follows.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
}

// Runs the deletions the prompt left for a later turn.
void settle() {
    // Deferred deletions are asked for by type because processEvents() alone does not reliably run
    // them when no event loop is running. The null receiver means those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// A base class rather than a member: bases are built before the derived class's own members, so
// the QApplication exists before those members and before SetUp() creates widgets, which cannot be
// built without one.
struct ApplicationFirst {
    ApplicationFirst() { test::kitApp(); }
};

// Both callbacks write to the one calls_ log, so comparing it with an expected vector checks the
// count and the order of the calls together. prompt_ is declared last and so is destroyed before
// the logs its callbacks and the sink write to.
class CheckLinkPromptTest : public ::testing::Test, private ApplicationFirst {
protected:
    void SetUp() override {
        test::controlAppearance();
        Announcer::shared().setSink(std::make_unique<RecordingSink>(&announced_));
    }
    void TearDown() override {
        // The prompt goes first and its deferred deletions run next, while the recording sink and
        // both logs still exist.
        prompt_.reset();
        settle();
        // The shared announcer outlives the test. Leaving the recorder installed would leave it
        // holding a pointer to a destroyed announced_.
        Announcer::shared().setSink(Announcer::accessibleAlertSink());
    }

    // A shown prompt whose callbacks log "close" and "submit <original>".
    CheckLinkPrompt& make(CheckLinkPrompt::Purpose purpose = CheckLinkPrompt::Purpose::localCheck) {
        // Replaces the previous prompt, so a reference returned by an earlier make() is dead after
        // this call. The new prompt is built before the old one is destroyed.
        prompt_ = std::make_unique<CheckLinkPrompt>(
            purpose, [this](const WebURL& link) { calls_.push_back("submit " + link.original); },
            [this] { calls_.push_back("close"); });
        prompt_->show();
        // Lets the pending show and layout events run before a test reads geometry or focus.
        QApplication::processEvents();
        return *prompt_;
    }

    std::vector<std::string> calls_;
    std::vector<Announcement> announced_;
    std::unique_ptr<CheckLinkPrompt> prompt_;
};

TEST_F(CheckLinkPromptTest, BuildsTheWindowForEachPurpose) {
    struct Case {
        CheckLinkPrompt::Purpose purpose;
        QString title, heading, button;
    };
    const Case cases[] = {
        {CheckLinkPrompt::Purpose::localCheck, "Check a Link", "Check a link", "Check"},
        {CheckLinkPrompt::Purpose::flightCheck, "Flight Check a Link", "Flight Check a link", "Continue\u2026"},
    };
    for (const Case& c : cases) {
        CheckLinkPrompt& prompt = make(c.purpose);
        EXPECT_EQ(prompt.purpose(), c.purpose);
        EXPECT_EQ(prompt.window()->windowTitle(), c.title);
        EXPECT_EQ(prompt.heading()->plainText(), c.heading);
        EXPECT_EQ(prompt.checkButton()->text(), c.button);
        EXPECT_EQ(prompt.checkButton()->style(), PillButton::Style::primary);
        EXPECT_EQ(prompt.window()->width(), 480);
        // The field fills the window between equal margins: 480 - 2 * 28 = 424.
        EXPECT_EQ(prompt.field()->width(), 424);
        EXPECT_EQ(prompt.field()->x(), 28);
        EXPECT_EQ(prompt.field()->placeholderText(), QStringLiteral("https://\u2026"));
        EXPECT_EQ(prompt.field()->accessibleName(), QStringLiteral("Link to check"));
        EXPECT_FALSE(prompt.problemLabel()->isVisible());
        // The window's focusWidget() names the child that has or would get the focus, so this
        // holds even when the test window is not the active one.
        EXPECT_EQ(prompt.window()->focusWidget(), prompt.field());
        // The button keeps its natural width at the leading edge, 22 above the bottom.
        EXPECT_EQ(prompt.checkButton()->x(), 28);
        EXPECT_EQ(prompt.checkButton()->width(), prompt.checkButton()->sizeHint().width());
        // QRect::bottom() is y + height - 1, hence the + 1. A button at y 200 with height 32 has
        // bottom 231, so the window would have to be 231 + 1 + 22 = 254 high.
        EXPECT_EQ(prompt.checkButton()->geometry().bottom() + 1 + 22, prompt.window()->height());
        // Nothing overlaps, top to bottom.
        EXPECT_LE(prompt.heading()->geometry().bottom(), prompt.explanation()->y());
        EXPECT_LE(prompt.explanation()->geometry().bottom(), prompt.field()->y());
        EXPECT_LE(prompt.field()->geometry().bottom(), prompt.checkButton()->y());
        EXPECT_FALSE((prompt.window()->windowFlags() & Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE((prompt.window()->windowFlags() & Qt::WindowMaximizeButtonHint));
    }
}

TEST_F(CheckLinkPromptTest, TrimsAndParses) {
    struct Case {
        QString typed;
        std::optional<std::string> accepted;  // the link handed on, or refused
        // Read only for refused links; accepted cases leave it empty.
        QString message;
    };
    // Text made only of whitespace counts as empty and gets the first message, while anything else
    // that is refused gets the second. The last entry is well formed but 20 + 16400 = 16420
    // characters long, so its length is what gets it refused.
    const std::vector<Case> cases = {
        {"https://example.com/a", "https://example.com/a", {}},
        {"  https://example.com/a  ", "https://example.com/a", {}},
        {"\t\n https://example.com/path?q=1#f \r\n", "https://example.com/path?q=1#f", {}},
        {"http://192.168.0.1:8080/x", "http://192.168.0.1:8080/x", {}},
        {"", std::nullopt, emptyMessage},
        {" \t\n  ", std::nullopt, emptyMessage},
        {"example.com", std::nullopt, notALinkMessage},
        {"www.example.com/login", std::nullopt, notALinkMessage},
        {"ftp://example.com/file", std::nullopt, notALinkMessage},
        {"javascript:alert(1)", std::nullopt, notALinkMessage},
        {"https://", std::nullopt, notALinkMessage},
        {"https://exa mple.com/", std::nullopt, notALinkMessage},
        {"https://example.com/" + QString(16400, QLatin1Char('a')), std::nullopt, notALinkMessage},
    };
    for (const Case& c : cases) {
        // Cleared before make(), which destroys the previous case's prompt. After a refusal that
        // prompt is still open, so the empty-log check below also requires that destroying an open
        // prompt does not call onClose.
        calls_.clear();
        announced_.clear();
        CheckLinkPrompt& prompt = make();
        // Taken while the problem label is still hidden, so that the refusal branch can tell that
        // the window grew to make room for the message.
        const int heightBefore = prompt.window()->height();
        prompt.field()->setText(c.typed);
        prompt.submit();
        // Shortened so that the 16420-character case does not flood a failure message.
        const std::string name = c.typed.left(40).toStdString();
        if (c.accepted) {
            EXPECT_EQ(calls_, (std::vector<std::string>{"close", "submit " + *c.accepted})) << name;
            EXPECT_FALSE(prompt.window()->isVisible()) << name;
            EXPECT_TRUE(announced_.empty()) << name;
        } else {
            EXPECT_TRUE(calls_.empty()) << name;
            EXPECT_TRUE(prompt.window()->isVisible()) << name;
            // Compared with the untrimmed input: trimming applies to the link handed on, not to
            // what the field shows.
            EXPECT_EQ(prompt.field()->text(), c.typed) << name;  // the typed text stays
            EXPECT_TRUE(prompt.problemLabel()->isVisible()) << name;
            EXPECT_EQ(prompt.problemLabel()->plainText(), c.message) << name;
            EXPECT_GT(prompt.window()->height(), heightBefore) << name;
            EXPECT_EQ(prompt.window()->focusWidget(), prompt.field()) << name;
            // An ASSERT, since the next lines index the first entry. A failure here ends the whole
            // test and skips the remaining cases.
            ASSERT_EQ(announced_.size(), 1u) << name;
            EXPECT_EQ(announced_[0].text, c.message) << name;
            EXPECT_EQ(announced_[0].priority, Announcer::highPriority) << name;
        }
    }
}

TEST_F(CheckLinkPromptTest, ASecondRefusalReplacesTheMessageInPlace) {
    CheckLinkPrompt& prompt = make();
    // Nothing has been typed yet, so this attempt gives the empty message.
    prompt.submit();
    EXPECT_EQ(prompt.problemLabel()->plainText(), emptyMessage);
    const QRect first = prompt.problemLabel()->geometry();
    prompt.field()->setText(QStringLiteral("not a link"));
    prompt.submit();
    EXPECT_EQ(prompt.problemLabel()->plainText(), notALinkMessage);
    // Only the corner is compared, because the two messages differ in length and the label's size
    // may change with them.
    EXPECT_EQ(prompt.problemLabel()->geometry().topLeft(), first.topLeft());
    // The 22 pixel bottom margin must hold again after the window has been laid out for the new
    // message.
    EXPECT_EQ(prompt.checkButton()->geometry().bottom() + 1 + 22, prompt.window()->height());
    // Editing keeps the message; only the next attempt changes it.
    prompt.field()->setText(QStringLiteral("https://exam"));
    EXPECT_EQ(prompt.problemLabel()->plainText(), notALinkMessage);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(CheckLinkPromptTest, EveryWayOfClosingCallsOnCloseOnceAndNeverSubmits) {
    struct Case {
        const char* name;
        // Must leave the prompt closed by the time it returns, as the checks follow without any
        // event processing.
        std::function<void(CheckLinkPrompt&)> act;
    };
    // The last case closes through the prompt and then through its window; the second close must
    // add nothing to the log.
    const std::vector<Case> cases = {
        {"Escape while typing", [](CheckLinkPrompt& p) { press(p.field(), Qt::Key_Escape); }},
        {"Escape with the button focused",
         [](CheckLinkPrompt& p) {
             p.checkButton()->setFocus();
             press(p.checkButton(), Qt::Key_Escape);
         }},
        {"the close button", [](CheckLinkPrompt& p) { p.window()->close(); }},
        {"closed twice", [](CheckLinkPrompt& p) { p.close(); p.window()->close(); }},
    };
    for (const Case& c : cases) {
        calls_.clear();
        CheckLinkPrompt& prompt = make();
        // A link that would be accepted, so a close that also submitted would show up as a
        // "submit" entry.
        prompt.field()->setText(QStringLiteral("https://example.com/"));
        c.act(prompt);
        EXPECT_EQ(calls_, std::vector<std::string>{"close"}) << c.name;
        EXPECT_FALSE(prompt.window()->isVisible()) << c.name;
    }
}

TEST_F(CheckLinkPromptTest, ReturnAndEnterSubmitWhereverTheFocusIs) {
    struct Case {
        const char* name;
        // Qt tells the main Return key from the keypad's Enter key, which arrives with
        // KeypadModifier, so both are covered.
        int key;
        Qt::KeyboardModifiers modifiers;
        bool onButton;
    };
    const Case cases[] = {
        {"Return in the field", Qt::Key_Return, Qt::NoModifier, false},
        {"Enter in the field", Qt::Key_Enter, Qt::KeypadModifier, false},
        {"Return on the button", Qt::Key_Return, Qt::NoModifier, true},
    };
    for (const Case& c : cases) {
        calls_.clear();
        CheckLinkPrompt& prompt = make();
        prompt.field()->setText(QStringLiteral(" https://example.com/x "));
        QWidget* target = prompt.field();
        if (c.onButton) {
            prompt.checkButton()->setFocus();
            target = prompt.checkButton();
        }
        press(target, c.key, c.modifiers);
        // The exact comparison also catches a key press that is handled twice, for example by the
        // button and again by the window: that would log extra entries.
        EXPECT_EQ(calls_, (std::vector<std::string>{"close", "submit https://example.com/x"})) << c.name;
    }
    // The button itself.
    calls_.clear();
    CheckLinkPrompt& prompt = make();
    prompt.field()->setText(QStringLiteral("https://example.com/y"));
    prompt.checkButton()->click();
    EXPECT_EQ(calls_, (std::vector<std::string>{"close", "submit https://example.com/y"}));
}

// The owner forgets the prompt as soon as it learns of the close; the link still arrives, once.
TEST_F(CheckLinkPromptTest, OwnerMayReleaseThePromptInsideOnClose) {
    // Each action must end with the call that closes the prompt. The callback destroys the prompt
    // during that call, so its reference must not be used afterwards.
    struct Case {
        const char* name;
        std::function<void(CheckLinkPrompt&)> act;
        bool submits;
    };
    const std::vector<Case> cases = {
        {"the button", [](CheckLinkPrompt& p) { p.checkButton()->click(); }, true},
        {"Return in the field", [](CheckLinkPrompt& p) { press(p.field(), Qt::Key_Return); }, true},
        {"Return on the button",
         [](CheckLinkPrompt& p) {
             p.checkButton()->setFocus();
             press(p.checkButton(), Qt::Key_Return);
         },
         true},
        {"submit()", [](CheckLinkPrompt& p) { p.submit(); }, true},
        {"Escape while typing", [](CheckLinkPrompt& p) { press(p.field(), Qt::Key_Escape); }, false},
        {"Escape on the button",
         [](CheckLinkPrompt& p) {
             p.checkButton()->setFocus();
             press(p.checkButton(), Qt::Key_Escape);
         },
         false},
        {"the close button", [](CheckLinkPrompt& p) { p.window()->close(); }, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CheckLinkPrompt> owned;
        std::vector<std::string> calls;
        owned = std::make_unique<CheckLinkPrompt>(
            CheckLinkPrompt::Purpose::localCheck,
            [&calls](const WebURL& link) { calls.push_back("submit " + link.original); },
            [&calls, &owned] {
                // Logged before the reset, because destroying the prompt may also destroy this
                // closure and the references it captured.
                calls.push_back("close");
                // Destroys the prompt while its own closing code is still on the call stack. For
                // the submitting cases to pass, the link and the onSubmit callback have to outlive
                // the prompt.
                owned.reset();  // released inside its own close
            });
        owned->show();
        QApplication::processEvents();
        owned->field()->setText(QStringLiteral("  https://example.com/released  "));
        c.act(*owned);
        // Shows that the release really happened inside the action, since nothing else resets the
        // pointer.
        EXPECT_EQ(owned, nullptr) << c.name;
        const std::vector<std::string> expected =
            c.submits ? std::vector<std::string>{"close", "submit https://example.com/released"}
                      : std::vector<std::string>{"close"};
        EXPECT_EQ(calls, expected) << c.name;
        // Runs the leftover deletions within this case, while the locals captured by the callbacks
        // still exist.
        settle();
    }
}

TEST_F(CheckLinkPromptTest, FlightCheckHandsOnTheTrimmedTextExactly) {
    CheckLinkPrompt& prompt = make(CheckLinkPrompt::Purpose::flightCheck);
    prompt.field()->setText(QStringLiteral("\t HTTPS://Example.COM:443/a/../b?q=%7e#Top \n"));
    prompt.submit();
    EXPECT_EQ(calls_, (std::vector<std::string>{"close", "submit HTTPS://Example.COM:443/a/../b?q=%7e#Top"}));
}

TEST_F(CheckLinkPromptTest, ShowingAgainKeepsPlaceTextAndMessage) {
    CheckLinkPrompt& prompt = make();
    const QRect available = prompt.window()->screen()->availableGeometry();
    // Checks horizontal centring only, with 4 pixels of slack.
    EXPECT_LE(std::abs(prompt.window()->geometry().center().x() - available.center().x()), 4);
    prompt.field()->setText(QStringLiteral("nope"));
    prompt.submit();
    // Moves the window off its starting place, so that a show() which positioned it again would be
    // noticed.
    prompt.window()->move(prompt.window()->pos() + QPoint(37, 21));
    // Read back rather than calculated, so an adjustment by the window system does not fail the
    // comparison.
    const QPoint moved = prompt.window()->pos();
    prompt.show();
    QApplication::processEvents();
    EXPECT_EQ(prompt.window()->pos(), moved);
    EXPECT_EQ(prompt.field()->text(), QStringLiteral("nope"));
    EXPECT_TRUE(prompt.problemLabel()->isVisible());
}

// The controller's "Check a Link…" and "Flight Check a Link…" with the real prompt.
class PromptCommandsTest : public testing::AppControllerFixture, private ApplicationFirst {
protected:
    void SetUp() override {
        testing::AppControllerFixture::SetUp();
        test::controlAppearance();
        // The factory builds the real prompt and notes its address before handing ownership to the
        // caller. The lambdas capture the fixture, so made_ must exist for as long as the factory
        // can be called.
        customize_ = [this](AppEnvironment& environment) {
            environment.windows.makeCheckLinkPrompt = [this](CheckLinkPromptInterface::Purpose purpose,
                                                             CheckLinkPromptInterface::Callbacks callbacks) {
                auto prompt = std::make_unique<CheckLinkPrompt>(purpose, std::move(callbacks));
                made_.push_back(prompt.get());
                return prompt;
            };
        };
    }
    void TearDown() override {
        // The base fixture is torn down first, so that settle() can run the deletions this leaves
        // behind.
        testing::AppControllerFixture::TearDown();
        settle();
    }
    // Not owned. The size tells how many prompts were built, but an entry may dangle once its
    // prompt has closed, so the tests stop using it from then on.
    std::vector<CheckLinkPrompt*> made_;
};

TEST_F(PromptCommandsTest, CheckALinkChecksThePastedLinkLikeAClickedOne) {
    AppController& controller = launchReady();
    controller.menuCheckALink();
    ASSERT_EQ(made_.size(), 1u);
    CheckLinkPrompt* prompt = made_[0];
    EXPECT_TRUE(prompt->window()->isVisible());
    // Not a valid link, only a marker: finding it after the second command shows that the same
    // prompt was kept and not cleared.
    prompt->field()->setText(QStringLiteral("typed"));
    // The same command brings the same prompt forward with its text.
    controller.menuCheckALink();
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_EQ(prompt->field()->text(), QStringLiteral("typed"));

    // The text before the @ is user information, so the real host is account-review.example and
    // not paypal.com.
    prompt->field()->setText(QStringLiteral("  https://paypal.com@account-review.example/verify  "));
    prompt->submit();
    EXPECT_TRUE(browser_.opened.empty());
    // Held like a clicked link, from the source "Checked by hand".
    ASSERT_TRUE(testing::spinUntil([&] { return controller.activeHold().has_value(); }));
    // The outer spaces are gone, but the user information before the @ is kept.
    EXPECT_EQ(controller.activeHold()->url.original, "https://paypal.com@account-review.example/verify");
    ASSERT_TRUE(controller.activeHold()->source.has_value());
    EXPECT_EQ(controller.activeHold()->source->name, "Checked by hand");

    // After the close the next command builds a fresh, empty prompt.
    settle();
    // The count goes from 1 to 2 only if the controller let go of the submitted prompt; otherwise
    // it would bring the old one forward again.
    controller.menuCheckALink();
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_TRUE(made_[1]->field()->text().isEmpty());
    // Closed without a link: forgotten too, and nothing else happened.
    made_[1]->close();
    settle();
    controller.menuCheckALink();
    // Closing without a link must release the prompt just as a submission does, so the third
    // command builds a third one.
    EXPECT_EQ(made_.size(), 3u);
    EXPECT_EQ(controller.queuedHoldCount(), 0u);
}

TEST_F(PromptCommandsTest, FlightCheckALinkHandsTheExactTextToTheFlightCheckFlow) {
    AppController& controller = launchReady();
    controller.menuFlightCheckALink();
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->purpose(), CheckLinkPrompt::Purpose::flightCheck);
    made_[0]->field()->setText(QStringLiteral("https://example.com/a"));
    // Nothing waits between this call and the check below, so the alert has to be raised before
    // submit() returns.
    made_[0]->submit();
    // The test build names no Flight Check deployment: the flow answers with its unavailable alert.
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0]->content.message, "Flight Check is unavailable");
}

}  // namespace
}  // namespace gw
