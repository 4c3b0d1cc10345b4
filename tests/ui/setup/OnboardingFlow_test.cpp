// The onboarding flow with fake callbacks and a fake default-browser role: the transitions of
// every step, the watcher, the incumbent browser, the browser choice, and the end of the flow
// (onFinish exactly once with the expected browser and login choice, whichever way it ends).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stores/Product.h"
#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WholeLineScroller.h"
#include "ui/setup/OnboardingViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

using Browser = Interception::Browser;
using Step = OnboardingStep;
using Finish = std::pair<std::optional<Browser>, std::optional<bool>>;

// Browsers compare by value throughout these tests, and the popup uses the first field as item
// data and the second as item text. In the default installed list Chromium is at index 0 and
// Firefox at index 1, and several tests rely on that order.
const Browser chromium{"chromium", "Chromium", "/usr/share/applications/chromium.desktop"};
const Browser firefox{"firefox-esr", "Firefox ESR", "/usr/share/applications/firefox-esr.desktop"};

// What the controller would be: records every call and answers as told.
struct FakeController {
    // One entry per onFinish call, so the size proves "exactly once" and each pair compares
    // directly with a Finish value.
    std::vector<Finish> finishes;
    int demos = 0;
    int guides = 0;
    // Counts every request to save the acknowledgement, refused ones included.
    int accepts = 0;
    // The answer handed back to the window. With false the flow stays on the consent step, so
    // driveTo must not be asked to go past it.
    bool acceptSaves = true;
    // Reports that name a browser land here in order; reports of none are counted in noIncumbents.
    // Keeping them apart lets a test tell "reported none" from "nothing reported".
    std::vector<Browser> incumbents;
    int noIncumbents = 0;
    std::vector<Browser> installed{chromium, firefox};
    int browserLists = 0;
    bool loginOn = false;
    std::vector<std::string> pages;
    // The desktop.
    bool isDefault = false;
    // Firefox held the role before, unless a test resets this. It is what the window records as
    // incumbent and later preselects.
    std::optional<Browser> previous = firefox;
    bool tray = true;
    bool runAgain = false;
    // The guide: opened by the step's button, put away by the user.
    bool guideOpen = false;
    // Where links go while no browser is chosen.
    std::optional<std::string> linkBrowser;

    // The lambdas capture this, so the fake must stay in place and outlive the window. The tests
    // declare the fake before the window, which destroys the window first.
    OnboardingWindow::Callbacks callbacks() {
        OnboardingWindow::Callbacks c;
        // Copied by value here, so it has to be set before make(). The other answers are read
        // through this at each call and can change in the middle of a test.
        c.runAgain = runAgain;
        c.onFinish = [this](const std::optional<Browser>& b, std::optional<bool> login) { finishes.emplace_back(b, login); };
        c.onDemoLink = [this] { ++demos; };
        c.onIncumbentBrowser = [this](const std::optional<Browser>& b) {
            if (b) {
                incumbents.push_back(*b);
            } else {
                ++noIncumbents;
            }
        };
        // Opening the guide sets guideOpen, and nothing in the fake clears it. A test sets it to
        // false itself to play the user putting the guide away.
        c.onShowDefaultBrowserGuide = [this] {
            ++guides;
            guideOpen = true;
        };
        c.defaultBrowserGuideOpen = [this] { return guideOpen; };
        c.onNetworkDisclosureAccepted = [this] {
            // Counted before the answer is given, so a refused save followed by a successful one
            // makes two.
            ++accepts;
            return acceptSaves;
        };
        c.browsersProvider = [this] {
            ++browserLists;
            return installed;
        };
        c.loginStateProvider = [this] { return loginOn; };
        c.onOpenProductPage = [this](const std::string& url) { pages.push_back(url); };
        c.trayAvailable = [this] { return tray; };
        return c;
    }
    OnboardingWindow::RoleQueries roles() {
        // The order is positional: whether Glintwatch holds the role, which browser held it
        // before, and the id of the browser links go to. All three read the fake live, so a test
        // changes the desktop by assigning a field.
        return {[this] { return isDefault; }, [this] { return previous; }, [this] { return linkBrowser; }};
    }
    // Tests that wait for the watcher pass 20 ms so that it ticks soon. With the default of one
    // second, tests call updateStatus() by hand where they need a refresh.
    std::unique_ptr<OnboardingWindow> make(std::chrono::milliseconds interval = std::chrono::milliseconds(1000)) {
        return std::make_unique<OnboardingWindow>(callbacks(), roles(), interval);
    }
};

class OnboardingFlow : public ::testing::Test {
protected:
    // The presenter is installed through a static setter, so it would outlast the test; TearDown
    // puts the dialog presenter back. The fixture keeps its own reference to read what was
    // presented.
    void SetUp() override {
        test::controlAppearance();
        alerts_ = std::make_shared<ScriptedAlertPresenter>();
        Dialogs::setAlerts(alerts_);
    }
    void TearDown() override { Dialogs::setAlerts(Dialogs::dialogAlerts()); }

