// Cloud Check and Flight Check from the hold window with a scripted host: which buttons the host's
// answers call for, the Cloud Check exchange (progress, success, the four failures, their
// announcements), answers that arrive too late, the age sentence, and a Flight Check request that
// leaves the hold undecided. Then the controller's own answers: when it offers Cloud Check, how it
// refuses, and that it answers a check that passes its gates without sending anything.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/windows/HoldHost.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PillButton.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

// Runs a real HoldWindow against a host that stores Cloud Check completions instead of answering
// them, so a test picks when, how often and with what an answer arrives. The usual path is
// present(), a press on a button the window offers, a call to the stored completion, then a look
// at the window's state, its shown texts and the announcements. Announcements reach the test
// through the shared Announcer, whose sink is swapped in SetUp and must be put back in TearDown.
// The controller tests have no scripted host: they write settings and managed policy, launch an
// AppController and put the same availability and submit questions to it, one of them through a
// HoldWindow the controller opens itself.
struct Announcement {
    QString text;
    int priority;
};

// Appends to a vector it does not own, so that vector has to outlive the sink. The widget argument
// is dropped, which means these tests cannot tell which widget an announcement was made for.
class RecordingSink final : public Announcer::Sink {
public:
    explicit RecordingSink(std::vector<Announcement>* log) : log_(log) {}
    void announce(const QString& text, QWidget*, int priority) override { log_->push_back({text, priority}); }

private:
    std::vector<Announcement>* log_;
};

// The completion is kept as a callable that can be run more than once and long after its hold has
// ended. The tests for late answers depend on both.
struct PendingCheck {
    QUuid holdID;
    std::string linkText;
    std::function<void(const CloudCheck::Answer&)> completion;
};

// Answers availability as told and keeps every Cloud Check for the test to answer.
class ScriptedHost final : public HoldHost {
public:
    // Endings are kept in the order they come in. A trusted domain goes into the same list as
    // heldTrusted, so an empty list means the hold was ended in neither way.
    void finishHold(const QUuid& id, Activity::Outcome outcome, bool) override { finished.push_back({id, outcome}); }
    void holdDidTrustDomain(const QUuid& id) override { finished.push_back({id, Activity::Outcome::heldTrusted}); }
    // Reads the field at the moment of the call. A test can therefore change the answer between
    // presenting a hold and pressing its button, and the window meets the new answer if it asks
    // again.
    HoldCloudCheckAvailability holdCloudCheckAvailability() override { return cloud; }
    HoldFlightCheckAvailability holdFlightCheckAvailability() override { return flight; }
    // Nothing is called back here, so the window stays in its checking state until the test runs
    // the stored completion.
    void holdSubmitCloudCheck(const QUuid& id, const std::string& text,
                              std::function<void(const CloudCheck::Answer&)> completion) override {
        checks.push_back({id, text, std::move(completion)});
    }
    void holdDidRequestFlightCheck(const QUuid& id, const std::string& exactURL) override {
        flightRequests.emplace_back(id, exactURL);
    }

    // With these defaults a test that sets nothing gets a Cloud Check button and no Flight Check
    // button.
    HoldCloudCheckAvailability cloud = HoldCloudCheckAvailability::available();
    HoldFlightCheckAvailability flight = HoldFlightCheckAvailability::hidden();
    std::vector<std::pair<QUuid, Activity::Outcome>> finished;
    std::vector<PendingCheck> checks;
    std::vector<std::pair<QUuid, std::string>> flightRequests;
};

// The text must parse as a URL, because the parsed value is dereferenced directly. Each call makes
// a new id, so two holds built from the same text are still different holds to the window and the
// host.
HoldPresentation hold(const char* text = "https://paypal-account-review.com/signin?ref=mail") {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    presentation.dissected = DissectedURL::dissect(*WebURL::parse(text), ThreatLists::empty().psl());
    presentation.signals = {{Signal::Kind::lookalikeBrand, "Looks like paypal.com.", std::nullopt}};
    return presentation;
}

// The domain is the same whatever link the hold carries. An age of nullopt stands for an unknown
// registration date, and the two notes are counted again where the detail views are checked.
CloudCheck::Result youngDomain(std::optional<int> age = 3) {
    return {"paypal-account-review.com", age, {"First note.", "Second note."}};
}

