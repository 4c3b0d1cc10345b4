// The problem-report window and form with real widgets: the form's own refusals (the sender's
// address rule and the byte bound included), the layout with and without a log report, rebuilds
// that keep what was typed, the preview as plain visible text, a send and its outcomes, the keys
// of Send and Cancel, and a window taller than the screen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/Alerts.h"
#include "ui/setup/ProblemReportWindow.h"

namespace gw {
namespace {

// A short screen, so that the open preview makes the form taller than the visible area.
const bool screenNamed = [] {
    test::useOffscreenScreen(1280, 720);
    return true;
}();

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

struct RecordingHost final : ProblemReportHost {
    struct Sent {
        std::string email;
        std::string description;
        ProblemReport report;
        Completion completion;
    };
    std::vector<Sent> sent;
    int closes = 0;
    bool server = true;
    int copies = 0;
    bool problemReportServerAvailable() const override { return server; }
    void copyReportDiagnostics() override { ++copies; }
    void sendProblemReport(const std::string& email, const std::string& description, const ProblemReport& report,
                           Completion completion) override {
        sent.push_back({email, description, report, std::move(completion)});
    }
    void problemReportWindowDidClose() override { ++closes; }
};

const ProblemReport::Diagnostics facts = {{"app", "1.0 (3)"}, {"macos", "Debian 12"}, {"locale", "en_GB"}};

class ProblemReportForm : public ::testing::Test {
protected:
    void SetUp() override {
        (void)screenNamed;
        test::controlAppearance();
        announcements_ = test::recordAnnouncements();
        alerts_ = std::make_shared<ScriptedAlertPresenter>();
        Dialogs::setAlerts(alerts_);
    }
    void TearDown() override { Dialogs::setAlerts(Dialogs::dialogAlerts()); }

    std::unique_ptr<ProblemReportWindow> open(bool withLog = true, std::optional<std::string> prefill = std::nullopt) {
        std::optional<ProblemReport> logReport;
        if (withLog) logReport = ProblemReport(facts, "12:00 started\n12:01 odd \u202Etxt.exe");
        auto window = std::make_unique<ProblemReportWindow>(&host_, ProblemReport(facts, ""), logReport, prefill);
        window->show();
        QApplication::processEvents();
        return window;
    }
    static void type(ProblemReportView* page, const QString& email, const QString& description) {
        page->emailField()->setText(email);
        page->descriptionView()->setPlainText(description);
    }