    // Advances to `target`, skipping the role question when Glintwatch does not hold it.
    static void driveTo(OnboardingWindow& onboarding, Step target) {
        // The loop has no bound and only moves forward, so the target must be the current step or
        // a later one. Each step on the way must also let go: with acceptSaves false, a target
        // beyond consent would loop for ever.
        while (onboarding.step() != target) {
            // The button's title tells whether the role is held. Without the role, advance() opens
            // the guide and stays on the step, so the loop would not progress; skipRoleAsk() is
            // the way past.
            if (onboarding.step() == Step::defaultBrowser && onboarding.primaryButton()->text() != "Continue") {
                onboarding.skipRoleAsk();
            } else {
                onboarding.advance();
            }
        }
    }

    std::shared_ptr<ScriptedAlertPresenter> alerts_;
};

TEST_F(OnboardingFlow, StartsOnWelcomeAndWalksForwardAndBack) {
    FakeController fake;
    auto onboarding = fake.make();
    EXPECT_EQ(onboarding->step(), Step::welcome);
    // The window is not shown in this test. isVisibleTo tells whether the button would be visible
    // once the window is, where isVisible would be false in either case.
    EXPECT_FALSE(onboarding->backButton()->isVisibleTo(onboarding->window()));
    EXPECT_EQ(onboarding->primaryButton()->text(), "Get Started");
    EXPECT_EQ(onboarding->eyebrowLabel()->plainText(), "STEP 1 OF 7");
    EXPECT_EQ(onboarding->dotsGroup()->accessibleName(), "Step 1 of 7");

    // The table stops at the role question, because a further advance() there asks for the role
    // and does not change the step.
    const std::vector<std::pair<Step, QString>> forward = {
        {Step::honesty, "Continue"},     {Step::consent, "Continue"}, {Step::defaultBrowser, "Make Glintwatch Default"},
    };
    for (const auto& [step, title] : forward) {
        onboarding->advance();
        EXPECT_EQ(onboarding->step(), step);
        EXPECT_EQ(onboarding->primaryButton()->text(), title);
        EXPECT_TRUE(onboarding->backButton()->isVisibleTo(onboarding->window()));
    }
    // Leaving consent is what saves the acknowledgement, so by now it has been asked for once.
    EXPECT_EQ(fake.accepts, 1);
    onboarding->skipRoleAsk();
    EXPECT_EQ(onboarding->step(), Step::pickBrowser);
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::tryIt);
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::ready);
    EXPECT_EQ(onboarding->primaryButton()->text(), "Done");
    EXPECT_EQ(onboarding->eyebrowLabel()->plainText(), "STEP 7 OF 7");
    const auto& dots = onboarding->dots();
    ASSERT_EQ(dots.size(), 7u);
    // Dots count from zero while the eyebrow counts from one: on step 7 the current dot is
    // dots[6], and dots[5] belongs to the step just passed.
    EXPECT_EQ(dots[5]->phase(), DotView::Phase::done);
    EXPECT_EQ(dots[6]->phase(), DotView::Phase::current);

    // Going back visits the role step too, even though it was left by skipping.
    const std::vector<Step> backward = {Step::tryIt,   Step::pickBrowser, Step::defaultBrowser,
                                        Step::consent, Step::honesty,     Step::welcome};
    for (Step step : backward) {
        onboarding->goBack();
        EXPECT_EQ(onboarding->step(), step);
    }
    // On the first step there is nowhere to go back to, so this must change nothing.
    onboarding->goBack();
    EXPECT_EQ(onboarding->step(), Step::welcome);
    EXPECT_EQ(dots[0]->phase(), DotView::Phase::current);
    // A dot shows the position and not the history: this step was visited, yet its dot is upcoming
    // again.
    EXPECT_EQ(dots[1]->phase(), DotView::Phase::upcoming);

    // The acknowledgement is saved once per window.
    driveTo(*onboarding, Step::defaultBrowser);
    EXPECT_EQ(fake.accepts, 1);
    EXPECT_TRUE(fake.finishes.empty());
}

TEST_F(OnboardingFlow, AFailedAcknowledgementStaysOnConsentWithASheet) {
    FakeController fake;
    fake.acceptSaves = false;
    auto onboarding = fake.make();
    // This stops on consent itself. The next advance() is the first one to ask for the save.
    driveTo(*onboarding, Step::consent);
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::consent);
    ASSERT_EQ(alerts_->presented().size(), 1u);
    const Alert& alert = alerts_->presented()[0].alert;
    EXPECT_EQ(alert.style, Alert::Style::critical);
    // Window modality together with the parent checked below ties the alert to the onboarding
    // window, which is what makes it a sheet.
    EXPECT_EQ(alert.modality, Alert::Modality::window);
    EXPECT_EQ(alert.message, "Glintwatch could not save your privacy choice");
    EXPECT_EQ(alerts_->presented()[0].parent, onboarding->window());
    EXPECT_FALSE(onboarding->networkDisclosureAccepted());

    // A refusal is not remembered: the same button asks again, and accepts reaches 2, one refused
    // and one saved. The accepted flag turns true only with the successful save.
    fake.acceptSaves = true;
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::defaultBrowser);
    EXPECT_EQ(fake.accepts, 2);
    EXPECT_TRUE(onboarding->networkDisclosureAccepted());
}