// Base classes are constructed before the members of the class that inherits them. Inheriting from
// this makes the QApplication exist before the fixture's HoldWindow member, and Qt does not allow
// a widget to be built without one.
struct ApplicationFirst {
    ApplicationFirst() { test::kitApp(); }
};

class HoldInvestigationTest : public ::testing::Test, private ApplicationFirst {
protected:
    void SetUp() override {
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
        // The sink is handed the address of this fixture's vector, and the Announcer that owns the
        // sink is shared and outlives the fixture.
        Announcer::shared().setSink(std::make_unique<RecordingSink>(&announced_));
    }
    void TearDown() override {
        HoldWindow::setAnimationsOverride(std::nullopt);
        // Must happen before the fixture goes away: the recording sink would otherwise keep
        // writing into a destroyed vector when a later test announces something.
        Announcer::shared().setSink(Announcer::accessibleAlertSink());
    }

    // The default argument is evaluated at each call, so a plain present() shows a new hold with a
    // new id. The presentation is returned for the caller to compare its id and link text with
    // what the host receives. Events are processed once so that showing and layout have taken
    // effect before positions are read.
    HoldPresentation present(HoldPresentation presentation = hold()) {
        window_.presentHold(&host_, presentation);
        window_.bringToFront();
        QApplication::processEvents();
        return presentation;
    }

    bool shows(const QString& text) const { return window_.shownTexts().contains(text); }

    std::vector<Announcement> announced_;
    // Members are destroyed in reverse order, so the window goes first, while the host it was
    // given by pointer still exists. Keep the host declared above the window.
    ScriptedHost host_;
    HoldWindow window_;
};

TEST_F(HoldInvestigationTest, ButtonsFollowTheHostsAvailability) {
    const QString cloudTip = QStringLiteral(
        "Sends only the public registrable domain for passive registration-age intelligence. The full link stays on "
        "this computer.");
    const QString flightTip = QStringLiteral(
        "Request one isolated remote-browser visit of this exact address. You will see the full disclosure and must "
        "confirm before the address is sent.");
    // This text and the policy text are handed to the host as the reasons for being unavailable.
    // The cases then expect them back unchanged as both tooltip and accessible name of the
    // disabled button.
    const QString setup =
        QStringLiteral("Finish setup and accept the network disclosure before using this online service.");
    const QString policy = QStringLiteral("Flight Check is disabled by your organization.");
    // What one button should look like. When shown is false the loop moves on before it reads the
    // other fields, so their values do not matter.
    struct Face {
        bool shown;
        QString title;
        bool enabled;
        QString tooltip;
        QString accessibleName;
    };
    struct Case {
        const char* name;
        HoldCloudCheckAvailability cloud;
        HoldFlightCheckAvailability flight;
        Face cloudFace;
        Face flightFace;
    };
    const Face none{false, {}, false, {}, {}};
    const std::vector<Case> cases = {
        {"both hidden", HoldCloudCheckAvailability::hidden(), HoldFlightCheckAvailability::hidden(), none, none},
        {"both available", HoldCloudCheckAvailability::available(), HoldFlightCheckAvailability::available(),
         {true, "Check in the Cloud", true, cloudTip, "Check this link\u2019s public domain."},
         {true, "Flight Check\u2026", true, flightTip, "Open the Flight Check disclosure for this exact address."}},
        {"both unavailable", HoldCloudCheckAvailability::unavailable(setup.toStdString()),
         HoldFlightCheckAvailability::unavailable(policy.toStdString()),
         {true, "Check in the Cloud", false, setup, setup}, {true, "Flight Check\u2026", false, policy, policy}},
        {"flight only, needs setup", HoldCloudCheckAvailability::hidden(),
         HoldFlightCheckAvailability::unavailable(setup.toStdString()), none,
         {true, "Flight Check\u2026", false, setup, setup}},
    };
    for (const Case& c : cases) {
        // Both answers are set before present(), since the buttons on show follow what the host
        // says for that hold.
        host_.cloud = c.cloud;
        host_.flight = c.flight;
        present();
        const std::pair<PillButton*, const Face*> buttons[] = {{window_.cloudButton(), &c.cloudFace},
                                                               {window_.flightButton(), &c.flightFace}};
        for (const auto& [button, face] : buttons) {
            // A check that is not offered has no button at all, a null pointer rather than a
            // hidden widget. This compares presence first, so the lines below run only for a
            // button that exists and is expected.
            ASSERT_EQ(button != nullptr, face->shown) << c.name;
            if (!button) continue;
            EXPECT_TRUE(button->isVisible()) << c.name;
            EXPECT_EQ(button->text(), face->title) << c.name;
            EXPECT_EQ(button->isEnabled(), face->enabled) << c.name;
            EXPECT_EQ(button->toolTip(), face->tooltip) << c.name;
            EXPECT_EQ(button->accessibleName(), face->accessibleName) << c.name;
            EXPECT_EQ(button->style(), PillButton::Style::quiet) << c.name;
            EXPECT_EQ(button->height(), 32) << c.name;
            EXPECT_TRUE(button->hasGlyph()) << c.name;
            // In the control row, right of "More details", on its line.
            EXPECT_GT(button->x(), window_.disclosureButton()->x()) << c.name;
        }
        // Reached only when both buttons exist, which is so in the "both available" and "both
        // unavailable" cases.
        if (window_.cloudButton() && window_.flightButton()) {
            EXPECT_LT(window_.cloudButton()->x(), window_.flightButton()->x()) << c.name;
            // QRect::right() is x + width - 1, so adding 1 gives the true right edge. A button at
            // x 100 and 52 wide has right() 151 and its edge at 152, which is where it belongs in
            // a window 200 wide with a margin of 48.
            EXPECT_EQ(window_.flightButton()->geometry().right() + 1, int(window_.width()) - 48) << c.name;
        }
        // Ends this hold, so the next case starts from a window with nothing left undecided.
        window_.goBack();
    }
}