    RecordingHost host_;
    std::shared_ptr<std::vector<test::Announcement>> announcements_;
    std::shared_ptr<ScriptedAlertPresenter> alerts_;
};

TEST_F(ProblemReportForm, RefusesWithTheFieldsOwnMessages) {
    using Field = ProblemReportView::Field;
    const QString address = QStringLiteral("We need an email address to reply to.");
    const QString more = QStringLiteral("Tell us a little more about what went wrong.");
    const QString longer = QStringLiteral(
        "That is longer than we can accept \u2014 keep it under 5,000 characters and we will ask for the rest.");
    const QString bytes = QStringLiteral(
        "That is more text than we can accept \u2014 shorten it a little and we will ask for the rest.");
    const QString fine = QString::fromStdString(repeated("x", 10));
    struct Case {
        QString email;
        QString description;
        std::optional<std::pair<Field, QString>> refusal;
    };
    const std::vector<Case> cases = {
        {"a@bc", fine, std::pair{Field::email, address}},        // four characters
        {"a@bcd", fine, std::nullopt},                           // five
        {"abcdef", fine, std::pair{Field::email, address}},      // no "@"
        {"a@b@cd", fine, std::pair{Field::email, address}},      // the sender's rule: one "@"
        {"me @x.org", fine, std::pair{Field::email, address}},   // the sender's rule: no space
        {"@x.org", fine, std::pair{Field::email, address}},
        {"me@x.org", QString::fromStdString(repeated("x", 9)), std::pair{Field::description, more}},
        {"me@x.org", QString::fromStdString(repeated("x", 5000)), std::nullopt},
        {"me@x.org", QString::fromStdString(repeated("x", 5001)), std::pair{Field::description, longer}},
        {"me@x.org", QString::fromStdString(repeated("\U0001F600\u0301", 3400)), std::pair{Field::description, bytes}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProblemReportView::refusal(c.email, c.description), c.refusal) << c.email.toStdString();
    }
}

TEST_F(ProblemReportForm, LaysOutAtFixedWidthWithoutALogCheckboxWhenThereIsNoLog) {
    auto window = open(false);
    ProblemReportView* page = window->page();
    EXPECT_EQ(window->window()->width(), 520);
    EXPECT_EQ(page->includeLogButton(), nullptr);
    EXPECT_EQ(page->previewView(), nullptr);
    EXPECT_EQ(page->sendButton()->geometry().right() + 1, 520 - 32);
    EXPECT_EQ(page->cancelButton()->geometry().right() + 1 + 8, page->sendButton()->geometry().left());
    EXPECT_GE(page->sendButton()->width(), 136);
    EXPECT_EQ(page->sendButton()->text(), "Send Report");
    EXPECT_EQ(page->contentHeight(), page->sendButton()->geometry().top() + 64);
    EXPECT_EQ(window->window()->height(), int(page->contentHeight()));
    EXPECT_TRUE(page->emailField()->hasFocus());

    auto withLog = open(true);
    ASSERT_NE(withLog->page()->includeLogButton(), nullptr);
    EXPECT_FALSE(withLog->page()->includeLogButton()->isChecked());
    EXPECT_NE(ProblemReportView::contentsNote(false), ProblemReportView::contentsNote(true));
}

TEST_F(ProblemReportForm, RebuildsKeepWhatWasTypedAndThePreviewIsPlainVisibleText) {
    auto window = open(true, std::string("Prefilled words here."));
    ProblemReportView* page = window->page();
    EXPECT_EQ(page->descriptionView()->toPlainText(), "Prefilled words here.");
    EXPECT_TRUE(page->descriptionView()->hasFocus() || page->emailField()->hasFocus());
    type(page, "me@example.org", "Typed <b>words</b> stay.");

    page->disclosureButton()->click();
    QApplication::processEvents();
    ASSERT_TRUE(page->disclosed());
    ASSERT_NE(page->previewView(), nullptr);
    EXPECT_EQ(page->previewView()->toPlainText(), "App: 1.0 (3)\nLinux: Debian 12\nApp language: en_GB");
    EXPECT_EQ(page->emailField()->text(), "me@example.org");
    EXPECT_EQ(page->descriptionView()->toPlainText(), "Typed <b>words</b> stay.");
    EXPECT_TRUE(page->disclosureButton()->hasFocus());

    page->includeLogButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(page->includeLog());
    EXPECT_TRUE(page->includeLogButton()->isChecked());
    EXPECT_TRUE(page->includeLogButton()->hasFocus());
    const QString preview = page->previewView()->toPlainText();
    EXPECT_TRUE(preview.endsWith("Recent log\n12:00 started\n12:01 odd <U+202E>txt.exe")) << preview.toStdString();
    EXPECT_EQ(page->report().logTail(), "12:00 started\n12:01 odd \u202Etxt.exe");
    EXPECT_EQ(page->descriptionView()->toPlainText(), "Typed <b>words</b> stay.");

    // A refresh while idle replaces the reports and keeps the input and the choices.
    window->update(ProblemReport({{"app", "1.1 (4)"}}, ""), ProblemReport({{"app", "1.1 (4)"}}, "fresh"));
    EXPECT_EQ(page->previewView()->toPlainText(), "App: 1.1 (4)\n\nRecent log\nfresh");
    EXPECT_EQ(page->emailField()->text(), "me@example.org");
    EXPECT_TRUE(page->includeLog());
}

TEST_F(ProblemReportForm, ASendAndItsOutcomes) {
    auto window = open(true);
    ProblemReportView* page = window->page();
    type(page, "  me@example.org ", "\n  It opens every link twice.  \n");
    page->includeLogButton()->click();
    page->sendButton()->click();
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0].email, "me@example.org");
    EXPECT_EQ(host_.sent[0].description, "It opens every link twice.");
    EXPECT_FALSE(host_.sent[0].report.logTail().empty());
    EXPECT_TRUE(page->sending());
    EXPECT_FALSE(page->sendButton()->isEnabled());
    EXPECT_FALSE(page->cancelButton()->isEnabled());
    EXPECT_EQ(page->sendButton()->text(), "Sending\u2026");

    // While sending: a second Send, the toggles and refreshes are ignored.
    page->submit();
    page->toggleDisclosure();
    window->update(ProblemReport({{"app", "9"}}, ""), std::nullopt);
    EXPECT_EQ(host_.sent.size(), 1u);
    EXPECT_FALSE(page->disclosed());
    EXPECT_NE(page->includeLogButton(), nullptr);

    // A message: shown, spoken at high priority, the input kept.
    host_.sent[0].completion(std::string("That is a lot of reports \u2014 give us a moment to read the last one."));
    EXPECT_FALSE(page->sending());
    EXPECT_TRUE(page->sendButton()->isEnabled());
    EXPECT_EQ(page->sendButton()->text(), "Send Report");
    EXPECT_EQ(page->statusText(), "That is a lot of reports \u2014 give us a moment to read the last one.");
    ASSERT_FALSE(announcements_->empty());
    EXPECT_EQ(announcements_->back().priority, Announcer::highPriority);
    EXPECT_EQ(page->emailField()->text(), "  me@example.org ");

