#include "stores/Updates.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stores/AppInstallLocation.h"
#include "stores/Log.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// What a fake updater records; shared so the test still sees it once the wrapper lets go.
struct FakeState {
    bool automatic = true;
    bool inProgress = false;
    bool startsSessionWhenPaused = false;  // an update begins while checks are being turned off
    int resets = 0;
    int userChecks = 0;
    bool alive = false;
};

class FakeUpdater final : public UpdaterController {
public:
    explicit FakeUpdater(std::shared_ptr<FakeState> state) : state_(std::move(state)) { state_->alive = true; }
    ~FakeUpdater() override { state_->alive = false; }
    bool sessionInProgress() const override { return state_->inProgress; }
    bool automaticallyChecksForUpdates() const override { return state_->automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override {
        state_->automatic = enabled;
        if (!enabled && state_->startsSessionWhenPaused) state_->inProgress = true;
    }
    void resetUpdateCycle() override { ++state_->resets; }
    void checkForUpdates() override { ++state_->userChecks; }
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override { return {}; }

private:
    std::shared_ptr<FakeState> state_;
};

class UpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-updates-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Log::resetForTesting(root_ / "Glintwatch.log");
    }
    void TearDown() override {
        Log::stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::vector<std::string> logged() {
        std::vector<std::string> messages;
        for (const auto& line : Log::tail(100)) {
            if (line.size() > 20) messages.push_back(line.substr(20));
        }
        return messages;
    }
    // A wrapper over a fake updater in an allowed location; counts the updaters it creates.
    std::unique_ptr<Updates> wrapper(bool allowed = true) {
        return std::make_unique<Updates>(
            [this]() -> std::unique_ptr<UpdaterController> {
                ++created_;
                return std::make_unique<FakeUpdater>(state_);
            },
            [allowed] { return allowed; });
    }

    fs::path root_;
    std::shared_ptr<FakeState> state_ = std::make_shared<FakeState>();
    int created_ = 0;
};

TEST_F(UpdatesTest, StartsOnce) {
    auto updates = wrapper();
    EXPECT_EQ(updates->controller(), nullptr);
    updates->start();
    updates->start();
    EXPECT_NE(updates->controller(), nullptr);
    EXPECT_EQ(created_, 1);
    EXPECT_EQ(logged(), std::vector<std::string>{"updater started with the bundled feed"});
}

TEST_F(UpdatesTest, IneligibleCopyStaysIdle) {
    // This test program runs from a build tree: the live location rule refuses it.
    const fs::path self = AppInstallLocation::runningExecutable();
    ASSERT_FALSE(Updates::canUpdateFrom(self, root_));
    Updates updates(
        [this]() -> std::unique_ptr<UpdaterController> {
            ++created_;
            return std::make_unique<FakeUpdater>(state_);
        },
        [&] { return Updates::canUpdateFrom(self, root_); });
    updates.start();
    EXPECT_EQ(updates.controller(), nullptr);
    EXPECT_EQ(created_, 0);
    EXPECT_EQ(logged(), std::vector<std::string>{"updates disabled: app is not in an eligible installed location"});
    // Removal hooks still answer; nothing starts.
    EXPECT_TRUE(updates.beginRemovalAttempt());
    updates.cancelRemovalAttempt();
    updates.stopForRemoval();
    EXPECT_EQ(created_, 0);
}

TEST_F(UpdatesTest, NoConfiguredFeedMeansNoUpdater) {
    Updates updates([]() -> std::unique_ptr<UpdaterController> { return nullptr; }, [] { return true; });
    updates.start();
    EXPECT_EQ(updates.controller(), nullptr);
    EXPECT_EQ(logged(), std::vector<std::string>{"updates disabled: no signed update feed is configured"});
}

// "Check for Updates" without an updater names the reason start() found, never a move for a copy
// that is already installed.
TEST_F(UpdatesTest, TheReasonForNoUpdaterIsTheOneStartFound) {
    using Placement = AppInstallLocation::Placement;
    struct Case {
        const char* name;
        bool start, location, installed, feed;
        Placement placement;
        Updates::Unavailable reason;
        const char* text;
    };
    const std::vector<Case> cases{
        {"before start", false, true, true, true, Placement::eligible, Updates::Unavailable::notStarted,
         "after you accept the network"},
        {"~/.local, no feed", true, true, true, false, Placement::eligible, Updates::Unavailable::noFeed,
         "names no update feed"},
        {"/usr, not writable", true, false, true, true, Placement::eligible, Updates::Unavailable::packageManaged,
         "package manager"},
        {"a download folder", true, false, false, true, Placement::outside, Updates::Unavailable::location,
         "Move Glintwatch to the install"},
        {"build tree", true, false, false, true, Placement::buildTree, Updates::Unavailable::location,
         "runs from a build folder"},
        {"~/.local of a temporary home", true, false, false, true, Placement::temporary,
         Updates::Unavailable::location, "installed in a temporary folder"},
    };
    for (const Case& c : cases) {
        Updates updates(
            [&]() -> std::unique_ptr<UpdaterController> {
                if (!c.feed) return nullptr;
                return std::make_unique<FakeUpdater>(state_);
            },
            [&] { return c.location; }, [&] { return c.installed; }, [&] { return c.placement; });
        if (c.start) updates.start();
        EXPECT_EQ(updates.controller(), nullptr) << c.name;
        EXPECT_EQ(updates.unavailable(), c.reason) << c.name;
        EXPECT_NE(updates.unavailableText().find(c.text), std::string::npos) << c.name << ": " << updates.unavailableText();
    }
}