TEST_F(HoldInvestigationTest, SuccessShowsTheResultInTheOpenedDetails) {
    const HoldPresentation shown = present();
    // click() runs its handlers before it returns, so the host already has the check on the next
    // line without processing events.
    window_.cloudButton()->click();

    // Checking: the button is disabled, focus falls to "More details", the progress line shows.
    ASSERT_EQ(host_.checks.size(), 1u);
    EXPECT_EQ(host_.checks[0].holdID, shown.holdID);
    EXPECT_EQ(host_.checks[0].linkText, shown.dissected.original);
    EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::checking);
    ASSERT_NE(window_.cloudButton(), nullptr);
    EXPECT_FALSE(window_.cloudButton()->isEnabled());
    EXPECT_EQ(window_.window()->focusWidget(), window_.disclosureButton());
    ASSERT_NE(window_.cloudProgress(), nullptr);
    // The y value is taken from the widget itself, so this pins only the left edge at 48 and the
    // size of 16 by 16.
    EXPECT_EQ(window_.cloudProgress()->geometry(), QRect(48, window_.cloudProgress()->y(), 16, 16));
    EXPECT_TRUE(shows(QStringLiteral("Checking in the Cloud\u2026")));
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_EQ(announced_[0].text, QStringLiteral("Checking in the Cloud\u2026"));
    EXPECT_EQ(announced_[0].priority, Announcer::mediumPriority);
    // Kept to compare with the height after the answer, when the progress line has gone.
    const double checkingHeight = window_.collapsedHeight();

    // A second press while checking sends nothing more.
    window_.checkInCloud();
    EXPECT_EQ(host_.checks.size(), 1u);

    // The answer is delivered by a direct call, and the state is read straight afterwards: the
    // window has to update within the completion, not on a later turn of the event loop.
    host_.checks[0].completion(CloudCheck::Answer::success(youngDomain()));
    EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::idle);
    ASSERT_TRUE(window_.cloudResult().has_value());
    EXPECT_TRUE(window_.detailsVisible());
    EXPECT_EQ(window_.cloudProgress(), nullptr);
    EXPECT_LT(window_.collapsedHeight(), checkingHeight);  // the status line is gone
    ASSERT_NE(window_.cloudResultEyebrow(), nullptr);
    EXPECT_TRUE(window_.cloudResultEyebrow()->isVisible());
    EXPECT_EQ(window_.cloudResultEyebrow()->plainText(), QStringLiteral("CLOUD CHECK RESULT"));
    EXPECT_TRUE(shows(QStringLiteral("paypal-account-review.com")));
    EXPECT_TRUE(shows(QStringLiteral("The domain was registered 3 days ago.")));
    EXPECT_TRUE(shows(QStringLiteral("First note.")));
    EXPECT_TRUE(shows(QStringLiteral("Second note.")));
    // The result sits below the other details, in order: heading, domain, age, notes.
    const std::vector<QWidget*>& details = window_.detailViews();
    const auto position = std::find(details.begin(), details.end(), window_.cloudResultEyebrow());
    // Stops the test when the heading is missing, because the indexing below would otherwise start
    // at the end of the list.
    ASSERT_NE(position, details.end());
    // The sum is 6, counted from the heading to the end of the list. Equality therefore also shows
    // that nothing follows the result, and that positions 0 to 5 are valid below.
    ASSERT_EQ(details.end() - position, 1 + 2 + 1 + 2);  // heading, domain row (title, value), age, notes
    EXPECT_GT(position[1]->y(), position[0]->y());
    // Starts at 3, the age line, which is compared with the domain value at 2. The title and value
    // at 1 and 2 belong to one row and are not compared. QRect::bottom() is y + height - 1, so a
    // view at y 10 and 20 high has bottom 29, and a neighbour directly below it at 30 passes.
    for (int i = 3; i < 6; ++i) EXPECT_GE(position[i]->y(), position[i - 1]->geometry().bottom()) << i;

    ASSERT_NE(window_.cloudButton(), nullptr);
    EXPECT_EQ(window_.cloudButton()->text(), QStringLiteral("Cloud Check complete"));
    EXPECT_FALSE(window_.cloudButton()->isEnabled());
    EXPECT_EQ(window_.cloudButton()->toolTip(), QStringLiteral("The result is in the details below."));
    EXPECT_EQ(window_.cloudButton()->accessibleName(),
              QStringLiteral("Cloud Check complete. The result is in the details below."));
    ASSERT_EQ(announced_.size(), 2u);
    EXPECT_EQ(announced_[1].text, QStringLiteral("Cloud Check finished. Details are shown."));
    EXPECT_EQ(announced_[1].priority, Announcer::mediumPriority);
    // A finished check informs the user but does not answer the hold, so the host has heard of no
    // ending.
    EXPECT_FALSE(window_.decided());
    EXPECT_TRUE(host_.finished.empty());

    // With a result held nothing more is sent.
    window_.checkInCloud();
    EXPECT_EQ(host_.checks.size(), 1u);
}

