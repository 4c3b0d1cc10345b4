// Window coordination: onboarding's callbacks, consent and finish steps, the default-browser guide
// and its closing, the main window, and the launcher of the desktop's default-applications
// settings.
#include <gtest/gtest.h>

#include "app/windows/MainWindowInterface.h"
#include "app/windows/OnboardingWindowInterface.h"
#include "platform/DesktopSettings.h"
#include "stores/Product.h"
#include "stores/Settings.h"
#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

// Fake onboarding window that counts calls instead of drawing. A test plays the user: it sets
// isCompleted by hand and then calls a captured callback, and the controller reads the flag
// through completed().
struct RecordingOnboarding final : OnboardingWindowInterface {
    int centred = 0;
    int broughtForward = 0;
    int watching = 0;
    bool isCompleted = false;
    void centreOnMenuBarScreen() override { ++centred; }
    void bringToFront() override { ++broughtForward; }
    void startWatching() override { ++watching; }
    bool completed() const override { return isCompleted; }
    // Holds the last count the controller sent, not a sum, so a test reads the number of links
    // waiting at that moment.
    int waitingLinks = 0;
    void setWaitingLinks(int count) override { waitingLinks = count; }
};

// Fake main window. Each select() is appended even when the section has not changed, so drawing
// the same section again shows up as growth of selected, while section holds just the latest one.
struct RecordingMainWindow final : MainWindowInterface {
    std::vector<MainSection> selected;
    int shown = 0;
    int footers = 0;
    bool closed = false;
    MainSection section = MainSection::dashboard;
    // Clears closed, so a window that a test marked as closed counts as visible again once the
    // controller shows it. Nothing in this fake sets closed; the test does that itself.
    void show() override {
        ++shown;
        closed = false;
    }
    void select(MainSection value) override {
        section = value;
        selected.push_back(value);
    }
    MainSection current() const override { return section; }
    void renderFooter() override { ++footers; }
    bool focusSearch() override { return false; }
    // Making the window is not enough to count as visible: show() must have run at least once, and
    // the test must not have marked the window closed since then.
    bool isVisible() const override { return shown > 0 && !closed; }
    bool isMinimized() const override { return false; }
};

// A panel that remembers every introduction it was opened with.
struct IntroPanel final : MenuBarPanelInterface {
    // The optional is stored as it came, so opening the panel without an introduction adds an
    // entry too. The size counts openings, and back() tells which text, if any, the latest one
    // had.
    std::vector<std::optional<std::string>> presented;
    std::vector<PanelSnapshot> snapshots;
    void present(const std::optional<std::string>& introduction) override {
        presented.push_back(introduction);
    }
    void apply(const PanelSnapshot& snapshot) override { snapshots.push_back(snapshot); }
    // The tick callback is dropped, so nothing in these tests is driven by this panel's timer.
    void setOnTick(std::function<void()>) override {}
    int closed = 0;
    void close() override { ++closed; }
};

// Fixture that swaps the real windows and desktop calls for recording fakes. The controller owns
// the windows; the fixture keeps plain pointers to the latest of each, valid only while the
// controller keeps that window. Flags such as tray_ and loginEnabled_ are read when the controller
// asks, so a test may change them after launch.
class WindowCoordination : public AppControllerFixture {
protected:
    void SetUp() override {
        AppControllerFixture::SetUp();
        // Written before any controller exists. A test that needs other settings writes the file
        // again before it calls launchReady().
        writeSettings({{"historyRetentionDays", 30}});  // onboarding not completed
        // Only stored here; the fakes take effect when a controller is built with this
        // environment. A test that needs more changes must wrap this function, not replace it, or
        // it loses the fakes.
        customize_ = [this](AppEnvironment& environment) {
            environment.windows.makeOnboardingWindow =
                [this](OnboardingWindowInterface::Callbacks callbacks) {
                    // Keeping the callbacks lets a test press onboarding's buttons. When a second
                    // onboarding window is made, its callbacks replace these.
                    callbacks_ = std::move(callbacks);
                    auto window = std::make_unique<RecordingOnboarding>();
                    // The pointer is taken before the return, because ownership then passes to the
                    // controller and this is the test's only way to reach the fake.
                    onboarding_ = window.get();
                    ++onboardingsMade_;
                    return window;
                };
            environment.windows.makeMainWindow = [this](MainWindowHost*) {
                auto window = std::make_unique<RecordingMainWindow>();
                mainWindow_ = window.get();
                ++mainWindowsMade_;
                return window;
            };
            environment.windows.makePanel = [this](PanelHost*) {
                auto panel = std::make_unique<IntroPanel>();
                introPanel_ = panel.get();
                return panel;
            };
            environment.trayAvailable = [this] { return tray_; };
            environment.loginItemEnabled = [this] { return loginEnabled_; };
            // Records the request and also updates the state that loginItemEnabled reports, so the
            // two stay in step. It always returns true: these tests do not cover a refused login
            // item.
            environment.setLoginItemEnabled = [this](bool enabled) {
                loginCalls_.push_back(enabled);
                loginEnabled_ = enabled;
                return true;
            };
            environment.installedBrowsers = [] {
                return std::vector<Interception::Browser>{
                    {"firefox-esr", "Firefox ESR", "/usr/share/applications/firefox-esr.desktop"}};
            };
            // The call is counted before the answer is given, so refused attempts count too: one
            // success and one refusal make settingsOpened_ 2.
            environment.openBrowserSettings = [this] {
                ++settingsOpened_;
                return settingsOpenable_;
            };
            // Only settings.json can be made to fail, with a permission error; other files still
            // go through the real writer. The flag is read at each write, so a test can launch
            // normally and let saving fail afterwards.
            environment.fileIO.write = [this](std::string_view bytes, const std::filesystem::path& target) {
                if (failSettingsWrites_ && target.filename() == "settings.json") {
                    return std::optional<Error>(Error::posix(EACCES));
                }
                return PrivateFileIO::live().write(bytes, target);
            };
            // Handed over as a pointer, so the test can look in hooks_ afterwards and call the
            // actions the controller put there.
            environment.removalHooks = &hooks_;
        };
    }

