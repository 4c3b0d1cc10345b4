// An installed copy (`cmake --install` into a temporary prefix) started by a click, on a private
// session bus with a notification service of the test's own: what goes wrong at start reaches the
// user as a notification, not only as a line on standard error or in the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/PrivateSessionBus.h"

extern char** environ;

namespace gw {
namespace {

namespace fs = std::filesystem;
using test::NotificationPeer;
using test::PostedNotification;
using test::PrivateSessionBus;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "gw-installed-start-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

// Runs the test's event loop (the peer answers there) until ready or the time is up.
bool waitFor(const std::function<bool()>& ready, int milliseconds = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class InstalledStart : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
        prefix_ = root_ / "prefix";
        const std::string command = std::string("'") + GW_CMAKE_COMMAND + "' --install '" + GW_BINARY_DIR +
                                    "' --prefix '" + prefix_.string() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);

        ASSERT_FALSE(bus_.address.isEmpty()) << "dbus-daemon did not start";
        service_ = bus_.connect(QStringLiteral("notification-service"));
        ASSERT_TRUE(service_.isConnected());
        ASSERT_TRUE(peer_.start(service_));

        home_ = root_ / "home";
        for (const char* name : {"data", "config", "runtime", "cache"}) fs::create_directories(home_ / name);
        fs::permissions(home_ / "runtime", fs::perms::owner_all);
        opened_ = root_ / "opened.txt";
        writeFile(root_ / "fake-browser.sh",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened_.string() + "'; done\n",
                  fs::perms::owner_all);
        writeFile(home_ / "data/applications/fake-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + (root_ / "fake-browser.sh").string() +
                      " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                  fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(home_ / "data/Glintwatch");
        fs::permissions(home_ / "data/Glintwatch", fs::perms::owner_all);
        writeFile(home_ / "data/Glintwatch/settings.json",
                  nlohmann::json{{"targetBrowserBundleID", "fake-browser"}, {"onboardingCompleted", true}}.dump(),
                  fs::perms::owner_read | fs::perms::owner_write);

        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables["HOME"] = home_.string();
        variables["XDG_DATA_HOME"] = (home_ / "data").string();
        variables["XDG_DATA_DIRS"] = (home_ / "data").string();
        variables["XDG_CONFIG_HOME"] = (home_ / "config").string();
        variables["XDG_CONFIG_DIRS"] = (home_ / "config").string();
        variables["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
        variables["XDG_CACHE_HOME"] = (home_ / "cache").string();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        variables["DBUS_SESSION_BUS_ADDRESS"] = bus_.address.toStdString();
        for (const auto& [name, value] : variables) environment_.push_back(name + "=" + value);
    }

    void TearDown() override {
        if (application_ > 0) {
            kill(application_, SIGKILL);
            waitpid(application_, nullptr, 0);
        }
        QDBusConnection::disconnectFromBus(service_.name());
        // Folders the test made unreadable are removed with the rest.
        std::error_code ignored;
        fs::permissions(seed(), fs::perms::owner_all, ignored);
    }

    fs::path seed() const { return prefix_ / "share/glintwatch/threat-data-seed"; }

    pid_t click(const std::string& link) {
        const std::string program = (prefix_ / "bin/glintwatch").string();
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(link.c_str()), nullptr};
        std::vector<char*> envp;
        for (auto& variable : environment_) envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    std::vector<PostedNotification> titled(const QString& summary) const {
        std::vector<PostedNotification> found;
        for (const PostedNotification& posted : peer_.posted()) {
            if (posted.summary == summary) found.push_back(posted);
        }
        return found;
    }

    QTemporaryDir folder_;
    fs::path root_, prefix_, home_, opened_;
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
    ASSERT_TRUE(waitFor([&] { return !titled(QStringLiteral("Glintwatch has no threat data")).empty(); }))
        << "notifications seen: " << peer_.posted().size();
    const auto notices = titled(QStringLiteral("Glintwatch has no threat data"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().appName, QStringLiteral("Glintwatch"));
    EXPECT_TRUE(notices.front().body.contains(QStringLiteral("look-alikes")));
    // The link itself was still handed on.
    EXPECT_TRUE(waitFor([&] { return readFile(opened_) == "https://en.wikipedia.org/wiki/Cold\n"; }));
}

// The application beside the launcher cannot be started: the launcher says so on the bus too.
TEST_F(InstalledStart, AnApplicationThatCannotStartIsAnnouncedOnTheSessionBus) {
    fs::remove(prefix_ / "libexec/glintwatch/glintwatch-app");
    const pid_t launcher = click("https://en.wikipedia.org/wiki/Cold");
    ASSERT_GT(launcher, 0);
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ASSERT_TRUE(waitFor([&] { return !titled(QStringLiteral("Glintwatch can\u2019t start")).empty(); }));
    const PostedNotification notice = titled(QStringLiteral("Glintwatch can\u2019t start")).front();
    EXPECT_TRUE(notice.body.startsWith(QStringLiteral("Cannot start "))) << notice.body.toStdString();
    EXPECT_TRUE(notice.body.contains(QStringLiteral("glintwatch-app: No such file or directory."))) << notice.body.toStdString();
}

}  // namespace
}  // namespace gw