TEST_F(HoldInvestigationTest, EachFailureShowsItsMessageAndAnnouncesItLoudly) {
    struct Case {
        CloudCheck::CheckError error;
        QString message;
    };
    // The first three errors get fixed texts from the window. The refused error carries its own
    // text, which has to come through unchanged.
    const std::vector<Case> cases = {
        {CloudCheck::CheckError::unavailable(),
         "Cloud Check needs the server and it isn\u2019t reachable. Check your connection and try again."},
        {CloudCheck::CheckError::unexpectedResponse(),
         "Cloud Check answered in a form this version doesn\u2019t understand. Check for updates and try again."},
        {CloudCheck::CheckError::localOnly(),
         "Glintwatch could not safely reduce this link to a public registrable domain, so nothing was sent."},
        {CloudCheck::CheckError::refused("Cloud Check is disabled by your organization."),
         "Cloud Check is disabled by your organization."},
    };
    present();
    // One hold, failing again and again: each message replaces the one before.
    for (const Case& c : cases) {
        // Cleared for each attempt, so that entry 0 is this attempt's "Checking" announcement and
        // entry 1 its failure.
        announced_.clear();
        window_.cloudButton()->click();
        ASSERT_FALSE(host_.checks.empty());
        // Each press adds one check to the list, so back() is the one just sent. Earlier entries
        // were answered in earlier rounds.
        host_.checks.back().completion(CloudCheck::Answer::failure(c.error));
        EXPECT_EQ(HoldWindow::cloudFailureMessage(c.error), c.message);
        EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::failed);
        EXPECT_EQ(window_.cloudState().message, c.message);
        // A count of exactly one catches a message shown twice, and the loop below catches one
        // left over from an earlier failure.
        EXPECT_EQ(window_.shownTexts().count(c.message), 1) << c.message.toStdString();
        for (const Case& other : cases) {
            if (other.message != c.message) {
                EXPECT_FALSE(shows(other.message));
            }
        }
        EXPECT_FALSE(window_.cloudResult().has_value());
        EXPECT_FALSE(window_.detailsVisible());
        ASSERT_EQ(announced_.size(), 2u);
        EXPECT_EQ(announced_[1].text, c.message);
        EXPECT_EQ(announced_[1].priority, Announcer::highPriority);
        // The user can try again.
        ASSERT_NE(window_.cloudButton(), nullptr);
        EXPECT_EQ(window_.cloudButton()->text(), QStringLiteral("Check in the Cloud"));
        EXPECT_TRUE(window_.cloudButton()->isEnabled());
    }
    // Four cases and four checks: every press after a failure sent exactly one new check.
    EXPECT_EQ(host_.checks.size(), cases.size());
}