    // Loads the file from disk on each call, so a test compares what was really saved with what
    // the controller holds in memory.
    Settings stored() { return Settings::load(root_ / "settings.json", false).settings; }

    // Uses the id as the display name too; browser("chromium") gets the path
    // /usr/share/applications/chromium.desktop.
    static Interception::Browser browser(const std::string& id) {
        return {id, id, "/usr/share/applications/" + id + ".desktop"};
    }

    OnboardingWindowInterface::Callbacks callbacks_;
    RecordingOnboarding* onboarding_ = nullptr;
    RecordingMainWindow* mainWindow_ = nullptr;
    IntroPanel* introPanel_ = nullptr;
    RemovalHooks hooks_;
    // The counters run for the whole test, across controllers: a test that launches twice and gets
    // one onboarding window each time sees 2.
    int onboardingsMade_ = 0;
    int mainWindowsMade_ = 0;
    int settingsOpened_ = 0;
    bool settingsOpenable_ = true;
    bool loginEnabled_ = false;
    bool tray_ = true;
    bool failSettingsWrites_ = false;
    std::vector<bool> loginCalls_;
};

TEST_F(WindowCoordination, LaunchShowsOnboardingOnceWithItsCallbacks) {
    AppController& controller = launchReady();
    ASSERT_EQ(onboardingsMade_, 1);
    EXPECT_EQ(onboarding_->centred, 1);
    EXPECT_EQ(onboarding_->broughtForward, 1);
    EXPECT_EQ(onboarding_->watching, 1);
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);

    // A second request while the window is open must reuse it: the count of windows stays at 1 and
    // only broughtForward grows, from 1 to 2.
    controller.showOnboarding();
    EXPECT_EQ(onboardingsMade_, 1) << "the same window is brought forward";
    EXPECT_EQ(onboarding_->broughtForward, 2);

    // The provider is asked twice with a change in between, which shows that it looks up the
    // present state each time and does not keep the answer from launch.
    EXPECT_FALSE(callbacks_.loginStateProvider());
    loginEnabled_ = true;
    EXPECT_TRUE(callbacks_.loginStateProvider());
    ASSERT_EQ(callbacks_.browsersProvider().size(), 1u);
    EXPECT_EQ(callbacks_.browsersProvider()[0].bundleID, "firefox-esr");

    callbacks_.onDemoLink();
    // The demonstration goes through the event loop like other links, so the hold window has to be
    // waited for before its contents are read.
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() > 0; }));
    EXPECT_TRUE(holdWindow_->presented[0].isDemo);
    EXPECT_EQ(holdWindow_->presented[0].sourceApp, std::optional<std::string>("Setup demo"));

    callbacks_.onShowDefaultBrowserGuide();
    EXPECT_EQ(guidesMade_, 1);

    // Reports replace one another and are not gathered: after chromium and then
    // org.mozilla.firefox only the second is kept, and an empty report removes that one as well.
    callbacks_.onIncumbentBrowser(browser("chromium"));
    callbacks_.onIncumbentBrowser(browser("org.mozilla.firefox"));
    ASSERT_TRUE(controller.incumbentBrowser());
    EXPECT_EQ(controller.incumbentBrowser()->bundleID, "org.mozilla.firefox") << "the latest report wins";
    callbacks_.onIncumbentBrowser(std::nullopt);
    EXPECT_FALSE(controller.incumbentBrowser()) << "a run that finds none clears it";
}

