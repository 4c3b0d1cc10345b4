// Windows on a smaller laptop's desktop with a real window manager (openbox): a 1280 × 800 screen
// with a panel along the top, so the visible area starts 30 pixels down. The frame of each window
// (title bar included, as the X server has it) opens inside the visible area, and what does not
// fit scrolls inside the window. Without Xvfb, openbox or trayer the tests say so and skip.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QScreen>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/reports/ProblemReport.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ManagedDesktop.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/WindowPlacement.h"
#include "ui/review/CheckLinkPrompt.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingWindow.h"
#include "ui/setup/ProblemReportView.h"
#include "ui/setup/ProblemReportWindow.h"

namespace gw {
namespace {

// Writes a rectangle for failure messages as its top left corner and then its size: QRect(0, 30,
// 1280, 770) reads "(0, 30) 1280×770".
std::string shown(const QRect& r) {
    std::ostringstream text;
    text << "(" << r.x() << ", " << r.y() << ") " << r.width() << "×" << r.height();
    return text.str();
}

// Each test shows a window, waits until its frame has come to rest inside the visible area, and
// then checks where the frame is; a step that changes the window's size is followed by the same
// wait and check. The helpers use ASSERT, which returns from the helper alone, so the tests wrap
// the waits in ASSERT_NO_FATAL_FAILURE to stop as well when a window never comes to rest.
class SizesUnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty optional means the desktop is up. A missing tool skips the test, and a desktop
        // that fails to start for another reason fails it. Both macros return from SetUp, and
        // googletest then does not run the test's body.
        if (const std::optional<test::DesktopTrouble> trouble = test::smallLaptopDesktop()) {
            if (trouble->missing) GTEST_SKIP() << trouble->why;
            FAIL() << "the desktop did not start: " << trouble->why;
        }
        test::controlAppearance();
    }

    // Fails after 20 seconds if the window on screen still differs from the one Qt placed. The
    // message is built only on failure; it gives the inner window and the frame from both sides,
    // so the two can be compared, and a rectangle that could not be had prints as "(0, 0) 0×0".
    // The last flag is 1 when the widget passed in is itself a top-level window.
    static void waitUntilSettled(QWidget* window, const char* after) {
        ASSERT_TRUE(test::waitUntil([&] { return test::ManagedDesktop::settled(window); }, std::chrono::seconds(20)))
            << "the window on screen never matched the window Qt placed, after " << after << ": on screen "
            << shown(test::ManagedDesktop::clientOnScreen(window).value_or(QRect())) << " in "
            << shown(test::ManagedDesktop::frameOnScreen(window).value_or(QRect())) << ", in Qt "
            << shown(window->geometry()) << " in " << shown(window->frameGeometry()) << " visible "
            << window->isVisible() << " created " << window->testAttribute(Qt::WA_WState_Created) << " window "
            << (window->window() == window);
    }

    // Waits until the framed window lies inside the visible area (it may be fitted again once the
    // window manager has framed it), or the wait ends; then it must be settled there.
    static void waitUntilSettledInside(QWidget* window, const char* after) {
        // The result of this wait is not used. A window at rest but outside the area uses up the
        // 20 seconds, passes waitUntilSettled, and is then reported by expectInsideTheVisibleArea
        // with its coordinates. A window that never comes to rest gets another 20 seconds there,
        // so the longest wait is about 40.
        test::waitUntil(
            [&] {
                // Read afresh at each poll, since the frame may move or change size in between.
                // The frame counts only if the window is settled at the same poll, so one passing
                // through the area does not end the wait.
                const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(window);
                return test::ManagedDesktop::settled(window) && frame &&
                       window->screen()->availableGeometry().contains(*frame);
            },
            std::chrono::seconds(20));
        waitUntilSettled(window, after);
    }