TEST_F(HoldInvestigationTest, AnswerAfterGoBackIsDroppedSilently) {
    const HoldPresentation first = present();
    window_.cloudButton()->click();
    window_.goBack();
    ASSERT_EQ(host_.finished.size(), 1u);
    // Drops the "Checking" announcement made before the hold ended, so whatever turns up below can
    // come only from the late answers.
    announced_.clear();
    // The same completion is run twice, once with each kind of answer, because a late success and
    // a late failure must both leave the window alone. The count of finished holds shows that
    // neither ends the hold a second time.
    host_.checks[0].completion(CloudCheck::Answer::success(youngDomain()));
    host_.checks[0].completion(CloudCheck::Answer::failure(CloudCheck::CheckError::unavailable()));
    EXPECT_TRUE(announced_.empty());
    EXPECT_FALSE(window_.cloudResult().has_value());
    EXPECT_EQ(host_.finished.size(), 1u);

    // The next hold starts idle with an enabled "Check in the Cloud".
    present();
    EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::idle);
    ASSERT_NE(window_.cloudButton(), nullptr);
    EXPECT_EQ(window_.cloudButton()->text(), QStringLiteral("Check in the Cloud"));
    EXPECT_TRUE(window_.cloudButton()->isEnabled());
    EXPECT_EQ(window_.cloudProgress(), nullptr);
    (void)first;
}

TEST_F(HoldInvestigationTest, AnswerForAHoldNoLongerShownIsDropped) {
    const HoldPresentation first = present();
    window_.cloudButton()->click();
    // The next hold replaces the undecided one (ending it as went-back).
    const HoldPresentation second = present(hold("https://secure-login-paypal.example/"));
    ASSERT_EQ(host_.finished.size(), 1u);
    EXPECT_EQ(host_.finished[0].first, first.holdID);
    announced_.clear();

    // Unlike after goBack(), a hold is on show and could wrongly take this result. The second hold
    // must keep its idle state, closed details and enabled button.
    host_.checks[0].completion(CloudCheck::Answer::success(youngDomain()));
    EXPECT_TRUE(announced_.empty());
    EXPECT_FALSE(window_.cloudResult().has_value());
    EXPECT_FALSE(window_.detailsVisible());
    EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::idle);
    EXPECT_EQ(*window_.holdID(), second.holdID);
    EXPECT_TRUE(window_.cloudButton()->isEnabled());

    // A failure for the old hold changes nothing either; the new hold's own answer is taken.
    host_.checks[0].completion(CloudCheck::Answer::failure(CloudCheck::CheckError::unavailable()));
    EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::idle);
    window_.cloudButton()->click();
    ASSERT_EQ(host_.checks.size(), 2u);
    // Entry 1 is the check sent for the second hold. An unknown age still counts as a success and
    // gives a result.
    host_.checks[1].completion(CloudCheck::Answer::success(youngDomain(std::nullopt)));
    EXPECT_TRUE(window_.cloudResult().has_value());
}