// At a first start, setup comes first: links held while onboarding is open wait (onboarding comes
// forward instead), except the demonstration onboarding asks for, shown at once; once onboarding
// closes the held links come, in their order. Setup run again does not hold them back.
TEST_F(WindowCoordination, AtAFirstStartHeldLinksWaitForSetupButTheDemonstrationDoesNot) {
    AppController& controller = launchReady();
    ASSERT_NE(onboarding_, nullptr);
    // Launch has already brought the window forward, so the test compares with this number instead
    // of a fixed one.
    const int forward = onboarding_->broughtForward;
    controller.openURLs(event(heldLinks(2)));
    // Something that must not happen cannot be waited for with spinUntil. Running the event loop
    // first gives a wrongly shown hold the chance to appear before the count is checked.
    spin();
    EXPECT_EQ(presentedHolds(), 0u) << "no hold window over onboarding";
    EXPECT_EQ(controller.queuedHoldCount(), 2u) << "both links wait, held";
    EXPECT_GT(onboarding_->broughtForward, forward) << "onboarding comes forward";

    callbacks_.onDemoLink();
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    EXPECT_TRUE(holdWindow_->presented[0].isDemo);
    // The demonstration does not count itself: the 2 are the held links still waiting behind it.
    EXPECT_EQ(holdWindow_->presented[0].queuedCount, 2);
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    spin();
    EXPECT_EQ(presentedHolds(), 1u) << "the held links still wait for setup";

    // Must be set before onFinish, which reads it to decide whether setup is saved as completed.
    // After that call the controller lets go of the window, so onboarding_ must not be used until
    // a new one is made.
    onboarding_->isCompleted = true;
    callbacks_.onFinish(std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 2; }));
    EXPECT_EQ(holdWindow_->presented[1].dissected.host, "paypal.com.secure-login0.example");
    // Of the two waiting links the first is now on show, which leaves 1 in the queue.
    EXPECT_EQ(holdWindow_->presented[1].queuedCount, 1);

    // Setup run again with a hold on show: a new held link is not held back.
    controller.showOnboarding();
    // The new link joins the queue behind secure-login1, so finishing secure-login0 must bring
    // login1 next and not login9, even with onboarding open again.
    controller.openURLs(event({"https://paypal.com.secure-login9.example/"}));
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 3; }));
    EXPECT_EQ(holdWindow_->presented[2].dissected.host, "paypal.com.secure-login1.example");
}

// A first start by a click on a link that is held: the link is handled before onboarding opens,
// and waits for it to close all the same.
TEST_F(WindowCoordination, AFirstStartByAClickOnAHeldLinkShowsSetupFirst) {
    // The capture copies the function set in SetUp before customize_ is overwritten. The wrapper
    // runs that copy first, so the fakes stay in place and only startedWithLinks is added.
    customize_ = [customize = customize_](AppEnvironment& environment) {
        customize(environment);
        environment.startedWithLinks = true;
    };
    // The gated loader holds loading back until release(). That fixes the order: launch finishes,
    // the link arrives while loading is still pending, and only then does loading go on.
    AppController& controller = make(/*gated=*/true);
    controller.applicationDidFinishLaunching();
    controller.openURLs(event(heldLinks(1)));
    loader_->release();
    // onboarding_ is null until the factory runs, so this waits for the window to be made.
    ASSERT_TRUE(spinUntil([&] { return onboarding_ != nullptr; })) << "onboarding opens once the link is handled";
    spin();
    EXPECT_EQ(presentedHolds(), 0u);
    EXPECT_EQ(controller.queuedHoldCount(), 1u);
    onboarding_->isCompleted = true;
    callbacks_.onFinish(std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1; }));
    EXPECT_EQ(holdWindow_->presented[0].dissected.host, "paypal.com.secure-login0.example");
}

// A first setup is not closed by Escape; setup run again after it was completed is.
TEST_F(WindowCoordination, OnlySetupRunAgainClosesWithEscape) {
    launchReady();
    ASSERT_EQ(onboardingsMade_, 1);
    EXPECT_FALSE(callbacks_.runAgain);
    // The first controller is destroyed before the file is rewritten, so the second starts from
    // settings that already say setup was completed.
    controller_.reset();
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    AppController& again = launchReady();
    // With setup completed, launch opens no onboarding of its own, so the test asks for it. The
    // total of 2 is one window for each controller.
    again.showOnboarding();
    ASSERT_EQ(onboardingsMade_, 2);
    EXPECT_TRUE(callbacks_.runAgain);
}