TEST_F(OnboardingFlow, TheConsentCardShowsWholeLinesAndScrollsByLine) {
    FakeController fake;
    auto onboarding = fake.make();
    // The checks below measure real geometry, so the window has to be on screen, and the events
    // still pending after the change of step have to be processed before anything is read.
    test::showActive(*onboarding->window());
    driveTo(*onboarding, Step::consent);
    QApplication::processEvents();
    QScrollArea* area = onboarding->consentScroll();
    WholeLineScroller* scroller = onboarding->consentLines();
    ASSERT_NE(scroller, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    // Without a scroll range the loop below would not run at all, and the test would pass without
    // having scrolled.
    ASSERT_GT(bar->maximum(), 0) << "the list is longer than the card";
    const std::vector<WholeLineScroller::Line> lines = scroller->lines();
    ASSERT_GT(lines.size(), 6u);

    // At every resting place, each line is either wholly uncovered or wholly covered.
    const auto noLineCut = [&] {
        // Both edges are in the coordinates of the content, like the lines. For example, with the
        // bar at 40, nothing hidden on top and a visible height of 100, the uncovered band is 40
        // to 140: a line from 120 to 140 is inside, one from 140 to 160 is outside, and one from
        // 130 to 150 is cut.
        const int top = bar->value() + scroller->hiddenTop();
        const int bottom = bar->value() + scroller->visibleHeight();
        for (const auto& line : lines) {
            const bool inside = line.top >= top && line.bottom <= bottom;
            const bool outside = line.bottom <= top || line.top >= bottom;
            if (!inside && !outside) return false;
        }
        return true;
    };
    EXPECT_TRUE(noLineCut()) << "at the top";
    // Somewhere on the way down the bottom edge falls inside a line, which is then covered.
    bool covered = scroller->visibleHeight() < area->viewport()->height();

    // Scrolling down by one step lands on the next line's top, and so on to the end.
    std::vector<int> visited{bar->value()};
    // Each pass takes one step as the scroll bar's arrow would. The check that the value grows
    // also guards against looping for ever on a step that does not move, and the limit of 200
    // bounds very small steps.
    while (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        ASSERT_GT(bar->value(), visited.back()) << "every step moves";
        visited.push_back(bar->value());
        // Moving is not enough: the bar must rest on a position the scroller itself names as a
        // stop.
        const auto stops = scroller->stops();
        EXPECT_NE(std::find(stops.begin(), stops.end(), bar->value()), stops.end()) << bar->value();
        EXPECT_TRUE(noLineCut()) << "at " << bar->value();
        // Gathered over all resting places, because at a single one the bottom edge may happen to
        // fall between two lines with nothing to cover. A visible height below the viewport's
        // height means a strip is covered.
        covered = covered || scroller->visibleHeight() < area->viewport()->height();
        ASSERT_LT(visited.size(), 200u);
    }
    EXPECT_TRUE(covered) << "a line the bottom edge would cut is covered";
    EXPECT_GT(visited.size(), 3u);
    // A small drag upwards settles on the line above.
    bar->setValue(bar->maximum() - 1);
    // One pixel up from the end must not snap back to the end, or a small drag could never leave
    // it.
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_TRUE(noLineCut());
}

TEST_F(OnboardingFlow, HoldingTheRoleAlreadyGoesStraightToThePickStep) {
    FakeController fake;
    fake.isDefault = true;
    // With the role already held and no earlier holder known, the window has no incumbent to
    // record.
    fake.previous.reset();
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::defaultBrowser);
    EXPECT_EQ(onboarding->primaryButton()->text(), "Continue");
    EXPECT_EQ(onboarding->statusLabel()->plainText(), "Done \u2014 links now come to Glintwatch first");
    // Stops the test before runs()[0] would read past the end of an empty list.
    ASSERT_FALSE(onboarding->statusLabel()->text().runs().empty());
    EXPECT_EQ(onboarding->statusLabel()->text().runs()[0].color, Theme::accent);
    // With the role held the button is a plain Continue: it moves on at once and opens no guide,
    // as the zero count below confirms.
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::pickBrowser);
    EXPECT_EQ(fake.guides, 0);
    EXPECT_TRUE(fake.incumbents.empty());
    EXPECT_EQ(fake.noIncumbents, 1) << "none is reported once, so an earlier run's browser is forgotten";
}

