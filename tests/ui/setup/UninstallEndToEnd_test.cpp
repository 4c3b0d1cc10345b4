// The whole uninstall in a temporary home: Glintwatch installed into ~/.local by `cmake --install`,
// made the default browser, with a fake browser chosen as the target, an autostart entry, its
// data and configuration folders (one holding a link to a folder outside). Afterwards the fake
// browser holds both web roles, and the install, the desktop entry, the autostart entry and both
// folders are gone, while the link's target survives and the shared folders stay.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/controller/AppEnvironment.h"
#include "platform/AppPaths.h"
#include "platform/InstanceLock.h"
#include "platform/Interception.h"
#include "stores/Log.h"
#include "stores/LoginItem.h"
#include "stores/StorageClosure.h"
#include "tests/platform/DesktopSandbox.h"
#include "tests/support/BuildInstall.h"
#include "ui/setup/Uninstaller.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string appID = "app.glintwatch.Glintwatch";

using desktoptest::readFile;
using desktoptest::writeFile;

class UninstallEndToEnd : public desktoptest::TemporaryHomeTest {
protected:
    void SetUp() override {
        TemporaryHomeTest::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        beforeInstall();
        ASSERT_EQ(test::installBuild(home_ / ".local"), 0);
    }

    // What the home holds before Glintwatch is installed into it.
    virtual void beforeInstall() {}

    // Runs body in a child process whose environment is the temporary home (GIO reads it once).
    void inHome(const std::function<void()>& body) {
        desktoptest::inChildProcess(
            [this] {
                setenv("HOME", home_.c_str(), 1);
                unsetenv("XDG_DATA_HOME");
                unsetenv("XDG_CONFIG_HOME");
                unsetenv("XDG_CURRENT_DESKTOP");
                unsetenv("DBUS_SESSION_BUS_ADDRESS");
                setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
                setenv("XDG_CONFIG_DIRS", (root_ / "sysconfig").c_str(), 1);
                setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
            },
            body);
    }

    // Runs the uninstaller and processes events until it asks to quit; false after 20 seconds.
    static bool runUntilQuit(Uninstaller::Environment env) {
        bool quit = false;
        env.quit = [&quit] { quit = true; };
        Uninstaller::run(std::move(env));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!quit && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
        return quit;
    }
};