TEST_F(HoldInvestigationTest, AgeSentence) {
    struct Case {
        std::optional<int> age;
        QString sentence;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "How old the domain is could not be determined."},
        {0, "The domain was registered today."},
        {1, "The domain was registered 1 days ago."},
        {412, "The domain was registered 412 days ago."},
    };
    // Each age needs its own hold, because a window that holds a result sends no further check.
    // goBack() at the end clears the way for the next one.
    for (const Case& c : cases) {
        present();
        window_.cloudButton()->click();
        host_.checks.back().completion(CloudCheck::Answer::success(youngDomain(c.age)));
        EXPECT_TRUE(shows(c.sentence)) << c.sentence.toStdString();
        window_.goBack();
    }
    // Plural forms follow the string table; without one the English text counts "%d days".
    EXPECT_EQ(HoldWindow::cloudAgeSentence(std::nullopt), cases[0].sentence);
    EXPECT_EQ(HoldWindow::cloudAgeSentence(0), cases[1].sentence);
}

TEST_F(HoldInvestigationTest, CloudCheckPressedAfterTheHostWithdrewItDoesNothing) {
    present();
    // Changed after the window was presented, so the button is still there and enabled. The press
    // gets as far as the window, which has to ask the host again before it sends.
    host_.cloud = HoldCloudCheckAvailability::hidden();
    window_.cloudButton()->click();
    EXPECT_TRUE(host_.checks.empty());
    EXPECT_EQ(window_.cloudState().kind, HoldWindow::CloudState::Kind::idle);
    // Not even the "Checking" announcement is made, so the new availability is considered before
    // the check starts.
    EXPECT_TRUE(announced_.empty());
}

TEST_F(HoldInvestigationTest, FlightCheckRequestLeavesTheHoldUndecided) {
    host_.flight = HoldFlightCheckAvailability::available();
    const HoldPresentation shown = present(hold("https://Paypal-Account-Review.com:443/a/../signin?x=1#top"));
    ASSERT_NE(window_.flightButton(), nullptr);
    window_.flightButton()->click();
    ASSERT_EQ(host_.flightRequests.size(), 1u);
    EXPECT_EQ(host_.flightRequests[0].first, shown.holdID);
    EXPECT_EQ(host_.flightRequests[0].second, shown.dissected.original);  // the exact text, not normalized
    EXPECT_FALSE(window_.decided());
    EXPECT_TRUE(window_.window()->isVisible());
    EXPECT_TRUE(host_.finished.empty());

    // Asked again at the press: once withdrawn, nothing is requested.
    host_.flight = HoldFlightCheckAvailability::unavailable("Flight Check is disabled by your organization.");
    // Calls the method directly, so the gate is tested in the window itself and does not depend on
    // whether the button is enabled.
    window_.requestFlightCheck();
    EXPECT_EQ(host_.flightRequests.size(), 1u);
    window_.goBack();
    ASSERT_EQ(host_.finished.size(), 1u);
    // The hold could still be answered normally after the request, and it ends with the user's own
    // choice.
    EXPECT_EQ(host_.finished[0].second, Activity::Outcome::heldWentBack);
}

// The controller's answers.
class ControllerInvestigationTest : public testing::AppControllerFixture, private ApplicationFirst {
protected:
    // Settings and policy are written before the launch, so the controller starts with them.
    // Onboarding is always marked complete, which leaves the disclosure as the part of setup that
    // varies. The policy entry is only ever added here, so a test that launches more than once has
    // to reset managed_ in between.
    AppController& launchWith(bool disclosureAccepted, bool suggest, bool policyOff) {
        writeSettings({{"historyRetentionDays", 30},
                       {"onboardingCompleted", true},
                       {"networkDisclosureAccepted", disclosureAccepted},
                       {"suggestCloudCheck", suggest}});
        if (policyOff) managed_["disableCloudCheck"] = true;
        return launchReady();
    }

    // Runs the event loop until the answer arrives, since some answers come on a later turn. If
    // none comes in time the EXPECT has recorded the failure, and value_or keeps the return from
    // reading an empty optional.
    static CloudCheck::Answer answerFor(AppController& controller, const std::string& link) {
        std::optional<CloudCheck::Answer> answer;
        controller.submitCloudCheck(link, false, [&](const CloudCheck::Answer& a) { answer = a; });
        EXPECT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
        return answer.value_or(CloudCheck::Answer::success({}));
    }
};