TEST_F(OnboardingFlow, MakeDefaultArmsTheStepAndTheWatcherMovesOnWhenTheRoleArrives) {
    FakeController fake;
    auto onboarding = fake.make(std::chrono::milliseconds(20));
    driveTo(*onboarding, Step::defaultBrowser);
    // Reaching the step is enough to record the incumbent; neither the watcher nor the button has
    // been used yet.
    ASSERT_EQ(fake.incumbents.size(), 1u) << "recorded on the first visit";
    onboarding->startWatching();

    // Without the role the button opens the guide and arms the step. Being armed is what allows
    // the watcher to move on later without another click.
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::defaultBrowser);
    EXPECT_TRUE(onboarding->autoAdvanceArmed());
    EXPECT_EQ(fake.guides, 1);
    EXPECT_EQ(onboarding->statusLabel()->plainText(), "Follow the guide \u2014 this page advances the moment you switch.");
    // No event loop has run since the click, so no tick can have come in between. That makes this
    // check independent of timing.
    EXPECT_FALSE(onboarding->continueAnyway()->isVisibleTo(onboarding->window())) << "not before the next tick";
    ASSERT_TRUE(test::spinUntil([&] { return onboarding->continueAnyway()->isVisibleTo(onboarding->window()); }));

    // The next tick sees the role and, as the step is armed, advances. Moving on uses up the
    // arming and does not open the guide a second time.
    fake.isDefault = true;
    ASSERT_TRUE(test::spinUntil([&] { return onboarding->step() == Step::pickBrowser; }));
    EXPECT_FALSE(onboarding->autoAdvanceArmed());
    EXPECT_EQ(fake.guides, 1);
}

TEST_F(OnboardingFlow, ARoleThatArrivesWhileNotArmedOnlyChangesTheStatusAndTitle) {
    FakeController fake;
    // The watcher is not started here, so each refresh below comes from an explicit updateStatus()
    // call.
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::defaultBrowser);
    onboarding->advance();  // armed
    // Leaving the step disarms it. Otherwise a role arriving later could move the user on from a
    // page they had only come back to read.
    onboarding->goBack();
    EXPECT_FALSE(onboarding->autoAdvanceArmed());
    onboarding->advance();  // back on the step, not armed
    EXPECT_EQ(onboarding->statusLabel()->plainText(), "");
    fake.isDefault = true;
    onboarding->updateStatus();
    EXPECT_EQ(onboarding->step(), Step::defaultBrowser);
    EXPECT_EQ(onboarding->primaryButton()->text(), "Continue");
    EXPECT_EQ(onboarding->statusLabel()->plainText(), "Done \u2014 links now come to Glintwatch first");
    // The status works in both directions: losing the role brings the first title back. The
    // continue link stays hidden, since the button has not been pressed on this visit.
    fake.isDefault = false;
    onboarding->updateStatus();
    EXPECT_EQ(onboarding->primaryButton()->text(), "Make Glintwatch Default");
    EXPECT_FALSE(onboarding->continueAnyway()->isVisibleTo(onboarding->window()));
}

// The step says plainly whether Glintwatch is the default, and speaks of the guide only while there
// is something to change.
TEST_F(OnboardingFlow, TheDefaultBrowserStepSaysWhetherGlintwatchIsTheDefault) {
    struct Case {
        bool isDefault;
        const char* says;
        bool speaksOfTheGuide;
        const char* button;
    };
    const Case cases[] = {
        {false, "Glintwatch is not your default browser yet.", true, "Make Glintwatch Default"},
        {true, "Glintwatch is your default browser already, so there is nothing to change here.", false, "Continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isDefault ? "default" : "not default");
        FakeController fake;
        // Set before the window is made, so the step shows the right text on arrival, without a
        // refresh.
        fake.isDefault = c.isDefault;
        auto onboarding = fake.make();
        driveTo(*onboarding, Step::defaultBrowser);
        const QString body = onboarding->bodyLabel()->plainText();
        EXPECT_TRUE(body.contains(c.says)) << body.toStdString();
        // Compared with the expected flag and not just asserted, so the row with the role held
        // proves that the guide's sentence is absent.
        EXPECT_EQ(body.contains("The next button opens a short guide"), c.speaksOfTheGuide) << body.toStdString();
        // The accessible name has to be kept equal to the text, or a screen reader would announce
        // an outdated state.
        EXPECT_EQ(onboarding->bodyLabel()->accessibleName(), body);
        EXPECT_EQ(onboarding->primaryButton()->text(), c.button);
    }

    // The body follows the role while the step shows.
    FakeController fake;
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::defaultBrowser);
    fake.isDefault = true;
    // The step does not change here, so this shows that a refresh rewrites the body as well as the
    // status line and the button.
    onboarding->updateStatus();
    EXPECT_TRUE(onboarding->bodyLabel()->plainText().contains("Glintwatch is your default browser already"));
}