    // Sent: the alert, then the window closes.
    alerts_->script({0});
    page->sendButton()->click();
    ASSERT_EQ(host_.sent.size(), 2u);
    host_.sent[1].completion(std::nullopt);
    QApplication::processEvents();
    ASSERT_EQ(alerts_->presented().size(), 1u);
    EXPECT_EQ(alerts_->presented()[0].alert.message, "Report sent");
    EXPECT_EQ(host_.closes, 1);
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(ProblemReportForm, EscapeCancelsAndReturnSendsOutsideTheDescription) {
    auto window = open(true);
    ProblemReportView* page = window->page();
    type(page, "me@example.org", "Ten characters at least.");
    page->descriptionView()->setFocus();
    page->descriptionView()->moveCursor(QTextCursor::End);
    test::pressKey(window->window(), Qt::Key_Return);
    EXPECT_TRUE(host_.sent.empty());
    EXPECT_TRUE(page->descriptionView()->toPlainText().endsWith("\n"));

    page->emailField()->setFocus();
    test::pressKey(window->window(), Qt::Key_Return);
    ASSERT_EQ(host_.sent.size(), 1u);
    host_.sent[0].completion(std::string("try again"));

    alerts_->script({0});  // what was typed is discarded
    test::pressKey(window->window(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(host_.closes, 1);
    EXPECT_FALSE(window->window()->isVisible());
}

// Escape loses nothing typed without asking; with nothing typed (a prefill is not typing) it
// closes at once, and Cancel always closes.
TEST_F(ProblemReportForm, EscapeAsksBeforeLosingWhatWasTyped) {
    auto prefilled = open(true, std::string("No threat data is installed yet."));
    test::pressKey(prefilled->window(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(alerts_->presented().empty());
    EXPECT_EQ(host_.closes, 1);

    auto window = open(true);
    ProblemReportView* page = window->page();
    type(page, QString(), "Links from my mail app open twice.");
    test::pressKey(window->window(), Qt::Key_Escape);  // answered "Keep Editing"
    QApplication::processEvents();
    ASSERT_EQ(alerts_->presented().size(), 1u);
    const Alert& question = alerts_->presented()[0].alert;
    EXPECT_EQ(question.message, "Discard this report?");
    EXPECT_EQ(question.buttons, (QStringList{"Discard", "Keep Editing"}));
    EXPECT_EQ(question.returnButton, 1);
    EXPECT_EQ(question.escapeButton, 1);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(page->descriptionView()->toPlainText(), "Links from my mail app open twice.");
    EXPECT_EQ(host_.closes, 1);

    alerts_->script({0});
    test::pressKey(window->window(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(alerts_->presented().size(), 2u);
    EXPECT_EQ(host_.closes, 2);
    EXPECT_FALSE(window->window()->isVisible());

    auto typedThenCancelled = open(true);
    type(typedThenCancelled->page(), "me@example.org", QString());
    typedThenCancelled->page()->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(alerts_->presented().size(), 2u) << "Cancel is a choice already";
    EXPECT_EQ(host_.closes, 3);
}

// Escape while a report is being sent waits for the outcome: the window stays, and the answer is
// shown in it.
TEST_F(ProblemReportForm, EscapeDuringASendKeepsTheWindowForTheOutcome) {
    auto window = open(true);
    ProblemReportView* page = window->page();
    type(page, "me@example.org", "Ten characters at least.");
    page->sendButton()->click();
    ASSERT_EQ(host_.sent.size(), 1u);
    test::pressKey(window->window(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(host_.closes, 0);
    EXPECT_TRUE(window->window()->isVisible());
    host_.sent[0].completion(std::string("The report was not sent \u2014 try again"));
    EXPECT_EQ(page->statusText(), "The report was not sent \u2014 try again");
    // Idle again: Escape cancels as before (discarding what was typed).
    alerts_->script({0});
    test::pressKey(window->window(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(host_.closes, 1);
}

// A build without a server: the form says so at its top before anything is typed, Send cannot
// start a send that could only fail, and Copy Diagnostics is right there.
TEST_F(ProblemReportForm, WithoutAServerTheTopSaysSoAndOffersCopyDiagnostics) {
    host_.server = false;
    auto window = open(true);
    ProblemReportView* page = window->page();
    ASSERT_NE(page->noServerNote(), nullptr);
    EXPECT_NE(page->noServerNote()->plainText().indexOf(QStringLiteral("names no server")), -1);
    EXPECT_LT(page->noServerNote()->geometry().top(), page->emailField()->geometry().top());
    ASSERT_NE(page->copyDiagnosticsButton(), nullptr);
    page->copyDiagnosticsButton()->click();
    EXPECT_EQ(host_.copies, 1);
    EXPECT_FALSE(page->sendButton()->isEnabled());
    type(page, "me@example.org", "Ten characters at least.");
    page->submit();
    EXPECT_TRUE(host_.sent.empty());
    page->toggleDisclosure();  // a rebuild keeps the notice
    ASSERT_NE(page->noServerNote(), nullptr);
    EXPECT_FALSE(page->sendButton()->isEnabled());

    host_.server = true;
    auto served = open(true);
    EXPECT_EQ(served->page()->noServerNote(), nullptr);
    EXPECT_TRUE(served->page()->sendButton()->isEnabled());
}

TEST_F(ProblemReportForm, ATallFormStaysOnTheScreenAndScrolls) {
    auto window = open(true);
    window->page()->toggleDisclosure();
    QApplication::processEvents();
    const QRect visible = window->window()->screen()->availableGeometry().adjusted(12, 12, -12, -12);
    ASSERT_GT(window->page()->contentHeight(), visible.height());
    EXPECT_LE(window->window()->height(), visible.height());
    EXPECT_GT(window->scrollView()->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace gw