// A page opened from onboarding before a browser is chosen goes to the browser that held the role
// before Glintwatch once onboarding has found it (otherwise the desktop's own choice is asked);
// when no browser opens it, the alert does not blame a chosen browser, for none was chosen.
TEST_F(WindowCoordination, APageOpenedBeforeABrowserIsChosenGoesToTheBrowserBefore) {
    launchReady();
    ASSERT_TRUE(callbacks_.onOpenProductPage);
    callbacks_.onOpenProductPage(Product::honestyURL());
    ASSERT_TRUE(spinUntil([&] { return browser_.opened.size() == 1; }));
    EXPECT_EQ(browser_.opened[0], Product::honestyURL());
    // opened, targets and previous are filled side by side, so the same index describes one
    // attempt: no chosen browser and no earlier browser known yet.
    EXPECT_EQ(browser_.targets[0], std::nullopt);
    EXPECT_EQ(browser_.previous[0], std::nullopt);

    callbacks_.onIncumbentBrowser(browser("chromium"));
    callbacks_.onOpenProductPage(Product::honestyURL());
    ASSERT_TRUE(spinUntil([&] { return browser_.opened.size() == 2; }));
    EXPECT_EQ(browser_.targets[1], std::nullopt);
    EXPECT_EQ(browser_.previous[1], std::optional<std::string>("chromium"));
    // Runs the loop once more so that a late alert would be seen before the list is checked for
    // being empty.
    spin();
    EXPECT_TRUE(alerts_->alerts.empty());

    browser_.accepts = false;
    callbacks_.onOpenProductPage(Product::honestyURL());
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 1; }));
    EXPECT_EQ(alerts_->alerts[0]->content.message, "The link could not be opened");
    EXPECT_EQ(alerts_->alerts[0]->content.informativeText.find("chosen browser"), std::string::npos)
        << alerts_->alerts[0]->content.informativeText;
    // A dismissed alert stays in the recorded list, which is why the next one is looked for at
    // index 1.
    alerts_->dismiss(alerts_->alerts[0], 1);

    // Once a browser is chosen, links go to it alone, and a refusal is its own.
    controller_->updateSettings([](Settings& settings) { settings.targetBrowserBundleID = "firefox-esr"; });
    // chromium is still known as the earlier browser here, yet previous must be empty: with a
    // chosen target it is no longer offered as a fallback.
    callbacks_.onOpenProductPage(Product::honestyURL());
    ASSERT_TRUE(spinUntil([&] { return alerts_->alerts.size() == 2; }));
    EXPECT_EQ(browser_.targets.back(), std::optional<std::string>("firefox-esr"));
    EXPECT_EQ(browser_.previous.back(), std::nullopt);
    EXPECT_EQ(alerts_->alerts[1]->content.informativeText,
              "Glintwatch checked it, but the chosen browser did not accept it. Choose an installed browser in "
              "Settings and try again.");
}