// "Do this later" puts the guide away: the step no longer says to follow it, and still offers both
// ways on.
TEST_F(OnboardingFlow, AfterTheGuideIsPutAwayTheStepNoLongerSaysToFollowIt) {
    FakeController fake;
    auto onboarding = fake.make(std::chrono::milliseconds(20));
    driveTo(*onboarding, Step::defaultBrowser);
    onboarding->startWatching();
    onboarding->advance();
    EXPECT_EQ(onboarding->statusLabel()->plainText(), "Follow the guide \u2014 this page advances the moment you switch.");

    // Only the fake's answer changes; the window is not told. It has to notice through
    // defaultBrowserGuideOpen on a later tick, hence the wait.
    fake.guideOpen = false;
    const QString notYet =
        "Glintwatch is not your default browser yet \u2014 make it the default, or continue without it.";
    ASSERT_TRUE(test::spinUntil([&] { return onboarding->statusLabel()->plainText() == notYet; }))
        << onboarding->statusLabel()->plainText().toStdString();
    EXPECT_EQ(onboarding->statusLabel()->accessibleName(), notYet);
    EXPECT_TRUE(onboarding->continueAnyway()->isVisibleTo(onboarding->window()));
    EXPECT_EQ(onboarding->primaryButton()->text(), "Make Glintwatch Default");

    // The button opens the guide again, and the step follows it once more.
    onboarding->advance();
    // Opening the guide sets guideOpen in the fake again, so the status returns to the text about
    // following it without waiting for a tick.
    EXPECT_EQ(fake.guides, 2);
    EXPECT_EQ(onboarding->statusLabel()->plainText(), "Follow the guide \u2014 this page advances the moment you switch.");
    // The role arriving still moves the step on.
    fake.isDefault = true;
    ASSERT_TRUE(test::spinUntil([&] { return onboarding->step() == Step::pickBrowser; }));
}

// Glintwatch was the default before setup, so no browser held the role before it: the pick step
// shows the browser links go to, and Continue keeps it.
TEST_F(OnboardingFlow, WithoutAnIncumbentThePickStepShowsTheBrowserLinksGoTo) {
    FakeController fake;
    fake.isDefault = true;
    fake.previous.reset();
    // This is an id, not a whole Browser. It matches the Firefox entry of the installed list,
    // whose name the popup then shows.
    fake.linkBrowser = "firefox-esr";
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::pickBrowser);
    EXPECT_TRUE(fake.incumbents.empty());
    CleanDropdownPopUp* popup = onboarding->browserDropdown()->popup();
    ASSERT_GE(popup->currentIndex(), 0) << "a browser is shown";
    EXPECT_EQ(popup->currentText(), "Firefox ESR");
    ASSERT_TRUE(onboarding->chosenBrowser());
    EXPECT_EQ(*onboarding->chosenBrowser(), firefox);
    // Passing the pick step confirms the preselected browser. Closing before that would report no
    // browser, as the test of closing on every step shows.
    onboarding->advance();
    onboarding->finish(false);
    // onFinish is posted to the event loop, so it arrives only once the loop runs.
    ASSERT_TRUE(test::spinUntil([&] { return !fake.finishes.empty(); }));
    // Checked first because the next line dereferences the optional.
    ASSERT_TRUE(fake.finishes[0].first);
    EXPECT_EQ(*fake.finishes[0].first, firefox) << "the browser shown is the one saved";
}

TEST_F(OnboardingFlow, ContinueWithoutItDisarmsAndMovesOn) {
    FakeController fake;
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::defaultBrowser);
    onboarding->advance();
    // Stands in for a watcher tick, which is what brings up the continue link after the guide was
    // opened.
    onboarding->updateStatus();
    ASSERT_TRUE(onboarding->continueAnyway()->isVisibleTo(onboarding->window()));
    onboarding->continueAnyway()->click();
    EXPECT_EQ(onboarding->step(), Step::pickBrowser);
    EXPECT_FALSE(onboarding->autoAdvanceArmed());
}

TEST_F(OnboardingFlow, TheIncumbentIsRecordedOnceAndPreselected) {
    FakeController fake;
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::defaultBrowser);
    // The desktop now gives another answer. The second visit must keep Firefox, recorded on the
    // first one, and report nothing more.
    fake.previous = chromium;  // the role changed meanwhile
    onboarding->goBack();
    onboarding->advance();
    ASSERT_EQ(fake.incumbents.size(), 1u);
    EXPECT_EQ(fake.incumbents[0], firefox);
    EXPECT_EQ(onboarding->incumbent(), firefox);

    onboarding->skipRoleAsk();
    CleanDropdownPopUp* popup = onboarding->browserDropdown()->popup();
    ASSERT_EQ(popup->count(), 2);
    EXPECT_EQ(popup->itemText(0), "Chromium");
    EXPECT_EQ(popup->itemData(1).toString(), "firefox-esr");
    // Index 1 is Firefox in the installed list, so the recorded incumbent and not the first entry
    // is selected.
    EXPECT_EQ(popup->currentIndex(), 1);
    EXPECT_EQ(onboarding->chosenBrowser(), firefox);
    EXPECT_FALSE(onboarding->userPickedBrowser()) << "preselected, not yet passed";
}

