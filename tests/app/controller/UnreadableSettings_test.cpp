// A settings file that is there but cannot be read (cut short, over its limit, a link, another
// user's) must not be taken for the user's choices: the defaults would delete the history and
// forget the browser. The history and the file stay exactly as they are, checking stays on with the
// browser last chosen, the user is told once per start, and the first save keeps the file aside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QUuid>
#include <fstream>
#include <sstream>

#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UnreadableSettings : public AppControllerFixture {
protected:
    void SetUp() override {
        AppControllerFixture::SetUp();
        writeDefaultSettings_ = false;
        customize_ = [this](AppEnvironment& environment) {
            environment.lastChosenBrowser = [this] { return lastBrowser_; };
            environment.rememberChosenBrowser = [this](const std::string& id) { lastBrowser_ = id; };
        };
    }

    // A history of one entry, dated now.
    void writeHistory() {
        const nlohmann::json entry = {
            {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()},
            {"date", static_cast<double>(QDateTime::currentSecsSinceEpoch())},
            {"url", "https://example.org/"},
            {"rd", "example.org"},
            {"outcome", "opened-quietly"},
            {"signalKinds", nlohmann::json::array()},
            {"signalTexts", nlohmann::json::array()},
        };
        std::ofstream(root_ / "activity.json") << nlohmann::json::array({entry}).dump();
        fs::permissions(root_ / "activity.json", fs::perms::owner_read | fs::perms::owner_write);
    }

    // Starts, lets every debounced write run, quits and ends the controller.
    void runOnce(const std::function<void(AppController&)>& during = {}) {
        AppController& controller = launchReady();
        spinFor(100);
        if (during) during(controller);
        spinFor(100);
        controller.prepareToQuit();
        controller_.reset();
        spin();
    }

    static void spinFor(int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    std::vector<std::string> alertMessages() const {
        std::vector<std::string> messages;
        for (const auto& alert : alerts_->alerts) messages.push_back(alert->content.message);
        return messages;
    }

    fs::path settingsFile() const { return root_ / "settings.json"; }
    std::vector<fs::path> keptAside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

    std::optional<std::string> lastBrowser_;
};