TEST_F(WindowCoordination, TheFinishStepTable) {
    struct Row {
        const char* name;
        std::optional<std::string> passed;     // the browser picked in onboarding
        std::optional<std::string> incumbent;  // reported by onboarding
        std::optional<std::string> existing;   // target set before onboarding
        std::optional<bool> login;             // the open-at-login choice (last step reached)
        bool completed;
        std::optional<std::string> target;  // expected on disk
    };
    // The rows fix the order of precedence for the target: a browser picked in onboarding wins
    // over one set before, and that wins over the incumbent. With firefox-esr picked, chromium
    // reported and org.gnome.Epiphany stored, firefox-esr is saved.
    const Row rows[] = {
        {"closed on the first step", {}, {}, {}, {}, false, {}},
        {"incumbent fills an empty target", {}, "chromium", {}, {}, false, "chromium"},
        {"incumbent leaves a chosen target",
         {},
         "chromium",
         "org.gnome.Epiphany",
         {},
         false,
         "org.gnome.Epiphany"},
        {"a picked browser replaces the target",
         "firefox-esr",
         "chromium",
         "org.gnome.Epiphany",
         {},
         false,
         "firefox-esr"},
        {"finished with open at login on", "firefox-esr", {}, {}, true, true, "firefox-esr"},
        {"finished with open at login off", {}, {}, {}, false, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json settings = {{"historyRetentionDays", 30}};
        if (row.existing) settings["targetBrowserBundleID"] = *row.existing;
        writeSettings(settings);
        // The fixture lives on across the rows, so calls recorded for the row before must be
        // cleared. Login starts as enabled, so the row that chooses false asks for a real change.
        loginCalls_.clear();
        loginEnabled_ = true;
        AppController& controller = launchReady();
        ASSERT_NE(onboarding_, nullptr);
        if (row.incumbent) callbacks_.onIncumbentBrowser(browser(*row.incumbent));
        onboarding_->isCompleted = row.completed;
        std::optional<Interception::Browser> passed;
        if (row.passed) passed = browser(*row.passed);
        // Taken after launch, so only an introduction caused by onFinish is counted below.
        const std::size_t introsBefore = introPanel_->presented.size();

        callbacks_.onFinish(passed, row.login);

        // Read straight after the callback without running the event loop: the save has to be done
        // by the time onFinish returns.
        const Settings saved = stored();
        EXPECT_EQ(saved.targetBrowserBundleID, row.target);
        EXPECT_EQ(controller.settingsOverlay().local(), saved) << "published as saved";
        EXPECT_EQ(saved.onboardingCompleted, row.completed);
        // No choice and a choice of false are different. Without one, the login item is left alone
        // and stays marked as not offered; false is passed on as a call and marks it as offered.
        EXPECT_EQ(saved.loginItemOffered, row.login.has_value());
        if (row.login) {
            EXPECT_EQ(loginCalls_, std::vector<bool>{*row.login});
        } else {
            EXPECT_TRUE(loginCalls_.empty());
        }
        EXPECT_EQ(controller.onboarding(), nullptr) << "released";
        EXPECT_TRUE(alerts_->alerts.empty());
        EXPECT_EQ(introPanel_->presented.size(), introsBefore) << "the introduction waits for the next turn";
        ASSERT_TRUE(spinUntil([&] { return introPanel_->presented.size() == introsBefore + 1; }));
        EXPECT_EQ(
            introPanel_->presented.back(),
            std::optional<std::string>("Glintwatch lives here now. Click the tray icon any time to see the last "
                                       "link checked \u2014 and anything held for review."));
        EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
        // The controller goes first, then the pointer is cleared, so that the null check in the
        // next row proves a new window was made and cannot pass on the old pointer.
        controller_.reset();
        onboarding_ = nullptr;
    }
}

TEST_F(WindowCoordination, WithoutATraySetupSaysHowToComeBackInsteadOfPointingAtAnIcon) {
    // Set before launch, so the controller never sees a tray in this test.
    tray_ = false;
    launchReady();
    ASSERT_TRUE(callbacks_.trayAvailable);
    EXPECT_FALSE(callbacks_.trayAvailable()) << "the ready page learns there is no tray";
    onboarding_->isCompleted = true;
    callbacks_.onFinish(std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !introPanel_->presented.empty(); }));
    EXPECT_EQ(introPanel_->presented.back(),
              std::optional<std::string>("Glintwatch is running. Open it from your application menu, or run "
                                         "glintwatch, any time to see the last link checked \u2014 and anything "
                                         "held for review."));
}

TEST_F(WindowCoordination, ASecondStartWhileOnboardingIsOpenShowsOnboarding) {
    AppController& controller = launchReady();
    ASSERT_NE(controller.onboarding(), nullptr);
    const int shown = onboarding_->broughtForward;
    const std::size_t panels = introPanel_->presented.size();
    controller.reopen();
    EXPECT_EQ(onboarding_->broughtForward, shown + 1);
    // Centred once at launch and once more by reopen(), which treats the window as if it were
    // being shown anew.
    EXPECT_EQ(onboarding_->centred, 2);
    EXPECT_EQ(introPanel_->presented.size(), panels) << "not the panel";

    onboarding_->isCompleted = true;
    callbacks_.onFinish(std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return introPanel_->presented.size() == panels + 1; }));
    // The introduction has already arrived, so the panel count is settled and any further opening
    // would have to come from this call.
    controller.reopen();
    EXPECT_EQ(introPanel_->presented.size(), panels + 1) << "a second start never opens the panel";
    ASSERT_NE(mainWindow_, nullptr) << "without onboarding the main window opens";
    EXPECT_EQ(mainWindow_->selected.back(), MainSection::dashboard);
}