TEST_F(OnboardingFlow, PickingInTheDropdownChoosesThatBrowser) {
    FakeController fake;
    // No incumbent and no linkBrowser leave nothing to preselect, so the index is -1 until the
    // user picks.
    fake.previous.reset();
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::pickBrowser);
    CleanDropdownPopUp* popup = onboarding->browserDropdown()->popup();
    EXPECT_EQ(popup->currentIndex(), -1) << "nothing to preselect";
    popup->setCurrentIndex(0);
    // Emitted by hand to play a user's pick. Unlike a preselection, it counts as picked at once,
    // before the step is passed.
    Q_EMIT popup->activated(0);
    EXPECT_EQ(onboarding->chosenBrowser(), chromium);
    EXPECT_TRUE(onboarding->userPickedBrowser());
}

TEST_F(OnboardingFlow, AChosenBrowserMissingFromTheListStaysChosenButUnselected) {
    FakeController fake;
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::pickBrowser);
    EXPECT_EQ(onboarding->chosenBrowser(), firefox);
    onboarding->goBack();
    // Changed while the role step shows. Coming back to the pick step asks for the list again,
    // which now holds only Chromium.
    fake.installed = {chromium};
    onboarding->skipRoleAsk();
    EXPECT_EQ(onboarding->browserDropdown()->popup()->currentIndex(), -1);
    // The choice lives apart from the popup's selection: the list cannot show Firefox, yet Firefox
    // is kept and is also what the finish reports.
    EXPECT_EQ(onboarding->chosenBrowser(), firefox);
    driveTo(*onboarding, Step::ready);
    onboarding->advance();
    ASSERT_TRUE(test::spinUntil([&] { return !fake.finishes.empty(); }));
    EXPECT_EQ(fake.finishes[0].first, firefox);
}

TEST_F(OnboardingFlow, NoBrowserFoundSaysSoAndContinueMovesOn) {
    FakeController fake;
    fake.installed.clear();
    fake.previous.reset();
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::pickBrowser);
    EXPECT_EQ(onboarding->browserDropdown()->popup()->count(), 0);
    EXPECT_EQ(onboarding->browserDropdown()->popup()->placeholderText(), "No other browser found");
    EXPECT_FALSE(onboarding->browserDropdown()->popup()->isEnabled());
    EXPECT_EQ(onboarding->statusLabel()->plainText(),
              "No other browser was found \u2014 links will open in your system\u2019s fallback browser.");
    // An empty list must not trap the user on this step. Passing it with nothing chosen does not
    // count as a pick.
    onboarding->advance();
    EXPECT_EQ(onboarding->step(), Step::tryIt);
    EXPECT_FALSE(onboarding->userPickedBrowser());
}

TEST_F(OnboardingFlow, TheDemoAndTheHonestyPageGoThroughTheController) {
    FakeController fake;
    auto onboarding = fake.make();
    driveTo(*onboarding, Step::honesty);
    onboarding->readMoreButton()->click();
    // The click reaches the controller's callback, so the test sees the address without a page
    // being opened.
    ASSERT_EQ(fake.pages.size(), 1u);
    EXPECT_EQ(fake.pages[0], Product::honestyURL());

    driveTo(*onboarding, Step::tryIt);
    onboarding->demoButton()->click();
    // The second click shows that the demo can be repeated; the button is not used up by the
    // first.
    onboarding->demoButton()->click();
    EXPECT_EQ(fake.demos, 2);
    EXPECT_EQ(onboarding->statusLabel()->plainText(),
              "Watch for the held-for-review page \u2014 it opens in front of this window.");
}

TEST_F(OnboardingFlow, TheReadyPageFollowsTheRole) {
    FakeController fake;
    auto onboarding = fake.make(std::chrono::milliseconds(20));
    driveTo(*onboarding, Step::ready);
    onboarding->startWatching();
    EXPECT_TRUE(onboarding->bodyLabel()->plainText().startsWith("Links are not reaching Glintwatch yet"));
    fake.isDefault = true;
    // The step stays the same; only the body changes, and it does so from a watcher tick, with no
    // click.
    ASSERT_TRUE(test::spinUntil(
        [&] { return onboarding->bodyLabel()->plainText().startsWith("Glintwatch is checking links now"); }));
    EXPECT_EQ(onboarding->bodyLabel()->accessibleName(), onboarding->bodyLabel()->plainText());
}

TEST_F(OnboardingFlow, WithoutATrayTheReadyPageSaysHowToReachGlintwatch) {
    for (const bool isDefault : {false, true}) {
        FakeController fake;
        fake.tray = false;
        fake.isDefault = isDefault;
        auto onboarding = fake.make();
        driveTo(*onboarding, Step::ready);
        const QString body = onboarding->bodyLabel()->plainText();
        EXPECT_FALSE(body.contains("menu bar")) << body.toStdString();
        EXPECT_FALSE(body.contains("icon, which is up now")) << body.toStdString();
        EXPECT_TRUE(body.contains("Your desktop shows no tray icon for Glintwatch. Open Glintwatch from your "
                                  "application menu, or run glintwatch, any time"))
            << body.toStdString();
        // The role decides only how the text opens; the advice for a desktop without a tray is
        // expected in both passes.
        EXPECT_EQ(body.startsWith("Glintwatch is checking links now"), isDefault);
    }
    FakeController withTray;
    auto onboarding = withTray.make();
    driveTo(*onboarding, Step::ready);
    EXPECT_TRUE(onboarding->bodyLabel()->plainText().contains("Everything else lives in the tray icon, which is up now."));
}

