// The uninstaller's hand-back of the browser role against the user's association list as GIO reads
// it, in a home of the test's own: a list GLib cannot read stops the hand-back with one alert that
// says which file, which line and what to do, and offers no retry; once the user has put a list of
// their own in its place (here a link into a dotfiles folder), the next uninstall hands the role
// back through the link and the link stays.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <grp.h>

#include "platform/AssociationFile.h"
#include "platform/BrowserEntries.h"
#include "platform/Interception.h"
#include "stores/Log.h"
#include "tests/platform/DesktopSandbox.h"
#include "ui/setup/Uninstaller.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktoptest::readFile;
using desktoptest::writeFile;

const std::string own = "app.glintwatch.Glintwatch.desktop";

// Processes events until `done`; false after 20 seconds.
bool processUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

bool has(const QString& text, const std::string& part) {
    return text.contains(QString::fromStdString(part));
}

TEST(UninstallerTest, AHandBackThatCannotBeDoneSaysWhyAndDoesNotLoop) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path home = root / "home";
    const fs::path mimeapps = home / ".config/mimeapps.list";
    const fs::path dotfile = root / "dotfiles/mimeapps.list";
    const std::string browser = "[Desktop Entry]\nType=Application\nExec=/bin/true %u\n"
                                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    // Glintwatch holds the role through the system's list; the user's own list cannot be read.
    writeFile(root / "sys/applications/otherbrowser.desktop", browser + "Name=Other Browser\n");
    writeFile(root / "sys/applications" / own, browser + "Name=Glintwatch\n");
    writeFile(root / "sys/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/http=" + own + ";otherbrowser.desktop;\nx-scheme-handler/https=" + own +
                  ";otherbrowser.desktop;\n");
    writeFile(root / "sysconfig/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=" + own + "\nx-scheme-handler/https=" + own + "\n");
    const std::string unreadable = "# mine\n[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n"
                                   "a line without an equals sign\n";
    writeFile(mimeapps, unreadable);
    const std::string others = "# mine\n[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n";
    writeFile(dotfile, others);
    fs::permissions(dotfile, fs::perms(0640));
    writeFile(home / ".local/share/Glintwatch/settings.json", "{}");
    writeFile(root / "build/CMakeCache.txt", "");  // a copy in a build tree: the program stays
    writeFile(root / "build/bin/glintwatch", "", fs::perms(0755));
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);

    desktoptest::inChildProcess(
        [&] {
            setenv("HOME", home.c_str(), 1);
            for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP",
                                     "DBUS_SESSION_BUS_ADDRESS"}) {
                unsetenv(name);
            }
            setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
            setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        },
        [&] {
            Log::resetForTesting(home / ".local/share/Glintwatch/Glintwatch.log");
            ASSERT_TRUE(Interception::isDefaultBrowser());
            std::vector<std::string> calls;
            RemovalHooks hooks;
            hooks.handBackDefaultBrowser = [&](std::function<void(bool)> done) {
                calls.push_back("handBack");
                Interception::restoreDefaultBrowser("otherbrowser", 3s, 40, 150ms, std::nullopt, std::move(done));
            };
            hooks.openBrowserSettings = [&] {
                calls.push_back("openSettings");
                return false;
            };
            hooks.beginRemovalAttempt = [&] {
                calls.push_back("begin");
                return true;
            };
            hooks.cancelRemovalAttempt = [&] { calls.push_back("cancel"); };
            hooks.prepareForRemoval = [](std::function<void()> done) { done(); };
            bool quit = false;
            const auto environment = [&] {
                Uninstaller::Environment env = Uninstaller::Environment::live();
                env.hooks = &hooks;
                env.launcher = root / "build/bin/glintwatch";
                env.quit = [&quit] { quit = true; };
                env.stopLog = [] { Log::stop(); };
                env.releaseSingleInstance = nullptr;
                return env;
            };

            // 1. Uninstall, then whatever the alert's default is: one alert says why, and the
            // removal stops with nothing removed.
            ScriptedAlertPresenter alerts;
            alerts.script({0});
            Uninstaller::Environment first = environment();
            first.alerts = &alerts;
            Uninstaller::run(std::move(first));
            ASSERT_TRUE(processUntil([&] { return !Uninstaller::isRunning(); }));
            ASSERT_EQ(alerts.presented().size(), 2u) << "the confirmation and one alert, never another round";
            const Alert& blocked = alerts.presented()[1].alert;
            EXPECT_EQ(blocked.message, "Glintwatch could not restore your default browser");
            for (const std::string& part : {mimeapps.string(), std::string("line 4"),
                                            std::string("\u201ca line without an equals sign\u201d"),
                                            std::string("your desktop ignores all of that file"),
                                            std::string("Correct or delete that line in a text editor"),
                                            std::string("then choose Uninstall Glintwatch\u2026 again")}) {
                EXPECT_TRUE(has(blocked.informativeText, part)) << part << " in " << blocked.informativeText.toStdString();
            }
            EXPECT_EQ(blocked.buttons, (QStringList{"Cancel", "Continue Anyway"})) << "no retry that meets the same file";
            EXPECT_EQ(blocked.returnButton, 0);
            EXPECT_EQ(blocked.escapeButton, 0);
            EXPECT_EQ(calls, (std::vector<std::string>{"begin", "handBack", "cancel"}));
            EXPECT_TRUE(fs::exists(home / ".local/share/Glintwatch/settings.json"));
            EXPECT_EQ(readFile(mimeapps), unreadable) << "the user's list is not Glintwatch's to repair";
            bool logged = false;
            for (const std::string& line : Log::tail(50)) {
                logged = logged || (line.find("handback failed") != std::string::npos &&
                                    line.find("mimeapps.list has lines GLib cannot read") != std::string::npos &&
                                    line.find("(line 4)") != std::string::npos);
            }
            EXPECT_TRUE(logged) << "the log says which file refused, and why";

            // 2. The user keeps the list in a dotfiles folder, linked: the hand-back goes through.
            fs::remove(mimeapps);
            fs::create_symlink(dotfile, mimeapps);
            calls.clear();
            ScriptedAlertPresenter again;
            again.script({0});
            Uninstaller::Environment second = environment();
            second.alerts = &again;
            Uninstaller::run(std::move(second));
            ASSERT_TRUE(processUntil([&] { return quit; }));
            ASSERT_EQ(again.presented().size(), 2u) << again.presented().back().alert.informativeText.toStdString();
            EXPECT_EQ(again.presented()[1].alert.message, "Glintwatch is uninstalled");
            for (const char* scheme : {"http", "https"}) {
                const auto handler = BrowserEntries::handlerFor(scheme);
                EXPECT_EQ(BrowserEntries::desktopID(handler.get()).value_or(""), "otherbrowser.desktop") << scheme;
            }
            Uninstaller::resetForTesting();
        });

    struct stat info {};
    ASSERT_EQ(::lstat(mimeapps.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(mimeapps), dotfile);
    const std::string after = readFile(dotfile);
    EXPECT_EQ(after.rfind(others, 0), 0u) << "its other lines as they were: " << after;
    EXPECT_NE(after.find("x-scheme-handler/http=otherbrowser.desktop"), std::string::npos) << after;
    EXPECT_NE(after.find("x-scheme-handler/https=otherbrowser.desktop"), std::string::npos) << after;
    EXPECT_EQ(after.find("glintwatch"), std::string::npos) << after;
    ASSERT_EQ(::stat(dotfile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file keeps its mode";
}

// The closing alert names what remains and where, and nothing else. The program runs from a build
// tree; its desktop entry in the user's applications folder goes with the uninstall. Glintwatch
// holds the role: made the default by the user's click in a sound list, or, where the user's list
// cannot be read or has a line GLib refuses, through the system's list, so the hand-back is blocked
// and the user continues anyway. Once the entry is gone no web link leads to Glintwatch, so no
// browser role is said to remain; a list is named only on the lines that still name Glintwatch, or
// as not checked where it could not be read (it may name Glintwatch still), and a sound list ends
// byte for byte as it was before Glintwatch made itself the default.
TEST(UninstallerTest, TheClosingAlertNamesOnlyWhatRemains) {
    const std::string sound = "# mine\n[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n"
                              "x-scheme-handler/http=otherbrowser.desktop\nx-scheme-handler/https=otherbrowser.desktop\n";
    enum class Shape { sound, unreadable, refusedLine, refusedLineNamingUs };
    const struct {
        const char* name;
        Shape shape;
        std::string list;
        std::vector<std::string> remains;  // the closing alert's lines ("{list}": the list); none: all is done
    } cases[] = {
        {"a sound list the user made Glintwatch the default in", Shape::sound, sound, {}},
        {"an unreadable list", Shape::unreadable, sound,
         {"\u2022 its desktop entry or web-link associations",
          "   {list} (could not be checked: " + std::string(std::strerror(EACCES)) + ")"}},
        {"a line GLib refuses, naming nothing of Glintwatch", Shape::refusedLine,
         "# mine\n[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n[Default Applications\n", {}},
        {"a line GLib refuses, with two lines naming Glintwatch", Shape::refusedLineNamingUs,
         "# mine\n[Default Applications]\nx-scheme-handler/http=" + own + "\n[Default Applications\n"
         "x-scheme-handler/https=otherbrowser.desktop;" + own + ";\n",
         {"\u2022 its desktop entry or web-link associations", "   {list}, lines 3 and 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const fs::path root = folder.path().toStdString();
        const fs::path home = root / "home";
        const fs::path mimeapps = home / ".config/mimeapps.list";
        const fs::path applications = home / ".local/share/applications";
        const fs::path launcher = root / "build/bin/glintwatch";
        const std::string browser = "[Desktop Entry]\nType=Application\n"
                                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        writeFile(root / "sys/applications/otherbrowser.desktop", browser + "Name=Other Browser\nExec=/bin/true %u\n");
        writeFile(root / "sys/applications/mimeinfo.cache",
                  "[MIME Cache]\nx-scheme-handler/http=otherbrowser.desktop;\n"
                  "x-scheme-handler/https=otherbrowser.desktop;\n");
        writeFile(applications / own, browser + "Name=Glintwatch\nExec=" + launcher.string() + " %U\n");
        writeFile(applications / "mimeinfo.cache",
                  "[MIME Cache]\nx-scheme-handler/http=" + own + ";\nx-scheme-handler/https=" + own + ";\n");
        if (c.shape != Shape::sound) {
            writeFile(root / "sysconfig/mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=" + own + "\nx-scheme-handler/https=" + own + "\n");
        }
        writeFile(mimeapps, c.list);
        writeFile(home / ".local/share/Glintwatch/settings.json", "{}");
        writeFile(root / "build/CMakeCache.txt", "");
        writeFile(launcher, "", fs::perms(0755));
        fs::create_directories(root / "runtime");
        fs::create_directories(root / "sysconfig");
        // Root reads every file: the home is another user's, whose own list it cannot read.
        const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
        if (user != ::geteuid()) {
            ASSERT_EQ(::chown(root.c_str(), user, user), 0);
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
            }
        }
        fs::permissions(root / "runtime", fs::perms::owner_all);
        if (c.shape == Shape::unreadable) fs::permissions(mimeapps, fs::perms::none);

        desktoptest::inChildProcess(
            [&] {
                if (user != ::geteuid()) {
                    ASSERT_EQ(::setgroups(0, nullptr), 0);
                    ASSERT_EQ(::setresgid(user, user, user), 0);
                    ASSERT_EQ(::setresuid(user, user, user), 0);
                }
                setenv("HOME", home.c_str(), 1);
                for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP",
                                         "DBUS_SESSION_BUS_ADDRESS"}) {
                    unsetenv(name);
                }
                setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
                setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
                setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
            },
            [&] {
                Log::resetForTesting(home / ".local/share/Glintwatch/Glintwatch.log");
                if (c.shape == Shape::sound) {
                    ASSERT_TRUE(Interception::makeDefaultBrowser()) << "the user's click in the guide";
                }
                ASSERT_TRUE(Interception::isDefaultBrowser());
                RemovalHooks hooks;
                hooks.handBackDefaultBrowser = [](std::function<void(bool)> done) {
                    Interception::restoreDefaultBrowser("otherbrowser", 3s, 40, 150ms, std::nullopt, std::move(done));
                };
                hooks.beginRemovalAttempt = [] { return true; };
                hooks.cancelRemovalAttempt = [] {};
                hooks.prepareForRemoval = [](std::function<void()> done) { done(); };
                bool quit = false;
                ScriptedAlertPresenter alerts;
                // Uninstall; where the hand-back is blocked, Continue Anyway; then the closing alert.
                alerts.script(c.shape == Shape::sound ? std::vector<int>{0, 0} : std::vector<int>{0, 1, 0});
                Uninstaller::Environment env = Uninstaller::Environment::live();
                env.hooks = &hooks;
                env.alerts = &alerts;
                env.launcher = launcher;
                env.quit = [&quit] { quit = true; };
                env.stopLog = [] { Log::stop(); };
                env.releaseSingleInstance = nullptr;
                Uninstaller::run(std::move(env));
                ASSERT_TRUE(processUntil([&] { return quit; }));
                ASSERT_EQ(alerts.presented().size(), c.shape == Shape::sound ? 2u : 3u);
                if (c.shape != Shape::sound) {
                    EXPECT_EQ(alerts.presented()[1].alert.buttons, (QStringList{"Cancel", "Continue Anyway"}));
                }
                const Alert& closing = alerts.presented().back().alert;
                const std::string text = closing.informativeText.toStdString();
                if (c.remains.empty()) {
                    EXPECT_EQ(closing.message.toStdString(), "Glintwatch is uninstalled") << text;
                } else {
                    EXPECT_EQ(closing.message.toStdString(), "Some Glintwatch data could not be removed");
                    for (std::string part : c.remains) {
                        if (const std::size_t at = part.find("{list}"); at != std::string::npos)
                            part.replace(at, 6, mimeapps.string());
                        EXPECT_TRUE(has(closing.informativeText, part)) << part << " in " << text;
                    }
                    EXPECT_FALSE(has(closing.informativeText, "default-browser role")) << text;
                    EXPECT_FALSE(has(closing.informativeText, ".config and .local")) << text;
                }
                for (const char* scheme : {"http", "https"}) {
                    const auto handler = BrowserEntries::handlerFor(scheme);
                    EXPECT_EQ(BrowserEntries::desktopID(handler.get()).value_or(""), "otherbrowser.desktop") << scheme;
                }
                Uninstaller::resetForTesting();
            });
        if (c.shape == Shape::unreadable) fs::permissions(mimeapps, fs::perms(0600));
        EXPECT_EQ(readFile(mimeapps), c.list) << "the user's list as it was found";
        EXPECT_FALSE(fs::exists(applications / own));
    }
}

}  // namespace
}  // namespace gw