    // Looks at the frame as it is now, without waiting, so it belongs after
    // waitUntilSettledInside. A frame outside the area is recorded with EXPECT, and the test goes
    // on to its next state.
    static void expectInsideTheVisibleArea(QWidget* window, const char* when) {
        const QRect available = window->screen()->availableGeometry();
        // The screen's 800 pixels less the panel's 30 leave 770, starting at y = 30. This comes
        // first because, without the reserved strip, a frame hidden under the panel would count as
        // inside.
        ASSERT_EQ(available, QRect(0, 30, 1280, 770)) << "the panel's strip is reserved";
        const std::optional<QRect> frame = test::ManagedDesktop::frameOnScreen(window);
        ASSERT_TRUE(frame.has_value());
        // QWidget::height() leaves the frame out, so a taller frame shows that there are
        // decorations. Without them the check below would pass with no title bar to keep in view.
        EXPECT_GT(frame->height(), window->height()) << "the window manager gave it a title bar";
        // Touching the edges is allowed: a frame at y = 30 that is 770 high ends exactly at the
        // bottom of the screen, and one of 771 fails.
        EXPECT_TRUE(available.contains(*frame))
            << when << ": the frame " << shown(*frame) << " reaches outside the visible area " << shown(available);
    }
};

// The main window's usual size (1180 × 760 and its menu) is taller than this screen's visible
// area with a title bar: it opens smaller, its title bar under the panel.
TEST_F(SizesUnderWindowManager, TheMainWindowOpensWithItsTitleBarInsideTheVisibleArea) {
    // Declared before the window so that it is destroyed after it: locals go in reverse order, and
    // the window is made from this host.
    test::AllSectionsHost host;
    auto main = host.makeWindow();
    main->show();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(main->window(), "showing the main window"));
    expectInsideTheVisibleArea(main->window(), "the main window");
}

// A look-alike link's hold with its details open: the window stays inside the visible area and
// the details scroll inside it.
TEST_F(SizesUnderWindowManager, TheHoldWindowWithItsDetailsOpenStaysInsideTheVisibleArea) {
    // The override is static, so it holds for each HoldWindow until the nullopt at the end of the
    // test lifts it. It is set before the window is created.
    HoldWindow::setAnimationsOverride(false);
    HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    const std::optional<WebURL> link = WebURL::parse("http://xn--pple-43d.com/login");
    hold.dissected = DissectedURL::dissect(*link, ThreatLists::empty().psl());
    // The signals are written out here and not worked out from the link, so the amount of text in
    // the window depends on this test alone.
    hold.signals = {
        {Signal::Kind::confusableCharacters,
         "The address contains letters from another alphabet that look like the letters of a familiar name, so it "
         "can pass for an address you know.",
         std::string("xn--pple-43d.com")},
        {Signal::Kind::lookalikeBrand, "The address uses the name of apple.com but belongs to another site.",
         std::string("xn--pple-43d.com")},
    };
    hold.sourceApp = "Mail";
    hold.queuedCount = 1;
    auto window = std::make_unique<HoldWindow>();
    window->presentHold(nullptr, hold);
    // The hold is presented and the window centred before it is brought to the front. The title
    // bar is added by the window manager afterwards, which is why the wait below allows for a
    // second fitting.
    window->centre();
    window->bringToFront();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "showing the hold"));
    expectInsideTheVisibleArea(window->window(), "shown");
    window->toggleDetails();
    // toggleDetails flips the state, so this makes sure that it opened the details; otherwise the
    // second check would measure the same closed window again.
    ASSERT_TRUE(window->detailsVisible());
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "opening the details"));
    expectInsideTheVisibleArea(window->window(), "with the details open");
    window->goBack();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// A report form that never sends.
class QuietReportHost final : public ProblemReportHost {
public:
    bool problemReportServerAvailable() const override { return true; }
    // The Completion is dropped without being called, so a report sent through this host would get
    // no answer. The test below changes only the form's size and sends nothing.
    void sendProblemReport(const std::string&, const std::string&, const ProblemReport&, Completion) override {}
    void problemReportWindowDidClose() override {}
};

