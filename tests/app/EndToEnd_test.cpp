// The launcher and the application together, with a fake browser: a running Glintwatch receives
// the links of a second start, opens the quiet one in the browser, holds the other, and writes
// both outcomes (redacted) to its history when the session ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using gw::test::endProgram;
using gw::test::readFile;
using gw::test::waitUntil;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        home_.emplace(fs::path(folder_.path().toStdString()));
        opened_ = home_->root() / "opened.txt";
        home_->installFakeBrowser(opened_);
        support_ = home_->support();
        home_->writeSettings(nlohmann::json{{"targetBrowserBundleID", "fake-browser"},
                                            {"historyRetentionDays", 30},
                                            {"onboardingCompleted", true}}
                                 .dump());
        gw::test::writeFile(home_->config() / "Glintwatch/Glintwatch.conf", "[General]\nglintwatch.log.detailed=true\n",
                            fs::perms::owner_read | fs::perms::owner_write);
        auto variables = home_->variables();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        environment_ = gw::test::environmentWith(variables);
    }

    void TearDown() override {
        if (application_ > 0) endProgram(application_, SIGKILL);
    }

    pid_t spawn(const std::vector<std::string>& arguments) {
        return gw::test::spawnProgram(launcher(), arguments, environment_);
    }
    // A second start: the exit status of the launcher that hands the links on.
    std::optional<int> click(const std::vector<std::string>& arguments) {
        return gw::test::runProgram(launcher(), arguments, environment_);
    }
    static std::string launcher() { return std::string(GW_BIN_DIR) + "/glintwatch"; }

    std::string log() { return readFile(home_->log()); }

    QTemporaryDir folder_;
    std::optional<gw::test::PrivateHome> home_;
    fs::path support_;
    fs::path opened_;
    std::vector<std::string> environment_;
    pid_t application_ = -1;
};

