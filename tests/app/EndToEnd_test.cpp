// The launcher and the application together, with a fake browser: a running Glintwatch receives
// the links of a second start, opens the quiet one in the browser, holds the other, and writes
// both outcomes (redacted) to its history when the session ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
        for (const char* name : {"data", "config", "runtime", "cache"}) fs::create_directories(root_ / name);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        opened_ = root_ / "opened.txt";
        writeFile(root_ / "fake-browser.sh",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened_.string() + "'; done\n",
                  fs::perms::owner_all);
        writeFile(root_ / "data/applications/fake-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + (root_ / "fake-browser.sh").string() +
                      " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                  fs::perms::owner_read | fs::perms::owner_write);
        support_ = root_ / "data/Glintwatch";
        fs::create_directories(support_);
        fs::permissions(support_, fs::perms::owner_all);
        writeFile(support_ / "settings.json",
                  nlohmann::json{{"targetBrowserBundleID", "fake-browser"},
                                 {"historyRetentionDays", 30},
                                 {"onboardingCompleted", true}}
                      .dump(),
                  fs::perms::owner_read | fs::perms::owner_write);
        writeFile(root_ / "config/Glintwatch/Glintwatch.conf", "[General]\nglintwatch.log.detailed=true\n",
                  fs::perms::owner_read | fs::perms::owner_write);

        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables["XDG_DATA_HOME"] = (root_ / "data").string();
        variables["XDG_DATA_DIRS"] = (root_ / "data").string();
        variables["XDG_CONFIG_HOME"] = (root_ / "config").string();
        variables["XDG_CONFIG_DIRS"] = (root_ / "config").string();
        variables["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
        variables["XDG_CACHE_HOME"] = (root_ / "cache").string();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        for (const auto& [name, value] : variables) environment_.push_back(name + "=" + value);
    }

    void TearDown() override {
        if (application_ > 0) {
            kill(application_, SIGKILL);
            waitpid(application_, nullptr, 0);
        }
    }

    pid_t spawn(const std::vector<std::string>& arguments) {
        const std::string program = std::string(GW_BIN_DIR) + "/glintwatch";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment_) envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    std::string log() { return readFile(support_ / "Glintwatch.log"); }

    QTemporaryDir folder_;
    fs::path root_;
    fs::path support_;
    fs::path opened_;
    std::vector<std::string> environment_;
    pid_t application_ = -1;
};

TEST_F(EndToEnd, OnlyTheQuietLinkReachesTheBrowserAndBothOutcomesAreRecorded) {
    application_ = spawn({});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitFor([&] { return log().find("launch: ") != std::string::npos; }));

    const pid_t second = spawn({"https://en.wikipedia.org/wiki/Link", "https://paypal.com.secure-login.example/"});
    ASSERT_GT(second, 0);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_TRUE(waitFor([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Link\n"; }));
    ASSERT_TRUE(waitFor([&] { return log().find("engine: held, 1 signal(s) [lookalikeBrand]") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(opened_), "https://en.wikipedia.org/wiki/Link\n") << "the held link is never opened";
    const std::string lines = log();
    EXPECT_EQ(lines.find("wikipedia"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("secure-login"), std::string::npos) << lines;

    // The session ends: the application quits cleanly and writes its history.
    ASSERT_EQ(kill(application_, SIGTERM), 0);
    ASSERT_EQ(waitpid(application_, &status, 0), application_);
    application_ = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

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
    ASSERT_TRUE(waitFor([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\n"; }));
    // Launching then finishes as at any start: a later click reaches the same instance.
    ASSERT_TRUE(waitFor([&] { return log().find("launch: ") != std::string::npos; }));
    const pid_t second = spawn({"https://en.wikipedia.org/wiki/Warm"});
    ASSERT_GT(second, 0);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(waitFor([&] {
        return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\nhttps://en.wikipedia.org/wiki/Warm\n";
    }));
    ASSERT_EQ(kill(application_, SIGTERM), 0);
    ASSERT_EQ(waitpid(application_, &status, 0), application_);
    application_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const nlohmann::json history = nlohmann::json::parse(readFile(support_ / "activity.json"));
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[0]["outcome"], "opened-quietly");
    EXPECT_EQ(history[1]["outcome"], "opened-quietly");
    EXPECT_EQ(log().find("wikipedia"), std::string::npos);
}

TEST_F(EndToEnd, ProbeRunsWithoutTheInterface) {
    const std::string program = std::string(GW_BIN_DIR) + "/glintwatch";
    const std::string command = "env -i XDG_RUNTIME_DIR='" + (root_ / "runtime").string() + "' XDG_DATA_HOME='" +
                                (root_ / "data").string() + "' '" + program + "' --probe";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(output.rfind("Glintwatch ", 0), 0u) << output;
    EXPECT_FALSE(fs::exists(support_ / "Glintwatch.log")) << "nothing is logged";
    EXPECT_FALSE(fs::exists(root_ / "runtime" / "app.glintwatch.Glintwatch.sock"));
}

}  // namespace
