// Where the controller offers Flight Check and how one starts: the menu command only with a usable
// configuration, the hold window's availability and its order of reasons, the alert or the
// window's begin, one window reused, the prompt slot shared with the window's start-another
// action, and removal stopping the client.
#include <gtest/gtest.h>

#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/FlightCheckTestSetup.h"

namespace gw {
namespace {

struct MenuRecordingShell final : ApplicationShell {
    std::vector<MainMenu> installed;
    void setActivationPolicy(ActivationPolicy) override {}
    void activate() override {}
    bool hasVisibleTitledWindow() const override { return false; }
    void observeWindowClosing(std::function<void()>) override {}
    void applyAppearance(const std::string&) override {}
    void installMainMenu(const MainMenu& menu, std::function<void(const MainMenuItem&)>) override {
        installed.push_back(menu);
    }
    void setMenuCommandShown(MenuCommand command, bool shown) override {
        if (command == MenuCommand::showFlightCheck) flightCheckShown = shown;
    }
    // Empty until the controller first speaks about the command, so a test can tell "told to hide
    // it" from "never told".
    std::optional<bool> flightCheckShown;
};

// Keeps the addresses it was asked to begin on and shows nothing.
struct RecordingFlightCheckWindow final : FlightCheckWindowInterface {
    void begin(const std::string& exactURL) override { begun_.push_back(exactURL); }
    void stop() override { ++stops_; }
    bool isVisible() const override { return false; }

    const std::vector<std::string>& begun() const { return begun_; }
    int stops() const { return stops_; }

private:
    std::vector<std::string> begun_;
    int stops_ = 0;
};

// A window whose check the test keeps or lets go.
struct KeepingWindow final : FlightCheckWindowInterface {
    void begin(const std::string&) override { visible = true; }
    // Stopping ends the check and closes the window together, so keepsCheck() is false afterwards.
    void stop() override { kept = visible = false; }
    bool isVisible() const override { return visible; }
    // A check counts as kept only while its window is closed: after begin() this is false, and
    // once a test sets visible to false it turns true.
    bool keepsCheck() const override { return kept && !visible; }
    void reopen() override {
        ++reopened;
        visible = true;
    }
    bool kept = true;
    bool visible = false;
    int reopened = 0;
};

struct RecordingPrompt final : CheckLinkPromptInterface {
    // Points at the fixture's counter, so the count outlives any one prompt. It must be set before
    // show(), which writes through it.
    int* shows = nullptr;
    void show() override { ++*shows; }
};

class FlightCheckEntryPoints : public testing::AppControllerFixture {
protected:
    // Prepares settings, managed policy and factories first, then launches. A false policyDisables
    // does not remove a key set earlier, so callers that launch in a loop empty managed_
    // themselves.
    AppController& launch(bool usable, bool disclosureAccepted = true, bool policyDisables = false) {
        writeSettings({{"historyRetentionDays", 30},
                       {"onboardingCompleted", true},
                       {"networkDisclosureAccepted", disclosureAccepted}});
        if (policyDisables) managed_["disableDeepInspection"] = true;
        // The lambda is stored in the fixture, so usable is captured by value; a reference to the
        // parameter would dangle once launch() returns.
        customize_ = [this, usable](AppEnvironment& environment) {
            environment.shell = menuShell_;
            environment.makeFlightCheckClient = [this, usable](const std::optional<ServerEndpoint>& endpoint,
                                                               FlightCheckClient::Policy policy) {
                // Copied before the original is moved into the client below, so that tests can ask
                // the policy themselves.
                policy_ = policy;
                auto client = std::make_unique<FlightCheckClient>(
                    usable ? test::usableFlightCheckConfiguration() : FlightCheckConfiguration::production(endpoint),
                    nullptr, nullptr, std::move(policy));
                // The controller gets the ownership; this pointer is stale after
                // controller_.reset() until the next launch fills it again.
                client_ = client.get();
                return client;
            };
            environment.windows.makeFlightCheckWindow = [this](FlightCheckServing& service,
                                                               FlightCheckWindowInterface::Callbacks callbacks) {
                ++windowsMade_;
                service_ = &service;
                windowCallbacks_ = std::move(callbacks);
                // Read when the window is made, so a test must set keeping_ before the first check
                // starts. Only the matching pointer, keepingWindow_ or window_, is filled.
                if (keeping_) {
                    auto window = std::make_unique<KeepingWindow>();
                    keepingWindow_ = window.get();
                    // Both returns name the interface pointer, because a lambda without a stated
                    // return type must deduce the same type from each return.
                    return std::unique_ptr<FlightCheckWindowInterface>(std::move(window));
                }
                auto window = std::make_unique<RecordingFlightCheckWindow>();
                window_ = window.get();
                return std::unique_ptr<FlightCheckWindowInterface>(std::move(window));
            };
            environment.windows.makeCheckLinkPrompt = [this](CheckLinkPromptInterface::Purpose purpose,
                                                             CheckLinkPromptInterface::Callbacks callbacks) {
                // A prompt made for any other purpose fails the test here, even if its callbacks
                // would work.
                EXPECT_EQ(purpose, CheckLinkPromptInterface::Purpose::flightCheck);
                ++promptsMade_;
                promptCallbacks_ = std::move(callbacks);
                auto prompt = std::make_unique<RecordingPrompt>();
                prompt->shows = &promptShows_;
                return prompt;
            };
        };
        return launchReady();
    }