// Setup closed before it was completed lets the held link come, with the panel; a later start
// while setup is still unfinished shows onboarding alone: the held link goes back to wait for it
// (onboarding says so) and the panel closes. Closing setup brings the link back.
TEST_F(WindowCoordination, ALaterStartWithSetupUnfinishedShowsOnboardingAloneWithTheHeldLinkWaiting) {
    tray_ = false;
    AppController& controller = launchReady();
    ASSERT_NE(onboarding_, nullptr);
    controller.openURLs(event(heldLinks(1)));
    spin();
    EXPECT_EQ(onboarding_->waitingLinks, 1) << "onboarding says a held link waits for it";
    EXPECT_EQ(presentedHolds(), 0u);

    // isCompleted was left false, so this closes setup without completing it: the held link is
    // released, but the saved settings still say setup is unfinished.
    callbacks_.onFinish(std::nullopt, std::nullopt);  // closed on its first step
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 1 && !introPanel_->presented.empty(); }));
    ASSERT_TRUE(controller.activeHold());
    // Kept to show later that the very same hold comes back, rather than a new one made for the
    // same link.
    const QUuid held = controller.activeHold()->id;
    EXPECT_FALSE(stored().onboardingCompleted);

    controller.reopen();
    spin();
    EXPECT_EQ(onboardingsMade_, 2) << "setup opens again";
    EXPECT_EQ(holdWindow_->withdrawn, 1) << "the hold window leaves the screen";
    EXPECT_EQ(introPanel_->closed, 1) << "the panel closes";
    EXPECT_FALSE(controller.activeHold()) << "no hold on show";
    EXPECT_EQ(controller.queuedHoldCount(), 1u) << "the link waits, held";
    EXPECT_EQ(onboarding_->waitingLinks, 1) << "onboarding says a held link waits for it";
    // The total counts past presentations as well, so an unchanged 1 means the link was not shown
    // a second time while setup was open.
    EXPECT_EQ(presentedHolds(), 1u);

    // Another start changes nothing; closing setup brings the link back, undecided.
    controller.reopen();
    spin();
    // Still 1 after another start: there is no hold on show to withdraw, and the waiting link is
    // neither lost nor queued twice.
    EXPECT_EQ(holdWindow_->withdrawn, 1);
    EXPECT_EQ(controller.queuedHoldCount(), 1u);
    onboarding_->isCompleted = true;
    callbacks_.onFinish(std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return presentedHolds() == 2; }));
    EXPECT_EQ(holdWindow_->presented[1].holdID, held);
    EXPECT_EQ(controller.queuedHoldCount(), 0u);
}

TEST_F(WindowCoordination, ASetupThatCannotBeSavedIsReportedAndOnboardingComesBack) {
    AppController& controller = launchReady();
    // Switched on only after launch, so the failure hits the save made by onFinish.
    failSettingsWrites_ = true;
    onboarding_->isCompleted = true;
    callbacks_.onFinish(browser("firefox-esr"), false);
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    const AlertContent& content = alerts_->alerts[0]->content;
    EXPECT_EQ(content.style, AlertContent::Style::critical);
    EXPECT_EQ(content.message, "Glintwatch could not save setup");
    EXPECT_EQ(content.informativeText, "Your setup choices were not applied. Check that you can write to " +
                                           root_.string() + ", then open Glintwatch and try again.");
    // Exactly one call is recorded: the login choice was applied even though the save failed, and
    // no second call undid it.
    EXPECT_EQ(loginCalls_, std::vector<bool>{false}) << "the login choice stays applied";
    EXPECT_NE(controller.onboarding(), nullptr) << "released once the alert is answered";
    // Answering the alert is what releases the window; until then the controller still holds it.
    alerts_->dismiss(alerts_->alerts[0]);
    EXPECT_EQ(controller.onboarding(), nullptr);
    spin();
    EXPECT_FALSE(stored().onboardingCompleted);
    EXPECT_FALSE(stored().targetBrowserBundleID);
    // The failed choices must not remain in memory either, or the controller would act on settings
    // that the file does not contain.
    EXPECT_FALSE(controller.settingsOverlay().local().onboardingCompleted);
    const std::size_t presented = introPanel_->presented.size();
    spin();
    EXPECT_EQ(introPanel_->presented.size(), presented) << "no introduction after a failed setup";
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(WindowCoordination, TheConsentStepSavesThenStartsTheNetworkServices) {
    AppController& controller = launchReady();
    failSettingsWrites_ = true;
    // A failed save returns false and has no other effect: consent is not in force and, even after
    // the loop has run, the updater has not started.
    EXPECT_FALSE(callbacks_.onNetworkDisclosureAccepted());
    spin();
    EXPECT_EQ(updaterStarts_, 0);
    EXPECT_FALSE(controller.settingsOverlay().effective().networkDisclosureAccepted);

    failSettingsWrites_ = false;
    // The same callback can be used again after a failure. Now the consent is on disk when it
    // returns, and the updater starts on a later turn, once.
    EXPECT_TRUE(callbacks_.onNetworkDisclosureAccepted());
    EXPECT_TRUE(stored().networkDisclosureAccepted);
    ASSERT_TRUE(spinUntil([&] { return updaterStarts_ == 1; }));
    EXPECT_TRUE(controller.threatDataUpdaterStarted());
}

TEST_F(WindowCoordination, TheGuideOpensTheDesktopSettingsAndRereadsTheRoleWhenItCloses) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    isDefault_ = false;
    AppController& controller = launchReady();
    // Opened on a section other than the dashboard, so the test can tell below that closing the
    // guide redraws the current section and does not jump to another.
    controller.openMain(MainSection::activity);
    controller.showDefaultBrowserGuide();
    ASSERT_EQ(guidesMade_, 1);
    EXPECT_TRUE(guideCallbacks_.onOpenSettings());
    settingsOpenable_ = false;
    EXPECT_FALSE(guideCallbacks_.onOpenSettings()) << "the guide then shows its instruction text";
    EXPECT_EQ(settingsOpened_, 2);
    EXPECT_TRUE(hooks_.openBrowserSettings) << "the uninstaller gets the same action";
    // settingsOpenable_ is still false here, so a false answer shows that the hook reaches the
    // same opener as the guide's button.
    EXPECT_FALSE(hooks_.openBrowserSettings());

    // The role changes while the guide is open. The controller takes it up when onClose runs,
    // which must also refresh the panel, the footer and the section.
    isDefault_ = true;
    EXPECT_TRUE(guideCallbacks_.isDefaultNow());
    const int footers = mainWindow_->footers;
    guideCallbacks_.onClose();
    spin();
    EXPECT_EQ(controller.defaultBrowserGuide(), nullptr);
    EXPECT_TRUE(controller.isDefaultBrowser());
    EXPECT_EQ(introPanel_->snapshots.back().state, AppState::checking)
        << "shown at once, not after the watchdog";
    EXPECT_GT(mainWindow_->footers, footers);
    EXPECT_EQ(mainWindow_->selected.back(), MainSection::activity) << "the current section is drawn again";
    // A role gained through the guide is taken up quietly: no log line about gaining it and no
    // notification.
    for (const std::string& line : logLines()) EXPECT_EQ(line.find("gained the role"), std::string::npos);
    EXPECT_TRUE(notifications_.empty());
}