TEST_F(UninstallEndToEnd, RemovesTheInstallAndHandsTheRoleToTheChosenBrowser) {
    const fs::path local = home_ / ".local";
    const fs::path applications = local / "share/applications";
    const fs::path launcher = local / "bin/glintwatch";
    const fs::path data = local / "share/Glintwatch";
    const fs::path config = home_ / ".config/Glintwatch";
    ASSERT_TRUE(fs::exists(launcher));
    ASSERT_TRUE(fs::exists(applications / (appID + ".desktop")));

    // The fake browser, GIO's cache of who opens what, and Glintwatch as the default browser.
    writeFile(applications / "fakebrowser.desktop",
              "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=/bin/true %u\n"
              "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    writeFile(applications / "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/http=" + appID +
                                                   ".desktop;fakebrowser.desktop;\nx-scheme-handler/https=" +
                                                   appID + ".desktop;fakebrowser.desktop;\n");
    writeFile(home_ / ".config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=" + appID + ".desktop\nx-scheme-handler/https=" +
                  appID + ".desktop\n\n[Added Associations]\nx-scheme-handler/http=" + appID +
                  ".desktop;fakebrowser.desktop;\nx-scheme-handler/https=" + appID + ".desktop;\n");

    // Its data (with a planted link to a folder outside), configuration and autostart entry.
    writeFile(data / "settings.json", R"({"targetBrowserBundleID":"fakebrowser"})", fs::perms(0600));
    writeFile(data / "threat-data/manifest.json", "{}", fs::perms(0600));
    writeFile(root_ / "outside/precious.txt", "keep me");
    fs::create_directory_symlink(root_ / "outside", data / "planted-link");
    writeFile(config / "Glintwatch.conf", "[General]\n", fs::perms(0600));
    const fs::path autostart = home_ / ".config/autostart" / (appID + ".desktop");
    writeFile(autostart, *LoginItem::desktopEntry(launcher));

    inHome([&] {
        Log::resetForTesting(data / "Glintwatch.log");
        ASSERT_TRUE(Interception::isDefaultBrowser());
        RemovalHooks hooks;
        hooks.handBackDefaultBrowser = [](std::function<void(bool)> done) {
            Interception::restoreDefaultBrowser("fakebrowser", 3s, 10, 150ms, std::nullopt, std::move(done));
        };
        hooks.beginRemovalAttempt = [] { return true; };
        hooks.cancelRemovalAttempt = [] {};
        hooks.prepareForRemoval = [](std::function<void()> done) { done(); };
        ScriptedAlertPresenter alerts;
        alerts.script({0});

        Uninstaller::Environment env = Uninstaller::Environment::live();
        env.launcher = launcher;  // this process stands in for the installed program
        env.hooks = &hooks;
        env.alerts = &alerts;
        ASSERT_TRUE(runUntilQuit(std::move(env)));
        ASSERT_EQ(alerts.presented().size(), 2u)
            << "a residue alert: " << alerts.presented().back().alert.informativeText.toStdString();
        EXPECT_TRUE(alerts.presented()[0].alert.informativeText.contains(
            "• the app itself, removed from your install folder"));
        EXPECT_EQ(alerts.presented()[1].alert.message, "Glintwatch is uninstalled");
        EXPECT_TRUE(alerts.presented()[1].alert.informativeText.startsWith(
            "Glintwatch and everything it kept on this computer are removed"));
        EXPECT_TRUE(StorageClosure::isClosed());
    });

    // The roles belong to the fake browser; Glintwatch is named nowhere.
    const std::string mimeapps = readFile(home_ / ".config/mimeapps.list");
    EXPECT_NE(mimeapps.find("x-scheme-handler/http=fakebrowser.desktop"), std::string::npos) << mimeapps;
    EXPECT_NE(mimeapps.find("x-scheme-handler/https=fakebrowser.desktop"), std::string::npos) << mimeapps;
    EXPECT_EQ(mimeapps.find("glintwatch"), std::string::npos) << mimeapps;

    // The install is gone, the shared folders and the other entries stay.
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_FALSE(fs::exists(local / "libexec/glintwatch"));
    EXPECT_FALSE(fs::exists(local / "share/glintwatch"));
    EXPECT_FALSE(fs::exists(applications / (appID + ".desktop")));
    EXPECT_FALSE(fs::exists(local / "share/icons/hicolor/scalable/apps" / (appID + ".svg")));
    EXPECT_TRUE(fs::exists(applications / "fakebrowser.desktop"));
    // The folder's cache still serves the other entry, refreshed without Glintwatch's.
    const std::string cache = readFile(applications / "mimeinfo.cache");
    EXPECT_NE(cache.find("fakebrowser.desktop"), std::string::npos) << cache;
    EXPECT_EQ(cache.find(appID), std::string::npos) << cache;
    // The folders the install made went with it once empty; the one holding another entry stays.
    for (const char* made : {"bin", "libexec", "share/icons"}) EXPECT_FALSE(fs::exists(local / made)) << made;
    EXPECT_TRUE(fs::is_directory(applications));

    // The autostart entry and both folders are gone; the link went as a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(autostart)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(config)));
    EXPECT_EQ(readFile(root_ / "outside/precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(home_ / ".config"));
}

// Folders the user had before the install stay, empty or not.
class UninstallEndToEndIntoTheUsersFolders : public UninstallEndToEnd {
protected:
    void beforeInstall() override {
        writeFile(home_ / ".local/bin/my-script", "#!/bin/sh\n", fs::perms(0755));
        fs::create_directories(home_ / ".local/libexec");
        fs::create_directories(home_ / ".local/share/icons/hicolor");
    }
};

TEST_F(UninstallEndToEndIntoTheUsersFolders, KeepsTheFoldersTheUserHad) {
    const fs::path local = home_ / ".local";
    ASSERT_TRUE(fs::exists(local / "bin/glintwatch"));
    // The refresh an install into the user's own applications folder makes, which writes its cache.
    const std::string refresh = "update-desktop-database -q '" + (local / "share/applications").string() + "'";
    ASSERT_EQ(std::system(refresh.c_str()), 0);
    ASSERT_NE(readFile(local / "share/applications/mimeinfo.cache").find(appID), std::string::npos);
    inHome([&] {
        Log::resetForTesting(local / "share/Glintwatch/Glintwatch.log");
        RemovalHooks hooks;
        hooks.handBackDefaultBrowser = [](std::function<void(bool)> done) { done(true); };
        hooks.beginRemovalAttempt = [] { return true; };
        ScriptedAlertPresenter alerts;
        alerts.script({0});
        Uninstaller::Environment env = Uninstaller::Environment::live();
        env.launcher = local / "bin/glintwatch";
        env.hooks = &hooks;
        env.alerts = &alerts;
        ASSERT_TRUE(runUntilQuit(std::move(env)));
    });
    EXPECT_FALSE(fs::exists(local / "bin/glintwatch"));
    EXPECT_EQ(readFile(local / "bin/my-script"), "#!/bin/sh\n");
    EXPECT_TRUE(fs::is_directory(local / "libexec")) << "empty, but the user's";
    EXPECT_FALSE(fs::exists(local / "libexec/glintwatch"));
    EXPECT_TRUE(fs::is_directory(local / "share/icons/hicolor"));
    EXPECT_FALSE(fs::exists(local / "share/icons/hicolor/scalable")) << "made by the install";
    // The install's refresh of the applications folder made its cache; refreshed once Glintwatch's
    // entry went, it lists nothing, and it goes too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(local / "share/applications/mimeinfo.cache")));
}

// Without a runtime folder from the session, the running copy kept its lock and socket in a private
// folder of the user's cache folder: they go, and so does that folder, while the cache folder stays.
TEST_F(UninstallEndToEnd, ThePrivateRuntimeFolderGoesWithTheLockAndSocket) {
    const fs::path local = home_ / ".local";
    const fs::path runtime = home_ / ".cache/glintwatch-run";
    inHome([&] {
        unsetenv("XDG_RUNTIME_DIR");
        Log::resetForTesting(local / "share/Glintwatch/Glintwatch.log");
        ASSERT_EQ(AppPaths::runtime(), runtime);
        writeFile(runtime / InstanceLock::lockFileName(appID), "");
        writeFile(runtime / InstanceLock::socketFileName(appID), "");
        RemovalHooks hooks;
        hooks.handBackDefaultBrowser = [](std::function<void(bool)> done) { done(true); };
        hooks.beginRemovalAttempt = [] { return true; };
        ScriptedAlertPresenter alerts;
        alerts.script({0});
        Uninstaller::Environment env = Uninstaller::Environment::live();
        env.launcher = local / "bin/glintwatch";
        env.hooks = &hooks;
        env.alerts = &alerts;
        ASSERT_TRUE(runUntilQuit(std::move(env)));
    });
    EXPECT_FALSE(fs::exists(local / "bin/glintwatch"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime)));
    EXPECT_TRUE(fs::is_directory(home_ / ".cache"));
}

// Without a chosen browser, the application's handback gives the roles to the browser links are
// handed to today: the first installed one of the fallback list.
TEST_F(UninstallEndToEnd, WithoutAChosenBrowserTheRolesGoToTheFallbackBrowser) {
    const fs::path applications = home_ / ".local/share/applications";
    writeFile(applications / "firefox-esr.desktop",
              "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=/bin/true %u\n"
              "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    writeFile(applications / "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/http=" + appID +
                                                   ".desktop;firefox-esr.desktop;\nx-scheme-handler/https=" +
                                                   appID + ".desktop;firefox-esr.desktop;\n");
    writeFile(home_ / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=" + appID +
                                                   ".desktop\nx-scheme-handler/https=" + appID +
                                                   ".desktop\n");

    inHome([&] {
        Log::resetForTesting(home_ / ".local/share/Glintwatch/Glintwatch.log");
        ASSERT_TRUE(Interception::isDefaultBrowser());
        const AppEnvironment live = AppEnvironment::live({});
        RemovalHooks hooks;
        hooks.handBackDefaultBrowser = [&live](std::function<void(bool)> done) {
            live.restoreDefaultBrowser(std::nullopt, std::move(done));
        };
        hooks.beginRemovalAttempt = [] { return true; };
        ScriptedAlertPresenter alerts;
        alerts.script({0});
        Uninstaller::Environment env = Uninstaller::Environment::live();
        env.launcher = home_ / ".local/bin/glintwatch";
        env.hooks = &hooks;
        env.alerts = &alerts;
        ASSERT_TRUE(runUntilQuit(std::move(env)));
        // Verified: no handback-failure or residue alert, only the word that it is done.
        ASSERT_EQ(alerts.presented().size(), 2u);
        EXPECT_EQ(alerts.presented()[1].alert.message, "Glintwatch is uninstalled");
    });
    const std::string mimeapps = readFile(home_ / ".config/mimeapps.list");
    EXPECT_NE(mimeapps.find("x-scheme-handler/https=firefox-esr.desktop"), std::string::npos) << mimeapps;
    EXPECT_EQ(mimeapps.find("glintwatch"), std::string::npos) << mimeapps;
}

}  // namespace
}  // namespace gw
