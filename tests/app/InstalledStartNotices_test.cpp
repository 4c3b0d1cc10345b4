// An installed copy (`cmake --install` into a temporary prefix) started by a click, on a private
// session bus with a notification service of the test's own: what goes wrong at start reaches the
// user as a notification, not only as a line on standard error or in the log. Started without a
// link on an X server without a tray, it shows its main window, except at login.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/BuildInstall.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ReadyChild.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using test::NotificationPeer;
using test::PostedNotification;
using test::PrivateSessionBus;
using test::readFile;
using test::waitUntil;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "gw-installed-start-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

class InstalledStart : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
        prefix_ = root_ / "prefix";
        ASSERT_EQ(test::installBuild(prefix_), 0);

        ASSERT_FALSE(bus_.address.isEmpty()) << "dbus-daemon did not start";
        service_ = bus_.connect(QStringLiteral("notification-service"));
        ASSERT_TRUE(service_.isConnected());
        ASSERT_TRUE(peer_.start(service_));

        home_.emplace(root_ / "home");
        opened_ = root_ / "opened.txt";
        home_->installFakeBrowser(opened_);
        home_->writeSettings(
            nlohmann::json{{"targetBrowserBundleID", "fake-browser"}, {"onboardingCompleted", true}}.dump());
        auto variables = home_->variables();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        variables["DBUS_SESSION_BUS_ADDRESS"] = bus_.address.toStdString();
        environment_ = test::environmentWith(variables);
    }

    void TearDown() override {
        if (application_ > 0) test::endProgram(application_, SIGKILL);
        QDBusConnection::disconnectFromBus(service_.name());
        // Folders the test made unreadable are removed with the rest.
        std::error_code ignored;
        fs::permissions(seed(), fs::perms::owner_all, ignored);
    }

    fs::path seed() const { return prefix_ / "share/glintwatch/threat-data-seed"; }

    pid_t click(const std::string& link) {
        return test::spawnProgram((prefix_ / "bin/glintwatch").string(), {link}, environment_);
    }

    std::vector<PostedNotification> titled(const QString& summary) const {
        std::vector<PostedNotification> found;
        for (const PostedNotification& posted : peer_.posted()) {
            if (posted.summary == summary) found.push_back(posted);
        }
        return found;
    }

    QTemporaryDir folder_;
    fs::path root_, prefix_, opened_;
    std::optional<test::PrivateHome> home_;
    PrivateSessionBus bus_;
    QDBusConnection service_{QString()};
    NotificationPeer peer_;
    std::vector<std::string> environment_;
    pid_t application_ = -1;
};

// The seed among the installed resources cannot be read (an install under a root umask made its
// folder 0700): links are still handed on, and the user is told so by a notification.
TEST_F(InstalledStart, AnUnreadableSeedIsAnnouncedOnTheSessionBus) {
    if (geteuid() == 0) {
        // Root reads any folder: the seed is replaced by one of another user that holds nothing.
        fs::rename(seed(), prefix_ / "share/glintwatch/seed-moved");
        fs::create_directory(seed());
        ASSERT_EQ(::chown(seed().c_str(), 65534, 65534), 0);
    }
    fs::permissions(seed(), fs::perms::owner_all);

    application_ = click("https://en.wikipedia.org/wiki/Cold");
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(waitUntil([&] { return !titled(QStringLiteral("Glintwatch has no threat data")).empty(); }))
        << "notifications seen: " << peer_.posted().size();
    const auto notices = titled(QStringLiteral("Glintwatch has no threat data"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().appName, QStringLiteral("Glintwatch"));
    EXPECT_TRUE(notices.front().body.contains(QStringLiteral("look-alikes")));
    // The link itself was still handed on.
    EXPECT_TRUE(waitUntil([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\n"; }));
}

// The application beside the launcher cannot be started: the launcher says so on the bus too.
TEST_F(InstalledStart, AnApplicationThatCannotStartIsAnnouncedOnTheSessionBus) {
    fs::remove(prefix_ / "libexec/glintwatch/glintwatch-app");
    const pid_t launcher = click("https://en.wikipedia.org/wiki/Cold");
    ASSERT_GT(launcher, 0);
    EXPECT_EQ(test::waitForExit(launcher), 1);
    ASSERT_TRUE(waitUntil([&] { return !titled(QStringLiteral("Glintwatch can\u2019t start")).empty(); }));
    const PostedNotification notice = titled(QStringLiteral("Glintwatch can\u2019t start")).front();
    EXPECT_TRUE(notice.body.startsWith(QStringLiteral("Cannot start "))) << notice.body.toStdString();
    EXPECT_TRUE(notice.body.contains(QStringLiteral("glintwatch-app: No such file or directory."))) << notice.body.toStdString();
}

// The top-level windows the X server shows (mapped and viewable) whose title matches `title` (an
// extended regular expression), as xdotool finds them from outside the application.
int shownWindows(const std::string& display, const std::string& title) {
    std::string output;
    test::runCommand("DISPLAY=" + test::shellQuoted(display) + " xdotool search --onlyvisible --name " +
                         test::shellQuoted(title) + " 2>/dev/null",
                     output);
    int count = 0;
    for (const char c : output) count += c == '\n' ? 1 : 0;
    return count;
}

// An X server without a window manager or a tray, and no tray on the session bus: the start at
// login (the autostart entry's) shows nothing, and still takes clicks; a start without a link
// shows the main window, the way in where no tray icon is.
TEST_F(InstalledStart, AStartWithoutALinkShowsTheMainWindowWhereNoTrayIs) {
    const auto xvfb = test::systemProgram("Xvfb");
    const auto xdotool = test::systemProgram("xdotool");
    if (!xvfb || !xdotool) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/bootstrap installs them)";
    test::ReadyChild server;
    const auto number = server.startXServer(*xvfb);
    ASSERT_TRUE(number) << "Xvfb did not start";
    const std::string display = ":" + *number;
    auto variables = home_->variables();
    variables["QT_QPA_PLATFORM"] = "xcb";
    variables["DISPLAY"] = display;
    variables["DBUS_SESSION_BUS_ADDRESS"] = bus_.address.toStdString();
    environment_ = test::environmentWith(variables);
    const std::string launcher = (prefix_ / "bin/glintwatch").string();

    // At login: a click handled afterwards shows that the copy runs and has finished starting.
    application_ = test::spawnProgram(launcher, {"--at-login"}, environment_);
    ASSERT_GT(application_, 0);
    // It has the single instance once its socket is there (bound right after the lock is taken).
    ASSERT_TRUE(waitUntil([&] { return fs::exists(home_->runtime() / "app.glintwatch.Glintwatch.sock"); },
                          std::chrono::seconds(60)));
    ASSERT_EQ(test::runProgram(launcher, {"https://en.wikipedia.org/wiki/Cold"}, environment_), 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\n"; },
                          std::chrono::seconds(60)));
    EXPECT_EQ(shownWindows(display, "."), 0) << "a start at login shows no window";
    ASSERT_EQ(test::endProgram(application_, SIGTERM, std::chrono::seconds(60)), 0);
    application_ = -1;

    // Without a link: the main window.
    application_ = test::spawnProgram(launcher, {}, environment_);
    ASSERT_GT(application_, 0);
    EXPECT_TRUE(waitUntil([&] { return shownWindows(display, "^Glintwatch$") == 1; }, std::chrono::seconds(60)))
        << "no main window on screen";
}

}  // namespace
}  // namespace gw