TEST_F(WindowCoordination, OpenMainMakesTheWindowOnceAndShowsTheSection) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    AppController& controller = launchReady();
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
    controller.openMain(MainSection::trustedSites);
    ASSERT_EQ(mainWindowsMade_, 1);
    RecordingMainWindow* first = mainWindow_;
    EXPECT_EQ(first->selected, std::vector<MainSection>{MainSection::trustedSites});
    EXPECT_EQ(first->shown, 1);
    EXPECT_TRUE(controller.mainWindowShown());
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);

    // Closing takes two steps: the shell stops reporting a visible titled window, then the
    // controller is told that some window closed. The notice does not say which one, and the
    // result is read after the loop has run.
    shell_->visibleTitledWindow = false;  // the user closed it
    controller.windowDidCloseSomewhere();
    spin();
    EXPECT_FALSE(controller.mainWindowShown());
    controller.openMain(MainSection::activity);
    EXPECT_EQ(mainWindowsMade_, 1) << "the same window object, kept";
    // Compares the pointers, so a second window with the same contents would not pass.
    EXPECT_EQ(controller.mainWindow(), first);
    EXPECT_EQ(first->section, MainSection::activity);
    EXPECT_EQ(first->shown, 2);
}

// The panel and the dashboard hear how many links are held each time the count changes; the
// dashboard is drawn again only while it is the section on show.
TEST_F(WindowCoordination, ThePanelAndTheDashboardCountTheHeldLinks) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    AppController& controller = launchReady();
    ASSERT_NE(introPanel_, nullptr);
    controller.openMain(MainSection::dashboard);
    ASSERT_NE(mainWindow_, nullptr);
    const std::size_t drawn = mainWindow_->selected.size();

    controller.openURLs(event(heldLinks(3)));
    ASSERT_TRUE(spinUntil([&] { return controller.activeHold().has_value(); }));
    // The total includes the link on show: one active and two queued make 3.
    EXPECT_EQ(controller.heldLinks(), 3);
    EXPECT_EQ(introPanel_->snapshots.back().heldLinks, 3);
    ASSERT_GT(mainWindow_->selected.size(), drawn) << "the dashboard is drawn with the count";
    EXPECT_EQ(mainWindow_->selected.back(), MainSection::dashboard);

    std::size_t before = mainWindow_->selected.size();
    // The count drops from 3 to 2 within this call, before the next hold appears, so the panel and
    // the dashboard are checked without running the loop.
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    EXPECT_EQ(introPanel_->snapshots.back().heldLinks, 2);
    EXPECT_EQ(mainWindow_->selected.size(), before + 1) << "drawn again once for the new count";

    // Another section on show: the dashboard is drawn when it is chosen again.
    controller.openMain(MainSection::activity);
    // The next hold comes up on a later turn, and activeHold() must have a value before its id is
    // read.
    ASSERT_TRUE(spinUntil([&] { return controller.activeHold().has_value(); }));
    before = mainWindow_->selected.size();
    controller.finishHold(controller.activeHold()->id, Activity::Outcome::heldWentBack, false);
    EXPECT_EQ(introPanel_->snapshots.back().heldLinks, 1);
    // The number of redraws is left open here. What matters is that none of the new entries is the
    // dashboard, which is not on show.
    for (std::size_t i = before; i < mainWindow_->selected.size(); ++i)
        EXPECT_EQ(mainWindow_->selected[i], MainSection::activity) << "only the section on show is drawn";
    EXPECT_EQ(mainWindow_->section, MainSection::activity);
}