// Every window, in each state that changes its size, opens and stays with its frame inside the
// visible area: what does not fit scrolls inside the window.
TEST_F(SizesUnderWindowManager, EveryWindowFitsInEveryState) {
    HoldWindow::setAnimationsOverride(false);
    // One change made to a window that is already open. The states of a row run in order on the
    // same window and none is undone, so each starts from what the one before it left.
    struct State {
        std::string name;
        std::function<void()> enter;
    };
    // A window and what the loop at the end does with it: open creates it and fills its owner
    // below, the states change it, and close destroys it. The states use the owner, so they can
    // run only between open and close.
    struct Row {
        std::string window;
        std::function<QWidget*()> open;  // shows the window and answers it
        std::vector<State> states;
        std::function<void()> close;
    };

    test::AllSectionsHost mainHost;
    // The owners live outside the table because its functions capture them by reference. Each is
    // null until its row's open runs. The main window's owner follows its host, so the host is
    // destroyed later.
    std::unique_ptr<MainWindow> main;
    std::vector<State> sections;
    for (const MainSection section : allMainSections) {
        // The section is captured by value because the loop variable ends with each turn, and main
        // by reference because no window exists yet when this function is made.
        sections.push_back({mainSectionTitle(section), [&main, section] { main->open(section); }});
    }

    std::unique_ptr<HoldWindow> hold;
    HoldPresentation held;
    held.holdID = QUuid::createUuid();
    // The path ends in 300 letters with no space or punctuation to break at, so the details must
    // cope with an address far longer than the one in the test above.
    held.dissected = DissectedURL::dissect(*WebURL::parse("http://xn--pple-43d.com/login/" + std::string(300, 'a')),
                                           ThreatLists::empty().psl());
    held.signals = {
        {Signal::Kind::confusableCharacters,
         "The address contains letters from another alphabet that look like the letters of a familiar name.",
         std::string("xn--pple-43d.com")},
        {Signal::Kind::lookalikeBrand, "The address uses the name of apple.com but belongs to another site.",
         std::string("xn--pple-43d.com")},
    };
    held.sourceApp = "Mail";
    held.queuedCount = 2;

    std::unique_ptr<OnboardingWindow> onboarding;
    // Builds the callbacks for the onboarding row: finishing does nothing, no browsers are found,
    // the disclosure is accepted and there is no tray. The fixed answers keep the steps
    // independent of what is installed on the machine.
    const auto onboardingCallbacks = [] {
        OnboardingWindow::Callbacks callbacks;
        callbacks.onFinish = [](const std::optional<Interception::Browser>&, std::optional<bool>) {};
        callbacks.onIncumbentBrowser = [](const std::optional<Interception::Browser>&) {};
        callbacks.browsersProvider = [] { return std::vector<Interception::Browser>{}; };
        callbacks.onNetworkDisclosureAccepted = [] { return true; };
        callbacks.trayAvailable = [] { return false; };
        return callbacks;
    };
    std::vector<State> steps;
    // Adds six states, since the first step is measured as the window opens: step = 1 gives "step
    // 2" and step = 6 gives "step 7". Each state advances once from where the last one stopped, so
    // their order matters.
    for (int step = 1; step < 7; ++step) {
        steps.push_back({"step " + std::to_string(step + 1), [&onboarding] { onboarding->advance(); }});
    }

    QuietReportHost reportHost;
    const ProblemReport::Diagnostics facts = {{"app", "1.0"}, {"macos", "Debian GNU/Linux 12 (bookworm)"}};
    std::string log;
    // 200 lines cannot fit on this screen: even at 4 pixels a line they would need 800, and the
    // visible area has 770. With the log included, the form has to scroll.
    for (int line = 0; line < 200; ++line) log += "2026-12-14T09:12:03Z a line of the log, number " + std::to_string(line) + "\n";
    std::unique_ptr<ProblemReportWindow> report;

    std::unique_ptr<DefaultBrowserGuide> guide;
    std::unique_ptr<CheckLinkPrompt> prompt;

    // Building the table opens nothing; its functions run in the loop below, while the owners they
    // refer to are still alive. The lists of sections and steps are copied into their rows, so
    // they must be filled before this point.
    const Row table[] = {
        {"the main window",
         [&]() -> QWidget* {
             main = mainHost.makeWindow();
             main->show();
             return main->window();
         },
         sections, [&] { main.reset(); }},
        {"the hold window",
         [&]() -> QWidget* {
             hold = std::make_unique<HoldWindow>();
             hold->presentHold(nullptr, held);
             hold->centre();
             hold->bringToFront();
             return hold->window();
         },
         {{"with its details open", [&] { hold->toggleDetails(); }}},
         [&] {
             hold->goBack();
             hold.reset();
         }},
        {"onboarding",
         [&]() -> QWidget* {
             onboarding = std::make_unique<OnboardingWindow>(
                 onboardingCallbacks(), OnboardingWindow::RoleQueries{[] { return false; },
                                                                     [] { return std::optional<Interception::Browser>(); },
                                                                     [] { return std::optional<std::string>(); }});
             onboarding->centreOnMenuBarScreen();
             onboarding->bringToFront();
             return onboarding->window();
         },
         steps, [&] { onboarding.reset(); }},
        {"Report a Problem",
         [&]() -> QWidget* {
             // The form is given two reports with the same facts, one with an empty log and one
             // with the long log.
             report = std::make_unique<ProblemReportWindow>(&reportHost, ProblemReport(facts, ""),
                                                            ProblemReport(facts, log), std::string("A link was held."));
             report->show();
             return report->window();
         },
         {{"with \"See what's included\" open", [&] { report->page()->toggleDisclosure(); }},
          {"with the log included", [&] { report->page()->includeLogButton()->setChecked(true); }}},
         [&] { report.reset(); }},
        {"the default-browser guide",
         [&]() -> QWidget* {
             // These callbacks open no settings and change no default browser: they do nothing or
             // answer false.
             DefaultBrowserGuide::Callbacks callbacks;
             callbacks.onOpenSettings = [] { return false; };
             callbacks.isDefaultNow = [] { return false; };
             callbacks.onClose = [] {};
             callbacks.canOpenSettings = [] { return false; };
             callbacks.makeDefault = [] { return false; };
             callbacks.desktopID = "app.glintwatch.Glintwatch.desktop";
             guide = std::make_unique<DefaultBrowserGuide>(std::move(callbacks));
             guide->show();
             return guide->window();
         },
         {}, [&] { guide.reset(); }},
        {"Check a Link",
         [&]() -> QWidget* {
             CheckLinkPrompt::Callbacks callbacks;
             callbacks.onSubmit = [](const WebURL&) {};
             callbacks.onClose = [] {};
             prompt = std::make_unique<CheckLinkPrompt>(CheckLinkPromptInterface::Purpose::localCheck, std::move(callbacks));
             prompt->show();
             return prompt->window();
         },
         {}, [&] { prompt.reset(); }},
    };

    // Each window is checked as it opens and again after each state, so a row with no states is
    // still checked once. A frame outside the area is recorded and the loop goes on, while a
    // window that never comes to rest ends the whole test, since later states would be measured on
    // a moving window.
    for (const Row& row : table) {
        // The helpers fail at the same place in the code for each row, so the trace is what tells
        // which window, and further down which state, a failure belongs to.
        SCOPED_TRACE(row.window);
        QWidget* window = row.open();
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window, "opening it"));
        // The joined string is a temporary that lives until the end of this statement, so the
        // pointer stays valid for the whole call.
        expectInsideTheVisibleArea(window, (row.window + " as it opens").c_str());
        for (const State& state : row.states) {
            SCOPED_TRACE(state.name);
            state.enter();
            ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window, state.name.c_str()));
            expectInsideTheVisibleArea(window, (row.window + " " + state.name).c_str());
        }
        // Destroys this window before the next row opens its own, so that the table's windows are
        // on the screen one at a time.
        row.close();
    }
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// Onboarding and a hold window open together (the demonstration, or setup run again while a link
// is held), and the hold window in front. The application places them beside each other as
// the second one opens; on this screen they cannot stand apart, so the hold window takes the top
// right and onboarding the bottom left: both inside the visible area, and onboarding's controls
// (its bottom row) clear of the hold window.
TEST_F(SizesUnderWindowManager, OnboardingAndTheHoldWindowOpenWithOnboardingsControlsClear) {
    HoldWindow::setAnimationsOverride(false);
    OnboardingWindow::Callbacks callbacks;
    callbacks.onFinish = [](const std::optional<Interception::Browser>&, std::optional<bool>) {};
    callbacks.onIncumbentBrowser = [](const std::optional<Interception::Browser>&) {};
    callbacks.browsersProvider = [] { return std::vector<Interception::Browser>{}; };
    callbacks.trayAvailable = [] { return true; };
    // Only constructed here. It is brought to the front after the hold window has settled, which
    // makes it the second of the two to open.
    OnboardingWindow onboarding(std::move(callbacks),
                                {[] { return false; }, [] { return std::optional<Interception::Browser>(); },
                                 [] { return std::optional<std::string>(); }});
    HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = DissectedURL::dissect(*WebURL::parse("https://paypal.com.secure-login.example/new-one"),
                                           ThreatLists::empty().psl());
    hold.signals = {{Signal::Kind::lookalikeBrand, "The address uses the name of paypal.com but belongs to another site.",
                     std::string("secure-login.example")}};
    hold.sourceApp = "Mail";
    auto window = std::make_unique<HoldWindow>();
    window->presentHold(nullptr, hold);
    window->centre();
    window->bringToFront();
    // The hold window must have its title bar and its final place before the two are arranged, so
    // that the placement starts from where it really stands.
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "showing the hold"));
    // Centring comes before the placement because it sets a position too: done afterwards, it
    // would move onboarding out of the place chosen for it.
    onboarding.centreOnMenuBarScreen();
    // What the application does as the second window opens.
    WindowPlacement::placeBesideEachOther(onboarding.window(), window->window());
    onboarding.bringToFront();
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(onboarding.window(), "showing onboarding"));
    // The placement takes both windows and may move the one already open, so the hold window is
    // waited for a second time.
    ASSERT_NO_FATAL_FAILURE(waitUntilSettledInside(window->window(), "placing the hold"));
    expectInsideTheVisibleArea(onboarding.window(), "onboarding");
    expectInsideTheVisibleArea(window->window(), "the hold window");

    // Read only now that both windows are at rest; a rectangle taken before the placement could
    // show where the hold window used to be.
    const std::optional<QRect> holdFrame = test::ManagedDesktop::frameOnScreen(window->window());
    ASSERT_TRUE(holdFrame.has_value());
    // A button that does not exist or is hidden on the current step has nothing to be covered and
    // is passed over.
    for (PillButton* control : {onboarding.primaryButton(), onboarding.backButton()}) {
        if (!control || !control->isVisible()) continue;
        // Maps the button's own corner to the screen, since the hold window's frame is in screen
        // coordinates. A position relative to onboarding could not be compared with it.
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        // One shared pixel is enough to fail; a button whose edge merely meets the frame passes.
        EXPECT_FALSE(holdFrame->intersects(onScreen))
            << "the hold window " << shown(*holdFrame) << " covers \"" << control->text().toStdString() << "\" at "
            << shown(onScreen);
    }
    window->goBack();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

}  // namespace
}  // namespace gw