TEST_F(ControllerInvestigationTest, CloudCheckOfferedOnlyWithDisclosurePolicyAndSuggestion) {
    struct Case {
        bool accepted, suggest, policyOff;
        bool offered;
    };
    // The first row allows everything. Each other row changes one setting from it, in turn the
    // disclosure, the suggestion and the policy, so any one of them is enough to hide the check.
    const Case cases[] = {
        {true, true, false, true}, {false, true, false, false}, {true, false, false, false}, {true, true, true, false}};
    // A server is configured (never contacted here).
    customize_ = [](AppEnvironment& environment) {
        environment.makeCloudCheck = [](const std::optional<ServerEndpoint>&) {
            return std::make_unique<CloudCheck>(
                ServerEndpoint::resolve({"--license-server=https://127.0.0.1:1"}, std::nullopt, true));
        };
    };
    for (const Case& c : cases) {
        // launchWith() only adds the policy entry, so one set for an earlier case would otherwise
        // stay in force.
        managed_ = nlohmann::json::object();
        AppController& controller = launchWith(c.accepted, c.suggest, c.policyOff);
        EXPECT_EQ(controller.holdCloudCheckAvailability(),
                  c.offered ? HoldCloudCheckAvailability::available() : HoldCloudCheckAvailability::hidden());
        // Flight Check's configuration is not usable in this build: never offered.
        EXPECT_EQ(controller.holdFlightCheckAvailability(), HoldFlightCheckAvailability::hidden());
        // Ends this controller before the next case launches its own. The reference taken above
        // must not be used past this point.
        controller_.reset();
    }
}