// Every text a step shows or gives assistive technology: labels, buttons, names, descriptions
// and tool tips of the views on screen.
QStringList shownTexts(QWidget* window) {
    QStringList texts;
    // findChildren searches all levels below the window but leaves out the window itself, so its
    // title is not collected.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Views of steps not on screen are skipped. The test is relative to the window, so it also
        // works for a window that was never shown.
        if (!widget->isVisibleTo(window)) continue;
        texts << widget->accessibleName() << widget->accessibleDescription() << widget->toolTip();
        if (auto* label = qobject_cast<AttributedLabel*>(widget)) texts << label->plainText();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
    }
    // Removes the empty entries left by widgets without a name, description, tool tip or text.
    texts.removeAll(QString());
    return texts;
}

// "Menu bar" names the Mac's status area: with a tray it is the tray icon and its panel, without
// one the words that say how to reach Glintwatch instead. No step says it, in either case,
// whether or not Glintwatch holds the role.
TEST_F(OnboardingFlow, NoStepSpeaksOfAMenuBarWithOrWithoutATray) {
    for (const bool tray : {true, false}) {
        for (const bool isDefault : {false, true}) {
            SCOPED_TRACE(std::string(tray ? "with" : "without") + " a tray, " + (isDefault ? "" : "not ") + "default");
            FakeController fake;
            fake.tray = tray;
            fake.isDefault = isDefault;
            auto onboarding = fake.make();
            // One window is driven through the steps, which relies on the list being in the order
            // of the flow, as driveTo cannot go back.
            for (const Step step : OnboardingSteps::all) {
                driveTo(*onboarding, step);
                for (const QString& shown : shownTexts(onboarding->window())) {
                    EXPECT_FALSE(shown.contains("menu bar", Qt::CaseInsensitive) ||
                                 shown.contains("menu-bar", Qt::CaseInsensitive))
                        << OnboardingSteps::name(step) << ": " << shown.toStdString();
                }
            }
        }
    }
    // The sentences are otherwise unchanged: the tray's name where the Mac's status area stood.
    FakeController withTray;
    auto shown = withTray.make();
    EXPECT_TRUE(shown->bodyLabel()->plainText().startsWith("Glintwatch is a small tray utility that looks at web links"));
    driveTo(*shown, Step::ready);
    EXPECT_TRUE(shown->bodyLabel()->plainText().contains(
        "The tray icon\u2019s panel says so and offers the fix whenever you are ready."));
    EXPECT_TRUE(shown->bodyLabel()->plainText().contains("Everything else lives in the tray icon, which is up now."));
    FakeController noTray;
    noTray.tray = false;
    // The temporary window lives until the end of this full expression, so the label is still
    // valid when its text is read.
    EXPECT_TRUE(noTray.make()->bodyLabel()->plainText().startsWith(
        "Glintwatch is a small utility that looks at web links"));
}

TEST_F(OnboardingFlow, DoneFinishesOnceWithTheChoicesAndClosesTheWindow) {
    FakeController fake;
    fake.loginOn = true;
    auto onboarding = fake.make();
    test::showActive(*onboarding->window());
    onboarding->startWatching();
    driveTo(*onboarding, Step::ready);
    EXPECT_TRUE(onboarding->loginCheckbox()->isChecked()) << "preset from the login state";
    // The preset is on, so switching it off makes the expected false distinct from a value merely
    // passed through from the login state.
    onboarding->loginCheckbox()->setChecked(false);
    onboarding->advance();
    EXPECT_TRUE(onboarding->completed());
    EXPECT_TRUE(onboarding->finished());
    EXPECT_FALSE(onboarding->watching());
    EXPECT_FALSE(onboarding->window()->isVisible());
    // Read before the event loop runs, which is what proves that the callback does not run inside
    // the click.
    EXPECT_TRUE(fake.finishes.empty()) << "posted, not called during the click";
    test::spin(30);
    ASSERT_EQ(fake.finishes.size(), 1u);
    EXPECT_EQ(fake.finishes[0], Finish(firefox, false));

    onboarding->window()->close();
    // Neither closing again nor asking to finish again may post a second call. The wait below
    // gives such a call time to show up.
    onboarding->finish(false);
    test::spin(30);
    EXPECT_EQ(fake.finishes.size(), 1u);
}