    // Collects the explanatory text of each alert in order and checks the shared heading on the
    // way. A wrong heading fails the test but still yields the text.
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        for (const auto& alert : alerts_->alerts) {
            EXPECT_EQ(alert->content.message, "Flight Check is unavailable");
            texts.push_back(alert->content.informativeText);
        }
        return texts;
    }

    // Shared with the environment and held by the fixture, so its records stay readable after a
    // controller is gone and pile up over several launches unless cleared.
    std::shared_ptr<MenuRecordingShell> menuShell_ = std::make_shared<MenuRecordingShell>();
    FlightCheckClient* client_ = nullptr;
    FlightCheckClient::Policy policy_;
    FlightCheckServing* service_ = nullptr;
    RecordingFlightCheckWindow* window_ = nullptr;
    bool keeping_ = false;
    KeepingWindow* keepingWindow_ = nullptr;
    FlightCheckWindowInterface::Callbacks windowCallbacks_;
    CheckLinkPromptInterface::Callbacks promptCallbacks_;
    int windowsMade_ = 0;
    int promptsMade_ = 0;
    int promptShows_ = 0;
};

const char* const policyText = "Flight Check is disabled by your organization.";
const char* const disclosureText = "Finish setup and accept the network disclosure before using this online service.";

// Finds the item by command, not title, so an item with a changed title is still found and then
// fails on the title.
bool hasFlightCheckItem(const MainMenu& menu) {
    for (const MainMenuGroup& group : menu.menus) {
        for (const MainMenuItem& item : group.items) {
            if (!item.separator && item.command == MenuCommand::flightCheckALink) {
                EXPECT_EQ(item.title, "Flight Check a Link\u2026");
                return true;
            }
        }
    }
    return false;
}

TEST_F(FlightCheckEntryPoints, MenuCommandOnlyWithUsableConfiguration) {
    for (bool usable : {false, true}) {
        SCOPED_TRACE(usable);
        // The shell outlives each controller; without this the second round would count two menus
        // instead of one.
        menuShell_->installed.clear();
        launch(usable);
        ASSERT_EQ(menuShell_->installed.size(), 1u);
        EXPECT_EQ(hasFlightCheckItem(menuShell_->installed[0]), usable);
        controller_.reset();
    }
}

TEST_F(FlightCheckEntryPoints, TheClientIsBuiltFromTheConfigurationWithAFreshPolicy) {
    launch(true);
    ASSERT_NE(client_, nullptr);
    EXPECT_TRUE(client_->configuration().isUsable());
    ASSERT_TRUE(policy_);
    EXPECT_TRUE(policy_());
    // The policy is read afresh from the managed source on every call.
    controller_.reset();
    // Set directly, before the second launch. That launch replaces policy_, so the false answer
    // below comes from the new client's policy.
    managed_["disableDeepInspection"] = true;
    launch(true);
    EXPECT_FALSE(policy_());
}

TEST_F(FlightCheckEntryPoints, HoldAvailabilityTestsConfigurationThenPolicyThenDisclosure) {
    struct Case {
        const char* name;
        bool usable;
        bool disclosure;
        bool policyDisables;
        HoldFlightCheckAvailability expected;
    };
    // Each row leaves the later reasons in force, which proves the order. The first has all three
    // against it and is hidden; the second has policy and disclosure and names the policy; the
    // third has only the disclosure left.
    const std::vector<Case> cases = {
        {"unusableHidesEverything", false, false, true, HoldFlightCheckAvailability::hidden()},
        {"policyBeforeDisclosure", true, false, true, HoldFlightCheckAvailability::unavailable(policyText)},
        {"disclosure", true, false, false, HoldFlightCheckAvailability::unavailable(disclosureText)},
        {"available", true, true, false, HoldFlightCheckAvailability::available()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the policy key left by an earlier row, which would otherwise turn the last two
        // rows into policy cases.
        managed_ = nlohmann::json::object();
        AppController& controller = launch(c.usable, c.disclosure, c.policyDisables);
        EXPECT_EQ(controller.holdFlightCheckAvailability(), c.expected);
        controller_.reset();
    }
}

TEST_F(FlightCheckEntryPoints, StartFlightCheckAlertsWhenNotAvailable) {
    struct Case {
        const char* name;
        bool usable;
        bool disclosure;
        bool policyDisables;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"hidden", false, true, false, "Flight Check is not currently available."},
        {"policy", true, true, true, policyText},
        {"disclosure", true, false, false, disclosureText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        managed_ = nlohmann::json::object();
        alerts_->alerts.clear();
        launch(c.usable, c.disclosure, c.policyDisables);
        // No hold is open, so a random id matches none: the request is ignored without even an
        // alert, although Flight Check is unavailable too.
        controller_->holdDidRequestFlightCheck(QUuid::createUuid(), "https://example.com/");
        EXPECT_TRUE(alerts_->alerts.empty());
        // Emptied so that the check on onSubmit proves this launch made a prompt, not that
        // callbacks of the previous row are still around.
        promptCallbacks_ = {};
        // Called directly, so the prompt opens even in the "hidden" row, whose menu has no such
        // item. The reason is given only after an address is submitted.
        controller_->performMenuCommand(MenuCommand::flightCheckALink, std::nullopt);
        ASSERT_TRUE(promptCallbacks_.onSubmit);
        promptCallbacks_.onSubmit(*WebURL::parse("https://example.com/a?b=c"));
        EXPECT_EQ(alertTexts(), std::vector<std::string>{c.text});
        // The counter is not reset between rows, so zero also covers the rows before.
        EXPECT_EQ(windowsMade_, 0);
        controller_.reset();
    }
}

TEST_F(FlightCheckEntryPoints, AvailableStartBeginsTheOneWindowEachTime) {
    launch(true);
    controller_->performMenuCommand(MenuCommand::flightCheckALink, std::nullopt);
    ASSERT_TRUE(promptCallbacks_.onSubmit);
    // The capital E matters: an address rewritten to its normal form would have a lowercase host
    // and fail the comparison below.
    promptCallbacks_.onSubmit(*WebURL::parse("https://Example.com/a?b=c"));
    promptCallbacks_.onSubmit(*WebURL::parse("https://example.org/"));
    EXPECT_TRUE(alerts_->alerts.empty());
    EXPECT_EQ(windowsMade_, 1);
    // The window must work with the very client the factory made, not a second one.
    EXPECT_EQ(service_, static_cast<FlightCheckServing*>(client_));
    ASSERT_NE(window_, nullptr);
    // The address exactly as the user gave it.
    EXPECT_EQ(window_->begun(), (std::vector<std::string>{"https://Example.com/a?b=c", "https://example.org/"}));
}

// A check whose window was closed: the menu offers the way back while it is kept, and news from
// it arrives as a notification whose click opens the window (other notifications open the panel).
TEST_F(FlightCheckEntryPoints, AKeptCheckHasAMenuEntryAndANotificationThatOpensIt) {
    keeping_ = true;
    launch(true);
    EXPECT_EQ(menuShell_->flightCheckShown, std::optional<bool>(false)) << "hidden until a check is kept";
    bool listed = false;
    // The entry is already in the installed File menu while hidden; afterwards only its shown
    // state changes.
    for (const MainMenuItem& item : menuShell_->installed.back().menus[1].items)
        listed = listed || item.command == MenuCommand::showFlightCheck;
    EXPECT_TRUE(listed);

    // Makes the window and calls begin(), which marks it visible, so nothing counts as kept yet.
    controller_->startFlightCheck("https://example.com/a");
    ASSERT_NE(keepingWindow_, nullptr);
    keepingWindow_->visible = false;  // the user closed it; the check is kept
    // Setting the flag tells the controller nothing, so the test reports the change as the window
    // would.
    windowCallbacks_.onVisibilityChanged();
    EXPECT_EQ(menuShell_->flightCheckShown, std::optional<bool>(true));

    windowCallbacks_.onNewsWhileClosed();
    EXPECT_EQ(notifications_, std::vector<std::string>{"Flight Check has news"});
    controller_->notificationActivated();
    EXPECT_EQ(keepingWindow_->reopened, 1);
    EXPECT_TRUE(keepingWindow_->visible);
    windowCallbacks_.onVisibilityChanged();
    EXPECT_EQ(menuShell_->flightCheckShown, std::optional<bool>(false));

    // Closed again: the menu entry brings it back; news while it shows is no notification.
    keepingWindow_->visible = false;
    windowCallbacks_.onVisibilityChanged();
    // Reopening also makes the window visible again, which is why the news that follows adds no
    // second notification.
    controller_->performMenuCommand(MenuCommand::showFlightCheck, std::nullopt);
    EXPECT_EQ(keepingWindow_->reopened, 2);
    windowCallbacks_.onNewsWhileClosed();
    EXPECT_EQ(notifications_.size(), 1u);
    controller_->notificationActivated();  // nothing waits: the panel, not the window
    EXPECT_EQ(keepingWindow_->reopened, 2);
}

TEST_F(FlightCheckEntryPoints, HoldRequestsOnlyForTheActiveHold) {
    launch(true);
    controller_->openURLs(event(heldLinks(1)));
    // The hold appears only after the event loop has run, so its id cannot be read straight after
    // openURLs().
    ASSERT_TRUE(testing::spinUntil([&] { return controller_->activeHold().has_value(); }));
    const QUuid active = controller_->activeHold()->id;
    // The same address with a foreign id: the id alone decides whether a check starts.
    controller_->holdDidRequestFlightCheck(QUuid::createUuid(), "https://paypal.com.secure-login0.example/");
    EXPECT_EQ(windowsMade_, 0);
    controller_->holdDidRequestFlightCheck(active, "https://paypal.com.secure-login0.example/");
    ASSERT_EQ(windowsMade_, 1);
    EXPECT_EQ(window_->begun(), std::vector<std::string>{"https://paypal.com.secure-login0.example/"});
    EXPECT_TRUE(alerts_->alerts.empty());
}

TEST_F(FlightCheckEntryPoints, MenuAndStartAnotherShareOnePrompt) {
    launch(true);
    controller_->performMenuCommand(MenuCommand::flightCheckALink, std::nullopt);
    controller_->performMenuCommand(MenuCommand::flightCheckALink, std::nullopt);
    EXPECT_EQ(promptsMade_, 1);
    // The second command shows the prompt already open, so shows rise to two while only one was
    // made.
    EXPECT_EQ(promptShows_, 2);
    promptCallbacks_.onSubmit(*WebURL::parse("https://example.com/"));
    ASSERT_TRUE(windowCallbacks_.onStartAnother);
    windowCallbacks_.onStartAnother();
    EXPECT_EQ(promptsMade_, 1);
    EXPECT_EQ(promptShows_, 3);
    // Once the prompt closes, the next start-another makes a new one in the same slot.
    promptCallbacks_.onClose();
    // Gives work put off by the close a turn of the event loop before the next request asks for a
    // prompt.
    testing::spin();
    windowCallbacks_.onStartAnother();
    EXPECT_EQ(promptsMade_, 2);
    ASSERT_TRUE(windowCallbacks_.onVisibilityChanged);
    windowCallbacks_.onVisibilityChanged();  // updates the activation policy; nothing to observe here
}

TEST_F(FlightCheckEntryPoints, RemovalStopsTheWindowAndTheClient) {
    launch(true);
    controller_->performMenuCommand(MenuCommand::flightCheckALink, std::nullopt);
    promptCallbacks_.onSubmit(*WebURL::parse("https://example.com/"));
    ASSERT_NE(window_, nullptr);
    bool prepared = false;
    controller_->prepareForRemoval([&] { prepared = true; });
    // Removal reports its end through the callback, so the stops are checked only once that has
    // come.
    ASSERT_TRUE(testing::spinUntil([&] { return prepared; }));
    EXPECT_EQ(window_->stops(), 1);
    // Read through the raw pointer, so the controller must still own the client after removal has
    // finished.
    EXPECT_TRUE(client_->isStopped());
}

}  // namespace
}  // namespace gw
