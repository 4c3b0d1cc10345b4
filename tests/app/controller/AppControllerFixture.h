// A controller on real files in a temporary folder, with recording windows, alerts and browser.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/controller/AppController.h"
#include "tests/app/controller/AppTestDoubles.h"

namespace gw::testing {

// Runs a real AppController on files in a temporary folder and swaps its browser, windows, alerts
// and updater for recorders that tests read back. make() fills an AppEnvironment whose callbacks
// mostly capture the fixture, lets customize_ have the last word and moves it into the controller;
// launchReady() also launches and waits. Settings, managed_ and customize_ must be in place before
// make(), while flags such as isDefault_ and detailed_ are read on each call. Much of the
// controller's work arrives through the event loop, so a test spins before it judges a result.
class AppControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(folder_.isValid());
        root_ = folder_.path().toStdString();
        Log::resetForTesting(root_ / "Glintwatch.log");
    }

    void TearDown() override {
        // The controller goes first, possibly while a gated load still waits. release() then lets
        // that load end, spin() runs the events left over, and the log stops last.
        controller_.reset();
        loader_->release();
        spin();
        Log::stop();
    }

    void writeSettings(const nlohmann::json& settings) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before make() can read it.
        std::ofstream(root_ / "settings.json") << settings.dump();
    }

    std::string serialize(const std::vector<std::string>& /*unused*/) { return {}; }

    // Makes the controller; the threat data loads at once unless `gated`.
    AppController& make(bool gated = false) {
        // A settings file the test wrote earlier is kept whole, not merged: a test that writes
        // only "paused" gets no onboardingCompleted from here.
        if (writeDefaultSettings_ && !std::filesystem::exists(root_ / "settings.json")) {
            writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}});
        }
        // A gated test has to call loader_->release() itself, or the links it sends stay queued.
        if (!gated) loader_->release();
        AppEnvironment environment;
        environment.settingsFile = root_ / "settings.json";
        environment.activityFile = root_ / "activity.json";
        environment.trustFile = root_ / "trusted-domains.json";
        environment.fileIO = PrivateFileIO::live();
        environment.managedSource = std::make_shared<FixedManagedPreferenceSource>(managed_);
        environment.now = Activity::systemNow;
        environment.isDefaultBrowser = [this] { return isDefault_; };
        environment.currentSourceApplication = [] { return Interception::currentSourceApplication(); };
        environment.openInBrowser = [this](std::string_view link, const std::optional<std::string>& target,
                                           std::function<void(bool)> completion,
                                           const std::optional<std::string>& previous) {
            browser_.opened.emplace_back(link);
            browser_.targets.push_back(target);
            browser_.previous.push_back(previous);
            // Read at the hand-off, not when the completion runs, so a later change to
            // browser_.accepts does not alter a link already handed over.
            const bool accepts = browser_.accepts;
            // The completion runs in a later turn of the event loop, never inside openInBrowser,
            // so its effects are visible only after spinning.
            QTimer::singleShot(0, [completion = std::move(completion), accepts] { completion(accepts); });
        };
        // The load gets its own share of the loader instead of reaching through the fixture: it
        // may outlive the controller, and the cold-start test puts a new loader in loader_ between
        // starts.
        auto loader = loader_;
        environment.loadThreatData = [loader] { return loader->wait(); };
        // Only the start is counted; both callbacks are dropped, so no later update changes the
        // threat data during a test.
        environment.startThreatDataUpdater = [this](std::function<bool()>, std::function<void(ThreatLists)>) {
            ++updaterStarts_;
        };
        environment.postNotification = [this](const std::string& title, const std::string&) {
            notifications_.push_back(title);
        };
        environment.detailedLogging = [this] { return detailed_; };
        environment.makeUpdates = [] {
            return std::make_unique<Updates>([] { return std::unique_ptr<UpdaterController>(); },
                                             [] { return false; });
        };
        // Links therefore reach the controller through the test's own openURLs() calls.
        environment.registerSingleInstanceHandlers = false;
        environment.activityDebounce = std::chrono::milliseconds(1);
        environment.shell = shell_;
        environment.alerts = alerts_;
        environment.windows.makeHoldWindow = [this] {
            auto window = std::make_unique<RecordingHoldWindow>();
            // Ownership goes to the caller, so this plain pointer may be used only while the
            // window exists; nothing here sets it back to null.
            holdWindow_ = window.get();
            ++holdWindowsMade_;
            return window;
        };
        environment.windows.makePanel = [this](PanelHost*) {
            auto panel = std::make_unique<RecordingPanel>();
            panel_ = panel.get();
            return panel;
        };
        environment.windows.makeDefaultBrowserGuide = [this](DefaultBrowserGuideInterface::Callbacks callbacks) {
            guideCallbacks_ = callbacks;
            auto guide = std::make_unique<RecordingGuide>();
            guide_ = guide.get();
            ++guidesMade_;
            return guide;
        };
        // Every default is set by now, so a test can wrap one instead of replacing it, as the
        // cold-start test does with openInBrowser.
        if (customize_) customize_(environment);
        controller_ = std::make_unique<AppController>(std::move(environment));
        return *controller_;
    }

    // How many holds the hold window was given; none while it has not been made.
    std::size_t presentedHolds() const { return holdWindow_ ? holdWindow_->presented.size() : 0; }

    // Launches and waits until the start-up load has been applied.
    AppController& launchReady() {
        AppController& controller = make();
        controller.applicationDidFinishLaunching();
        // ASSERT_TRUE cannot be used in a function that returns a value, so after a timeout the
        // test goes on, marked as failed.
        EXPECT_TRUE(spinUntil([&] { return controller.launched(); }));
        return controller;
    }

    // leftOut counts links that are not in urls: 32 urls with leftOut 1 stand for an event of 33
    // links.
    static OpenURLsEvent event(const std::vector<std::string>& urls, std::uint32_t leftOut = 0) {
        OpenURLsEvent result;
        result.urls = urls;
        result.leftOutCount = leftOut;
        return result;
    }

    // first keeps batches apart: quietLinks(32, 32) gives Page_32 to Page_63.
    static std::vector<std::string> quietLinks(int count, int first = 0) {
        std::vector<std::string> links;
        for (int i = first; i < first + count; ++i) links.push_back("https://en.wikipedia.org/wiki/Page_" + std::to_string(i));
        return links;
    }

    // Numbering starts at 0 on each call, so two calls repeat the same addresses. The brand is
    // only a subdomain; the domain itself is secure-login0.example and so on.
    static std::vector<std::string> heldLinks(int count) {
        std::vector<std::string> links;
        for (int i = 0; i < count; ++i) links.push_back("https://paypal.com.secure-login" + std::to_string(i) + ".example/");
        return links;
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines = Log::tail(1000);
        std::vector<std::string> result;
        for (const std::string& line : lines) {
            // Lines of 20 characters or fewer are dropped, which also keeps substr() within range.
            if (line.size() > 20) result.push_back(line.substr(20));  // without the time stamp
        }
        return result;
    }

    // Newest first, in the order of entries(): a hold answered after a quiet link comes before it.
    std::vector<std::string> storedOutcomes() {
        std::vector<std::string> outcomes;
        for (const auto& entry : controller_->activity().entries()) {
            outcomes.emplace_back(Activity::storedText(entry.outcome));
        }
        return outcomes;
    }

    QTemporaryDir folder_;
    std::filesystem::path root_;
    nlohmann::json managed_ = nlohmann::json::object();
    bool writeDefaultSettings_ = true;
    bool isDefault_ = true;
    bool detailed_ = false;
    int updaterStarts_ = 0;
    int guidesMade_ = 0;
    int holdWindowsMade_ = 0;
    std::vector<std::string> notifications_;
    RecordingBrowser browser_;
    std::shared_ptr<GatedLoader> loader_ = std::make_shared<GatedLoader>();
    std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    RecordingHoldWindow* holdWindow_ = nullptr;
    RecordingPanel* panel_ = nullptr;
    RecordingGuide* guide_ = nullptr;
    DefaultBrowserGuideInterface::Callbacks guideCallbacks_;
    // Last changes to the environment before the controller is made.
    std::function<void(AppEnvironment&)> customize_;
    // Declared last, so it is destroyed before the members its callbacks refer to.
    std::unique_ptr<AppController> controller_;
};

}  // namespace gw::testing