// Closing the window on each step ends the flow without completing it: a browser only once the
// pick step was passed with one chosen, the login choice only on the last step.
TEST_F(OnboardingFlow, ClosingTheWindowOnEveryStepFinishesOnce) {
    struct Case {
        Step step;
        Finish expected;
    };
    // On the pick step Firefox is already preselected, but closing there reports no browser, since
    // the step was not passed. On the next step it was, so Firefox is reported. The login value
    // appears only in the last row and is the preset, true.
    const Case cases[] = {
        {Step::welcome, {std::nullopt, std::nullopt}},     {Step::honesty, {std::nullopt, std::nullopt}},
        {Step::consent, {std::nullopt, std::nullopt}},     {Step::defaultBrowser, {std::nullopt, std::nullopt}},
        {Step::pickBrowser, {std::nullopt, std::nullopt}}, {Step::tryIt, {firefox, std::nullopt}},
        {Step::ready, {firefox, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OnboardingSteps::name(c.step));
        FakeController fake;
        fake.loginOn = true;
        auto onboarding = fake.make();
        test::showActive(*onboarding->window());
        onboarding->startWatching();
        driveTo(*onboarding, c.step);
        onboarding->window()->close();
        EXPECT_TRUE(onboarding->finished());
        EXPECT_FALSE(onboarding->completed());
        EXPECT_FALSE(onboarding->watching());
        test::spin(20);
        // The second close comes after the first result was delivered, and the count is taken
        // after both, so a repeated call would show.
        onboarding->window()->close();
        test::spin(20);
        ASSERT_EQ(fake.finishes.size(), 1u);
        EXPECT_EQ(fake.finishes[0], c.expected);
    }
}

TEST_F(OnboardingFlow, APickInTheDropdownIsReportedWhenClosingOnThePickStep) {
    FakeController fake;
    auto onboarding = fake.make();
    test::showActive(*onboarding->window());
    driveTo(*onboarding, Step::pickBrowser);
    // Chromium, because Firefox is the preselected one: the result can then only come from the
    // pick. An actual pick counts at once, where a mere preselection is dropped when closing on
    // this step.
    onboarding->browserDropdown()->popup()->setCurrentIndex(0);
    Q_EMIT onboarding->browserDropdown()->popup()->activated(0);
    onboarding->window()->close();
    ASSERT_TRUE(test::spinUntil([&] { return !fake.finishes.empty(); }));
    EXPECT_EQ(fake.finishes[0], Finish(chromium, std::nullopt));
}

TEST_F(OnboardingFlow, OnFinishRunsEvenWhenTheControllerReleasesTheWindowFirst) {
    FakeController fake;
    auto onboarding = fake.make();
    test::showActive(*onboarding->window());
    onboarding->window()->close();
    // The window object is destroyed while the call is still waiting in the event loop. The posted
    // call therefore must not depend on the window; the fake it reports to is still alive.
    onboarding.reset();
    test::spin(20);
    EXPECT_EQ(fake.finishes.size(), 1u);
}

TEST_F(OnboardingFlow, ReturnPressesThePrimaryButtonAndCtrlBracketGoesBack) {
    FakeController fake;
    auto onboarding = fake.make();
    QWidget* window = onboarding->window();
    test::showActive(*window);
    test::pressKey(window, Qt::Key_Return);
    EXPECT_EQ(onboarding->step(), Step::honesty);
    // The main Return key and the keypad's Enter are separate keys in Qt, so both are tried.
    test::pressKey(window, Qt::Key_Enter);
    EXPECT_EQ(onboarding->step(), Step::consent);
    test::pressKey(window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(onboarding->step(), Step::honesty);
    test::pressKey(window, Qt::Key_Escape);
    // In a first run Escape neither goes back nor closes the window.
    EXPECT_EQ(onboarding->step(), Step::honesty);
    EXPECT_TRUE(window->isVisible()) << "Escape is not handled";
    // Return still presses the primary button while another control has the focus.
    onboarding->readMoreButton()->setFocus();
    test::pressKey(window, Qt::Key_Return);
    EXPECT_EQ(onboarding->step(), Step::consent);
    // The focused button must not react as well: one press of Return moves one step and opens no
    // page.
    EXPECT_TRUE(fake.pages.empty());
}

// Setup run again from the menu closes with Escape, as with its close button: nothing is completed.
TEST_F(OnboardingFlow, EscapeClosesSetupRunAgain) {
    FakeController fake;
    // Has to be set before make(), because callbacks() copies it.
    fake.runAgain = true;
    auto onboarding = fake.make();
    QWidget* window = onboarding->window();
    test::showActive(*window);
    test::pressKey(window, Qt::Key_Return);
    ASSERT_EQ(onboarding->step(), Step::honesty);
    test::pressKey(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // As with the close button, the result is posted, so the window is already hidden while
    // onFinish is still to come.
    ASSERT_TRUE(test::spinUntil([&] { return !fake.finishes.empty(); }));
    EXPECT_EQ(fake.finishes.size(), 1u);
    EXPECT_FALSE(onboarding->completed());
}

}  // namespace
}  // namespace gw