TEST_F(ControllerInvestigationTest, CheckRefusalsComeAtOnceDisclosureFirst) {
    // Both gates are closed here, disclosure not accepted and policy off, so the message that
    // comes back shows which one is tested first.
    AppController& controller = launchWith(false, true, true);
    std::optional<CloudCheck::Answer> answer;
    controller.submitCloudCheck("https://example.com/", false, [&](const CloudCheck::Answer& a) { answer = a; });
    ASSERT_TRUE(answer.has_value());  // before returning
    EXPECT_EQ(answer->error, CloudCheck::CheckError::refused(
                                 "Finish setup and accept the network disclosure before using this online service."));
    controller_.reset();

    managed_ = nlohmann::json::object();
    AppController& second = launchWith(true, true, true);
    // Without this the first answer would still be there, and the ASSERT below would pass even if
    // the second controller had not answered.
    answer.reset();
    second.submitCloudCheck("https://example.com/", false, [&](const CloudCheck::Answer& a) { answer = a; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error, CloudCheck::CheckError::refused("Cloud Check is disabled by your organization."));
}

TEST_F(ControllerInvestigationTest, ChecksWithoutTheServiceSendNothing) {
    AppController& controller = launchWith(true, true, false);
    // With no server, Cloud Check is never offered, even with every setting allowing it.
    EXPECT_EQ(controller.holdCloudCheckAvailability(), HoldCloudCheckAvailability::hidden());
    // Lives to the end of the test on purpose of order: the callback holds a reference to it and
    // can still run while answerFor() below turns the event loop.
    bool early = false;
    controller.submitCloudCheck("https://login.example.com/", false, [&](const CloudCheck::Answer&) { early = true; });
    EXPECT_FALSE(early);  // answered on a later turn, like the service
    EXPECT_EQ(answerFor(controller, "https://login.example.com/a").error, CloudCheck::CheckError::unavailable());
    // An IP address has no registrable domain, and co.uk is itself a public suffix with nothing
    // registered under it. Both are turned down as localOnly although no server is there, so the
    // link is reduced before the service is missed.
    EXPECT_EQ(answerFor(controller, "https://192.168.1.4/").error, CloudCheck::CheckError::localOnly());
    EXPECT_EQ(answerFor(controller, "https://co.uk/").error, CloudCheck::CheckError::localOnly());
}

// A link held before setup ends (onboarding's demonstration, or a click meanwhile): once the
// network disclosure is accepted, the window on show offers both checks at once, as the next
// hold's window does, with the focus where it was.
TEST_F(ControllerInvestigationTest, AHoldOnShowOffersTheChecksOnceTheDisclosureIsAccepted) {
    // This fixture does not switch animations off in its set-up, so the test does it here and has
    // to restore it at the end.
    HoldWindow::setAnimationsOverride(false);
    // Points at the window without owning it. The factory below sets it when the controller asks
    // for a hold window, and it must not be used once the controller has been reset.
    HoldWindow* window = nullptr;
    customize_ = [&window](AppEnvironment& environment) {
        environment.makeCloudCheck = [](const std::optional<ServerEndpoint>&) {
            return std::make_unique<CloudCheck>(
                ServerEndpoint::resolve({"--license-server=https://127.0.0.1:1"}, std::nullopt, true));
        };
        // Supplies a usable configuration so that Flight Check can be offered at all. Without it
        // the controller reports the check as hidden, as the availability test above shows.
        environment.makeFlightCheckClient = [](const std::optional<ServerEndpoint>&, FlightCheckClient::Policy policy) {
            return std::make_unique<FlightCheckClient>(test::usableFlightCheckConfiguration(), nullptr, nullptr,
                                                       std::move(policy));
        };
        environment.windows.makeHoldWindow = [&window]() -> std::unique_ptr<HoldWindowInterface> {
            auto made = std::make_unique<HoldWindow>();
            window = made.get();
            return made;
        };
    };
    AppController& controller = launchWith(false, true, false);
    controller.openURLs(event({"http://paypal.com.secure-login.example/verify"}));
    // The pointer is null until the factory has run, so it is tested before the window is asked
    // whether it is visible.
    ASSERT_TRUE(testing::spinUntil([&] { return window && window->window()->isVisible(); }));
    const QString waiting = QStringLiteral("Finish setup and accept the network disclosure before using this online service.");
    ASSERT_NE(window->flightButton(), nullptr);
    EXPECT_FALSE(window->flightButton()->isEnabled());
    EXPECT_EQ(window->flightButton()->toolTip(), waiting);
    // The two checks wait differently: before the disclosure is accepted Flight Check is shown
    // disabled with the reason, while Cloud Check is not shown at all.
    EXPECT_EQ(window->cloudButton(), nullptr);
    // Puts the focus on a control that stays while the buttons beside it change, for the focus
    // check further down.
    window->disclosureButton()->setFocus();

    ASSERT_TRUE(controller.acceptNetworkDisclosure());
    // The buttons are fetched again and no events are processed in between, so the window must
    // have been updated by the time acceptNetworkDisclosure() returned.
    ASSERT_NE(window->flightButton(), nullptr) << "at once, without another hold";
    EXPECT_TRUE(window->flightButton()->isEnabled());
    EXPECT_NE(window->flightButton()->toolTip(), waiting);
    ASSERT_NE(window->cloudButton(), nullptr);
    EXPECT_EQ(window->cloudButton()->text(), QStringLiteral("Check in the Cloud"));
    EXPECT_TRUE(window->cloudButton()->isEnabled());
    EXPECT_EQ(window->currentLogicalFocus(), HoldWindow::LogicalFocus::disclosure);
    EXPECT_FALSE(window->decided());
    EXPECT_FALSE(window->shownTexts().contains(waiting));

    // Answers the hold while window still points at a live object. The controller is reset only
    // after that.
    window->goBack();
    controller_.reset();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// An unknown age, an age of 0 and a larger age each pick their own first sentence, and the notes
// follow in order, joined by single spaces. The domain passed in does not appear in the text.
TEST(CloudCheckSummary, FirstSentenceThenNotes) {
    EXPECT_EQ(AppController::cloudCheckSummary({"example.com", std::nullopt, {"One.", "Two."}}),
              "Cloud Check: no registration age is on record for this domain. One. Two.");
    EXPECT_EQ(AppController::cloudCheckSummary({"example.com", 0, {"One."}}),
              "Cloud Check: this domain was registered today. One.");
    EXPECT_EQ(AppController::cloudCheckSummary({"example.com", 9, {"One."}}),
              "Cloud Check: this domain was registered 9 days ago. One.");
}

}  // namespace
}  // namespace gw