TEST_F(UnreadableSettings, ATruncatedFileKeepsTheHistoryByteForByteAndTheBrowser) {
    const nlohmann::json chosen = {{"targetBrowserBundleID", "org.example.Browser"},
                                   {"historyRetentionDays", 30},
                                   {"onboardingCompleted", true}};
    writeSettings(chosen);
    writeHistory();
    runOnce();
    ASSERT_EQ(lastBrowser_, "org.example.Browser");

    // The file is cut short (a full disk, a crash of another writer).
    const std::string whole = bytesOf(settingsFile());
    const std::string truncated = whole.substr(0, whole.size() / 2);
    std::ofstream(settingsFile(), std::ios::trunc) << truncated;
    const std::string history = bytesOf(root_ / "activity.json");
    ASSERT_FALSE(history.empty());

    runOnce([&](AppController& controller) {
        const Settings& effective = controller.settingsOverlay().effective();
        EXPECT_EQ(effective.targetBrowserBundleID, "org.example.Browser");
        EXPECT_FALSE(effective.paused);
        // A clicked link still reaches the chosen browser.
        controller.openURLs(event(quietLinks(1)));
        ASSERT_TRUE(spinUntil([&] { return !browser_.targets.empty(); }));
        EXPECT_EQ(browser_.targets.back(), "org.example.Browser");
    });
    EXPECT_EQ(bytesOf(root_ / "activity.json"), history);
    EXPECT_EQ(bytesOf(settingsFile()), truncated);
    EXPECT_TRUE(keptAside().empty());
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Glintwatch could not read its settings"});
    ASSERT_FALSE(alerts_->alerts.empty());
    EXPECT_NE(alerts_->alerts.front()->content.informativeText.find(settingsFile().string()), std::string::npos);

    // The first change of a setting keeps the unread file aside and saves new settings in its place.
    alerts_->alerts.clear();
    runOnce([&](AppController& controller) {
        controller.updateSettings([](Settings& settings) { settings.historyRetentionDays = 30; });
    });
    const auto aside = keptAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytesOf(aside.front()), truncated);
    const Settings saved = Settings::load(settingsFile(), false).settings;
    EXPECT_EQ(saved.targetBrowserBundleID, "org.example.Browser");
    EXPECT_EQ(saved.historyRetentionDays, 30);
    EXPECT_EQ(bytesOf(root_ / "activity.json"), history);

    // From the next start on the new file is read as usual: no alert, the history loads.
    alerts_->alerts.clear();
    runOnce([&](AppController& controller) { EXPECT_EQ(controller.activity().entries().size(), 1u); });
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(UnreadableSettings, EveryUnreadableFormLeavesFileAndHistoryAlone) {
    const nlohmann::json chosen = {{"targetBrowserBundleID", "org.example.Browser"},
                                   {"historyRetentionDays", 30},
                                   {"onboardingCompleted", true}};
    struct Case {
        const char* name;
        std::function<void()> make;  // puts the unreadable file in place
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"over its limit",
         [&] { std::ofstream(settingsFile()) << chosen.dump() << std::string(1048577, ' '); }},
        {"a symbolic link",
         [&] {
             std::ofstream(root_ / "elsewhere.json") << chosen.dump();
             fs::create_symlink(root_ / "elsewhere.json", settingsFile());
         }},
        {"a folder", [&] { fs::create_directory(settingsFile()); }},
        {"another user's file (a run with sudo)",
         [&] {
             writeSettings(chosen);
             ASSERT_EQ(::chown(settingsFile().c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        fs::remove_all(settingsFile());
        for (const auto& aside : keptAside()) fs::remove_all(aside);
        c.make();
        writeHistory();
        lastBrowser_ = "org.example.Browser";
        alerts_->alerts.clear();
        const std::string history = bytesOf(root_ / "activity.json");
        struct stat before {};
        ASSERT_EQ(::lstat(settingsFile().c_str(), &before), 0);

        runOnce([&](AppController& controller) {
            EXPECT_EQ(controller.settingsOverlay().effective().targetBrowserBundleID, "org.example.Browser");
            EXPECT_FALSE(controller.settingsOverlay().effective().paused);
        });
        EXPECT_EQ(bytesOf(root_ / "activity.json"), history);
        struct stat after {};
        ASSERT_EQ(::lstat(settingsFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(alertMessages(), std::vector<std::string>{"Glintwatch could not read its settings"});
    }
}

// A data folder that is a link to a folder elsewhere is neither read nor written, and the user is
// told so at start instead of finding later that nothing was ever saved.
TEST_F(UnreadableSettings, ADataFolderThatIsALinkIsRefusedVisibly) {
    const fs::path real = root_ / "real";
    const fs::path linked = root_ / "linked";
    fs::create_directory(real);
    std::ofstream(real / "settings.json")
        << nlohmann::json{{"historyRetentionDays", 30}, {"onboardingCompleted", true}, {"paused", true}}.dump();
    fs::create_directory_symlink(real, linked);
    lastBrowser_ = "org.example.Browser";
    auto remember = customize_;
    customize_ = [&, remember](AppEnvironment& environment) {
        remember(environment);
        environment.settingsFile = linked / "settings.json";
        environment.activityFile = linked / "activity.json";
        environment.trustFile = linked / "trusted-domains.json";
    };
    runOnce([&](AppController& controller) {
        // Nothing was taken from the linked folder: checking is on, the browser is the one last chosen.
        EXPECT_FALSE(controller.settingsOverlay().effective().paused);
        EXPECT_EQ(controller.settingsOverlay().effective().targetBrowserBundleID, "org.example.Browser");
        controller.openURLs(event(quietLinks(1)));
        ASSERT_TRUE(spinUntil([&] { return !browser_.targets.empty(); }));
    });
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Glintwatch can\u2019t use its data folder"});
    ASSERT_FALSE(alerts_->alerts.empty());
    EXPECT_NE(alerts_->alerts.front()->content.informativeText.find(linked.string()), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(real)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace gw::testing