TEST_F(UpdatesTest, LiveRuleNeedsAnEligibleWritableExecutable) {
    EXPECT_FALSE(Updates::canUpdateFrom(root_ / "missing", root_));
    const fs::path system = fs::canonical("/usr/bin/env");
    EXPECT_EQ(Updates::canUpdateFrom(system, root_), access(system.c_str(), W_OK) == 0);
}

TEST_F(UpdatesTest, RemovalAttemptRefusedDuringASession) {
    auto updates = wrapper();
    updates->start();
    state_->inProgress = true;
    EXPECT_FALSE(updates->beginRemovalAttempt());
    EXPECT_FALSE(updates->removalAttempt());
    EXPECT_TRUE(state_->automatic);
    EXPECT_EQ(state_->resets, 0);
}

TEST_F(UpdatesTest, SessionStartingWhilePausingUndoesTheAttempt) {
    auto updates = wrapper();
    updates->start();
    state_->startsSessionWhenPaused = true;
    EXPECT_FALSE(updates->beginRemovalAttempt());
    EXPECT_FALSE(updates->removalAttempt());
    EXPECT_TRUE(state_->automatic);
    EXPECT_FALSE(updates->automaticChecksBeforeRemoval());
}

TEST_F(UpdatesTest, CancelRestoresTheAutomaticCheckSetting) {
    for (const bool before : {true, false}) {
        state_ = std::make_shared<FakeState>();
        state_->automatic = before;
        auto updates = wrapper();
        updates->start();
        ASSERT_TRUE(updates->beginRemovalAttempt());
        EXPECT_TRUE(updates->removalAttempt());
        EXPECT_FALSE(state_->automatic);
        EXPECT_EQ(updates->automaticChecksBeforeRemoval(), before);
        EXPECT_TRUE(updates->beginRemovalAttempt());  // already under way
        EXPECT_EQ(state_->resets, 1);
        updates->cancelRemovalAttempt();
        EXPECT_EQ(state_->automatic, before);
        EXPECT_FALSE(updates->removalAttempt());
        EXPECT_FALSE(updates->automaticChecksBeforeRemoval());
        EXPECT_EQ(state_->resets, 2);
        updates->cancelRemovalAttempt();  // nothing to cancel
        EXPECT_EQ(state_->resets, 2);
    }
}

TEST_F(UpdatesTest, AttemptDuringARemovalBlocksStart) {
    auto updates = wrapper();
    EXPECT_TRUE(updates->beginRemovalAttempt());  // no updater yet
    updates->start();
    EXPECT_EQ(updates->controller(), nullptr);
    updates->cancelRemovalAttempt();
    updates->start();
    EXPECT_NE(updates->controller(), nullptr);
}

TEST_F(UpdatesTest, StopIsFinal) {
    auto updates = wrapper();
    updates->start();
    ASSERT_TRUE(updates->beginRemovalAttempt());
    updates->stopForRemoval();
    EXPECT_EQ(updates->controller(), nullptr);
    EXPECT_FALSE(state_->alive);
    EXPECT_FALSE(state_->automatic);
    EXPECT_TRUE(updates->removalAttempt());
    // A cancel after the stop (a late answer from the uninstaller) changes nothing.
    updates->cancelRemovalAttempt();
    EXPECT_TRUE(updates->removalAttempt());
    EXPECT_FALSE(state_->automatic);
    updates->stopForRemoval();
    updates->start();
    EXPECT_EQ(updates->controller(), nullptr);
    EXPECT_EQ(created_, 1);
}

TEST_F(UpdatesTest, StopDuringASessionLeavesTheSettingAlone) {
    auto updates = wrapper();
    updates->start();
    state_->inProgress = true;
    updates->stopForRemoval();
    EXPECT_TRUE(state_->automatic);
    EXPECT_EQ(state_->resets, 0);
    EXPECT_EQ(updates->controller(), nullptr);
    updates->start();
    EXPECT_EQ(created_, 1);
}

}  // namespace
}  // namespace gw