TEST_F(WindowCoordination, AClosedMainWindowRestsUntilItIsShownAgain) {
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
    AppController& controller = launchReady();
    controller.openMain(MainSection::activity);
    RecordingMainWindow* window = mainWindow_;
    const int footers = window->footers;
    const std::size_t selections = window->selected.size();
    // Pausing serves as an ordinary change of state that a visible window has to follow.
    controller.setPaused(true);
    EXPECT_GT(window->footers, footers) << "a shown window follows every change";

    // The fake has no way to close itself, so the test sets its flag and the shell's flag
    // together; both must agree that the window is gone.
    window->closed = true;
    shell_->visibleTitledWindow = false;
    controller.windowDidCloseSomewhere();
    spin();
    // Measured after the loop has run, so drawing caused by the close itself is not mistaken for
    // work done by a resting window.
    const int restingFooters = window->footers;
    const std::size_t restingSelections = window->selected.size();
    EXPECT_GT(restingSelections, selections);
    controller.setPaused(false);
    spin();
    EXPECT_EQ(window->footers, restingFooters) << "a closed window does no work";
    EXPECT_EQ(window->selected.size(), restingSelections);

    controller.openMain(MainSection::activity);
    EXPECT_EQ(window->shown, 2);
    EXPECT_EQ(controller.mainWindow(), window);
}

TEST(DesktopSettings, TheFirstInstalledSettingsProgramIsStartedWithItsOwnArguments) {
    QTemporaryDir logFolder;
    ASSERT_TRUE(logFolder.isValid());
    // The log is sent to a temporary folder for this test. The folder is deleted when logFolder
    // goes out of scope, so the log is stopped before the test returns.
    Log::resetForTesting(std::filesystem::path(logFolder.path().toStdString()) / "Glintwatch.log");
    using Installed = std::vector<std::string>;
    struct Row {
        Installed installed;
        std::optional<DesktopSettings::Command> expected;
    };
    // Each row removes the program that won the row before, which shows the order of preference:
    // gnome-control-center, systemsettings, xfce4-mime-settings, and no command when none is
    // installed.
    const Row rows[] = {
        {{"gnome-control-center", "systemsettings", "xfce4-mime-settings"},
         DesktopSettings::Command{"/usr/bin/gnome-control-center", {"default-apps"}}},
        {{"systemsettings", "xfce4-mime-settings"},
         DesktopSettings::Command{"/usr/bin/systemsettings", {"kcm_componentchooser"}}},
        {{"xfce4-mime-settings"}, DesktopSettings::Command{"/usr/bin/xfce4-mime-settings", {}}},
        {{}, std::nullopt},
    };
    for (const Row& row : rows) {
        // Stands in for the search of installed programs: a name listed in the row gives a path
        // under /usr/bin, any other name gives nothing.
        const DesktopSettings::FindExecutable find =
            [&](std::string_view program) -> std::optional<std::string> {
            for (const std::string& name : row.installed) {
                if (name == program) return "/usr/bin/" + name;
            }
            return std::nullopt;
        };
        // The choice is checked on its own first, then through openDefaultApplications, which must
        // start that same command.
        EXPECT_EQ(DesktopSettings::findDefaultApplicationsCommand(find), row.expected);
        std::vector<std::pair<std::string, std::vector<std::string>>> started;
        const bool opened = DesktopSettings::openDefaultApplications(
            find, [&](const std::string& path, const std::vector<std::string>& arguments) {
                started.emplace_back(path, arguments);
                return true;
            });
        EXPECT_EQ(opened, row.expected.has_value());
        if (row.expected) {
            // Exactly one start: after a program has been started successfully, the others on the
            // list are not tried.
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].first, row.expected->program);
            EXPECT_EQ(started[0].second, row.expected->arguments);
        } else {
            EXPECT_TRUE(started.empty());
        }
    }
    // A program that is found but cannot be started: false, so the caller shows its instructions.
    EXPECT_FALSE(DesktopSettings::openDefaultApplications(
        [](std::string_view) { return std::optional<std::string>("/usr/bin/xfce4-mime-settings"); },
        [](const std::string&, const std::vector<std::string>&) { return false; }));
    Log::stop();
}

}  // namespace
}  // namespace gw::testing