TEST_F(EndToEnd, OnlyTheQuietLinkReachesTheBrowserAndBothOutcomesAreRecorded) {
    application_ = spawn({});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitUntil([&] { return log().find("launch: ") != std::string::npos; }));

    EXPECT_EQ(click({"https://en.wikipedia.org/wiki/Link", "https://paypal.com.secure-login.example/"}), 0);

    ASSERT_TRUE(waitUntil([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Link\n"; }));
    ASSERT_TRUE(waitUntil([&] { return log().find("engine: held, 1 signal(s) [lookalikeBrand]") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(opened_), "https://en.wikipedia.org/wiki/Link\n") << "the held link is never opened";
    const std::string lines = log();
    EXPECT_EQ(lines.find("wikipedia"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("secure-login"), std::string::npos) << lines;

    // The session ends: the application quits cleanly and writes its history.
    ASSERT_EQ(endProgram(std::exchange(application_, -1), SIGTERM), 0);

    const nlohmann::json history = nlohmann::json::parse(readFile(support_ / "activity.json"));
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[0]["outcome"], "held-went-back");
    EXPECT_EQ(history[0]["url"], "https://secure-login.example/");
    EXPECT_EQ(history[1]["outcome"], "opened-quietly");
    EXPECT_EQ(history[1]["url"], "https://wikipedia.org/");
    struct stat info {};
    ASSERT_EQ(stat((support_ / "activity.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(EndToEnd, AClickWithNoInstanceRunningOpensTheLinkAndTheApplicationStaysUp) {
    // The launcher becomes the application, which checks the link it was started with.
    application_ = spawn({"https://en.wikipedia.org/wiki/Cold"});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\n"; }));
    // Launching then finishes as at any start: a later click reaches the same instance.
    ASSERT_TRUE(waitUntil([&] { return log().find("launch: ") != std::string::npos; }));
    EXPECT_EQ(click({"https://en.wikipedia.org/wiki/Warm"}), 0);
    ASSERT_TRUE(waitUntil([&] {
        return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\nhttps://en.wikipedia.org/wiki/Warm\n";
    }));
    EXPECT_EQ(endProgram(std::exchange(application_, -1), SIGTERM), 0);
    const nlohmann::json history = nlohmann::json::parse(readFile(support_ / "activity.json"));
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[0]["outcome"], "opened-quietly");
    EXPECT_EQ(history[1]["outcome"], "opened-quietly");
    EXPECT_EQ(log().find("wikipedia"), std::string::npos);
}

// The running application leaves libcrypto unloaded while it starts and handles clicks: the
// threat data's signature and digests and the history's snapshot digest are the helper's work.
TEST_F(EndToEnd, TheApplicationRunsAndHandlesClicksWithoutLoadingLibcrypto) {
    const auto mapsLibcrypto = [](pid_t pid) {
        return readFile("/proc/" + std::to_string(pid) + "/maps").find("libcrypto") != std::string::npos;
    };
    // An installed bundle (the seed's copy) beside the seed: both are verified as the data loads.
    const fs::path seed = fs::path(GW_SHARE_DIR) / "threat-data-seed";
    ASSERT_TRUE(fs::is_directory(seed));
    fs::create_directories(support_);
    fs::copy(seed, support_ / "threat-data");

    // A first run makes the history: its snapshot, then a journal of later clicks, left as a kill
    // leaves them.
    application_ = spawn({"https://en.wikipedia.org/wiki/One"});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitUntil([&] { return log().find("launch: ") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(support_ / "activity.json"); }));
    for (const char* link : {"https://en.wikipedia.org/wiki/Two", "https://en.wikipedia.org/wiki/Three"}) {
        ASSERT_EQ(click({link}), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return readFile(opened_).find("Three") != std::string::npos; }));
    // Every click recorded: the snapshot's entries and the journal's lines after its header.
    const auto recorded = [&] {
        const std::string journal = readFile(support_ / "activity.journal");
        const auto snapshot = nlohmann::json::parse(readFile(support_ / "activity.json"), nullptr, false);
        if (journal.empty() || !snapshot.is_array()) return std::size_t{0};
        return snapshot.size() + static_cast<std::size_t>(std::count(journal.begin(), journal.end(), '\n')) - 1;
    };
    ASSERT_TRUE(waitUntil([&] { return recorded() == 3; }))
        << readFile(support_ / "activity.json") << "\n" << readFile(support_ / "activity.journal") << log();
    EXPECT_FALSE(mapsLibcrypto(application_));
    endProgram(std::exchange(application_, -1), SIGKILL);
    ASSERT_TRUE(fs::exists(support_ / "activity.json"));

    // The second run reads both, settles, and handles a click.
    application_ = spawn({"https://en.wikipedia.org/wiki/Four"});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(opened_).find("Four") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return log().rfind("launch: ") > log().find("launch: "); }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(click({"https://paypal.com.secure-login.example/"}), 0);
    ASSERT_TRUE(waitUntil([&] { return log().find("engine: held, 1 signal(s) [lookalikeBrand]") != std::string::npos; }));
    ASSERT_EQ(click({"https://en.wikipedia.org/wiki/Five"}), 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(opened_).find("Five") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(mapsLibcrypto(application_)) << readFile("/proc/" + std::to_string(application_) + "/maps");

    // Nothing was lost: the journal's clicks are in the history the session ends with.
    EXPECT_EQ(endProgram(std::exchange(application_, -1), SIGTERM), 0);
    const nlohmann::json history = nlohmann::json::parse(readFile(support_ / "activity.json"));
    EXPECT_EQ(history.size(), 6u) << history.dump();
}

// Idle in the tray, the application has loaded neither libjpeg, libcurl nor Qt's image plugins:
// its tray glyph is read from the PNG the build rendered, its window icon waits for a first
// window, a JPEG is decoded only for a Flight Check report's screenshot, and the network is used
// only by an online check or a download.
TEST_F(EndToEnd, AnIdleApplicationLoadsNeitherLibjpegLibcurlNorImagePlugins) {
    application_ = spawn({"https://en.wikipedia.org/wiki/Idle"});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(opened_).find("Idle") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return log().find("launch: ") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string maps = readFile("/proc/" + std::to_string(application_) + "/maps");
    EXPECT_EQ(maps.find("libjpeg"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libcurl"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("/iconengines/"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("/imageformats/"), std::string::npos) << maps;
    EXPECT_EQ(endProgram(std::exchange(application_, -1), SIGTERM), 0);
}

TEST_F(EndToEnd, ProbeRunsWithoutTheInterface) {
    const std::string program = std::string(GW_BIN_DIR) + "/glintwatch";
    const std::string command = "env -i XDG_RUNTIME_DIR=" + gw::test::shellQuoted(home_->runtime().string()) +
                                " XDG_DATA_HOME=" + gw::test::shellQuoted(home_->data().string()) + " " +
                                gw::test::shellQuoted(program) + " --probe";
    std::string output;
    EXPECT_EQ(gw::test::runCommand(command, output), 0);
    EXPECT_EQ(output.rfind("Glintwatch ", 0), 0u) << output;
    EXPECT_FALSE(fs::exists(home_->log())) << "nothing is logged";
    EXPECT_FALSE(fs::exists(home_->runtime() / "app.glintwatch.Glintwatch.sock"));
}

}  // namespace
