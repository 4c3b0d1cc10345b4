// The uninstaller's flow with scripted alerts, recording hooks and real folders: confirmation
// (Return cancels), the update refusal, the handback-failure choices, the build-tree copy, the
// residue alert, the single run, and the stores closed once the services have stopped.
#include "ui/setup/Uninstaller.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stores/Log.h"
#include "stores/PrivateFile.h"
#include "stores/StorageClosure.h"
#include "tests/ui/kit/KitTestApp.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

std::string contents(const fs::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Marks a file immutable, or ends that: the system then refuses to remove it, even to root.
bool setImmutable(const fs::path& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

bool processUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

class UninstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::kitApp();
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
        Uninstaller::resetForTesting();
        StorageClosure::resetForTesting();
        Log::resetForTesting(root_ / "home/.local/share/Glintwatch/Glintwatch.log");

        // A copy in a build tree: the program itself is never removed.
        writeFile(root_ / "build/CMakeCache.txt", "");
        writeFile(root_ / "build/bin/glintwatch", "", fs::perms(0755));
        writeFile(data() / "settings.json", "{}");
        writeFile(config() / "Glintwatch.conf", "[General]\n");

        hooks_.handBackDefaultBrowser = [this](std::function<void(bool)> done) {
            calls_.push_back("handBack");
            done(handbackVerified_);
        };
        hooks_.openBrowserSettings = [this] {
            calls_.push_back("openSettings");
            return true;
        };
        hooks_.beginRemovalAttempt = [this] {
            calls_.push_back("begin");
            return updateAllows_;
        };
        hooks_.cancelRemovalAttempt = [this] { calls_.push_back("cancel"); };
        hooks_.prepareForRemoval = [this](std::function<void()> done) {
            calls_.push_back("prepare");
            done();
        };
    }
    void TearDown() override {
        StorageClosure::resetForTesting();
        Uninstaller::resetForTesting();
    }

    fs::path home() const { return root_ / "home"; }
    fs::path data() const { return home() / ".local/share/Glintwatch"; }
    fs::path config() const { return home() / ".config/Glintwatch"; }

    Uninstaller::Environment environment() {
        Uninstaller::Environment env;
        env.hooks = &hooks_;
        env.alerts = &alerts_;
        env.appID = "app.glintwatch.Glintwatch";
        env.home = home();
        env.launcher = root_ / "build/bin/glintwatch";
        env.dataFolder = data();
        env.configFolder = config();
        env.applications = home() / ".local/share/applications";
        env.mimeAppsLists = {home() / ".config/mimeapps.list"};
        env.disableLoginItem = [this] {
            calls_.push_back("loginItem");
            return loginItemOff_;
        };
        env.quit = [this] { calls_.push_back("quit"); };
        env.stopLog = [] { Log::stop(); };
        env.runner.run = [](const fs::path&, const std::vector<std::string>&,
                            UninstallProcessRunner::Done done) {
            done(UninstallProcessResult::exited(0));
            return std::function<void()>([] {});
        };
        return env;
    }

    bool called(const std::string& name) const {
        return std::find(calls_.begin(), calls_.end(), name) != calls_.end();
    }
    bool quit() {
        return processUntil([this] { return called("quit"); });
    }

    QTemporaryDir folder_;
    fs::path root_;
    RemovalHooks hooks_;
    ScriptedAlertPresenter alerts_;
    std::vector<std::string> calls_;
    bool handbackVerified_ = true;
    bool updateAllows_ = true;
    bool loginItemOff_ = true;
};

TEST_F(UninstallerTest, ReturnCancelsTheConfirmation) {
    const Alert confirmation = Uninstaller::confirmationAlert(SafeRemoval::InstallKind::userInstall);
    EXPECT_EQ(confirmation.buttons, (QStringList{"Uninstall", "Cancel"}));
    EXPECT_EQ(confirmation.returnButton, 1);
    EXPECT_EQ(confirmation.message, "Uninstall Glintwatch?");
    EXPECT_TRUE(confirmation.informativeText.startsWith(
        "This removes:\n\n• any HTTP or HTTPS default-browser role pointing to it, handed back to your "
        "chosen "
        "browser first\n• the app itself, removed from your install folder\n• its Open at Login entry\n"));

    alerts_.script({1});
    Uninstaller::run(environment());
    ASSERT_EQ(alerts_.presented().size(), 1u);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(Uninstaller::isRunning());
    EXPECT_TRUE(fs::exists(data() / "settings.json"));
}

TEST_F(UninstallerTest, AnUpdateInProgressChangesNothing) {
    updateAllows_ = false;
    alerts_.script({0, 0});
    Uninstaller::run(environment());
    ASSERT_EQ(alerts_.presented().size(), 2u);
    EXPECT_EQ(alerts_.presented()[1].alert.message, "Finish the app update before uninstalling");
    EXPECT_EQ(calls_, std::vector<std::string>{"begin"});  // and no cancel
    EXPECT_FALSE(Uninstaller::isRunning());
    EXPECT_TRUE(fs::exists(data()));
}

TEST_F(UninstallerTest, OpenBrowserSettingsStopsAndAllowsAnotherRun) {
    handbackVerified_ = false;
    alerts_.script({0, 1});
    Uninstaller::run(environment());
    ASSERT_EQ(alerts_.presented().size(), 2u);
    const Alert& failure = alerts_.presented()[1].alert;
    EXPECT_EQ(failure.buttons, (QStringList{"Cancel", "Open Browser Settings", "Continue Anyway"}));
    EXPECT_EQ(failure.returnButton, 0);
    EXPECT_EQ(calls_, (std::vector<std::string>{"begin", "handBack", "openSettings", "cancel"}));
    EXPECT_FALSE(Uninstaller::isRunning());
    EXPECT_TRUE(fs::exists(data() / "settings.json"));

    alerts_.script({1});
    Uninstaller::run(environment());
    EXPECT_EQ(alerts_.presented().size(), 3u);  // accepted again
}

TEST_F(UninstallerTest, SettingsThatCannotBeOpenedAreExplained) {
    handbackVerified_ = false;
    hooks_.openBrowserSettings = [this] {
        calls_.push_back("openSettings");
        return false;
    };
    alerts_.script({0, 1, 0});
    Uninstaller::run(environment());
    ASSERT_EQ(alerts_.presented().size(), 3u);
    EXPECT_EQ(alerts_.presented()[2].alert.message, "Your desktop\u2019s settings could not be opened here");
    EXPECT_EQ(calls_, (std::vector<std::string>{"begin", "handBack", "openSettings", "cancel"}));
    EXPECT_FALSE(Uninstaller::isRunning());
}

// Where no settings program can be opened, the uninstaller does what the default-browser guide
// does there: it says so, names the command that makes the change in a terminal (for the browser
// the hand-back names) and offers to make the change itself, which hands the role back again and,
// once that is verified, goes on with the removal.
TEST_F(UninstallerTest, WithoutASettingsAppTheHandBackIsOfferedAgainWithItsCommand) {
    int handBacks = 0;
    hooks_.handBackDefaultBrowser = [&](std::function<void(bool)> done) {
        calls_.push_back("handBack");
        done(++handBacks > 1);
    };
    hooks_.openBrowserSettings = [this] {
        calls_.push_back("openSettings");
        return false;
    };
    hooks_.handBackTarget = [] { return std::optional<std::string>("firefox-esr.desktop"); };
    alerts_.script({0, 1, 1, 0});
    Uninstaller::run(environment());
    ASSERT_GE(alerts_.presented().size(), 3u);
    const Alert& offer = alerts_.presented()[2].alert;
    EXPECT_EQ(offer.message, "Your desktop\u2019s settings could not be opened here");
    EXPECT_EQ(
        offer.informativeText,
        "Glintwatch can make the change for you \u2014 only when you click. Or run this in a terminal:");
    EXPECT_FALSE(offer.informativeText.contains(offer.message)) << "the text does not repeat the title";
    // The command: one selectable line that never wraps, copied as it is typed.
    auto* command = qobject_cast<QLineEdit*>(offer.accessory.data());
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), "xdg-settings set default-web-browser firefox-esr.desktop");
    EXPECT_TRUE(command->isReadOnly());
    EXPECT_EQ(command->accessibleName(), command->text());
    delete command;
    EXPECT_EQ(offer.buttons, (QStringList{"Cancel", "Restore Default Browser"}));
    EXPECT_EQ(offer.returnButton, 0);
    ASSERT_TRUE(quit());
    EXPECT_EQ(calls_, (std::vector<std::string>{"begin", "handBack", "openSettings", "handBack", "prepare",
                                                "loginItem", "quit"}));
    EXPECT_FALSE(fs::exists(data()));

    // Without a known target the command is left out.
    const Alert unnamed = Uninstaller::settingsNotOpenedAlert(std::nullopt);
    EXPECT_EQ(unnamed.informativeText, "Glintwatch can make the change for you \u2014 only when you click.");
    EXPECT_TRUE(unnamed.accessory.isNull());
    EXPECT_EQ(unnamed.buttons, (QStringList{"Cancel", "Restore Default Browser"}));
}

// A user install whose removal fails: the program stays, nothing else is removed, the attempt is
// cancelled and the alert tells what the handback did.
TEST_F(UninstallerTest, AFailedProgramRemovalLeavesEverythingElse) {
    const fs::path prefix = home() / ".local";
    writeFile(prefix / "bin/glintwatch", "launcher", fs::perms(0755));
    writeFile(root_ / "elsewhere", "x");
    fs::create_directories(prefix / "libexec/glintwatch");
    fs::create_symlink(root_ / "elsewhere", prefix / "libexec/glintwatch/linked");  // refused: a link
    writeFile(prefix / "libexec/glintwatch/install-manifest.txt",
              "bin/glintwatch\nlibexec/glintwatch/linked\nlibexec/glintwatch/install-manifest.txt\n",
              fs::perms(0644));
    // Its desktop entry: a refused removal must leave it, or the install stops receiving links.
    const fs::path entry = home() / ".local/share/applications/app.glintwatch.Glintwatch.desktop";
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=" + (prefix / "bin/glintwatch").string() + " %U\n");
    auto env = environment();
    env.launcher = prefix / "bin/glintwatch";

    for (const bool verified : {true, false}) {
        calls_.clear();
        handbackVerified_ = verified;
        const std::size_t before = alerts_.presented().size();
        alerts_.script(verified ? std::vector<int>{0, 1} : std::vector<int>{0, 2, 1});
        Uninstaller::run(env);
        ASSERT_EQ(alerts_.presented().size(), before + (verified ? 2u : 3u));
        const Alert& still = alerts_.presented().back().alert;
        EXPECT_EQ(still.message, "Glintwatch is still installed");
        EXPECT_EQ(still.buttons, (QStringList{"Show in File Manager", "Cancel"}));
        EXPECT_EQ(still.informativeText.contains("Set Glintwatch as your default browser again"), verified);
        EXPECT_EQ(still.informativeText.contains("Glintwatch could not verify a browser-role change"),
                  !verified);
        EXPECT_EQ(calls_.back(), "cancel");
        EXPECT_FALSE(called("prepare"));
        EXPECT_FALSE(Uninstaller::isRunning());
        EXPECT_TRUE(fs::exists(data() / "settings.json"));
        EXPECT_TRUE(fs::exists(config()));
        EXPECT_TRUE(fs::exists(prefix / "libexec/glintwatch/install-manifest.txt"));
        EXPECT_TRUE(fs::is_symlink(prefix / "libexec/glintwatch/linked"));
        EXPECT_TRUE(fs::exists(prefix / "bin/glintwatch"));  // checked before anything went
        EXPECT_TRUE(fs::exists(entry)) << "the install still works: its desktop entry stays";
    }
}

// A removal that fails midway: the launcher has gone when a program file the system will not let
// go stops it. The alert says the program is only partly removed and where the rest is, the
// services keep running, and the user's data, settings and history are untouched.
TEST_F(UninstallerTest, AFailureMidwayNamesWhatIsGoneAndLosesNothing) {
    const fs::path prefix = home() / ".local";
    const fs::path stuck = prefix / "libexec/glintwatch/glintwatch-app";
    writeFile(prefix / "bin/glintwatch", "launcher", fs::perms(0755));
    writeFile(stuck, "app", fs::perms(0755));
    writeFile(prefix / "libexec/glintwatch/install-manifest.txt",
              "bin/glintwatch\nlibexec/glintwatch/glintwatch-app\nlibexec/glintwatch/install-manifest.txt\n",
              fs::perms(0644));
    const fs::path entry = home() / ".local/share/applications/app.glintwatch.Glintwatch.desktop";
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=" + (prefix / "bin/glintwatch").string() + " %U\n");
    writeFile(data() / "trusted-domains.json", "[\"example.com\"]");
    writeFile(data() / "history.json", "[{\"host\":\"example.org\"}]");
    if (!setImmutable(stuck, true)) GTEST_SKIP() << "this file system cannot mark a file immutable";
    struct Release {
        fs::path path;
        ~Release() { setImmutable(path, false); }  // the temporary folder must be removable
    } release{stuck};
    auto env = environment();
    env.launcher = prefix / "bin/glintwatch";
    std::vector<fs::path> revealed;
    env.reveal = [&](const fs::path& folder) { revealed.push_back(folder); };

    alerts_.script({0, 0});  // Uninstall, then Show in File Manager
    Uninstaller::run(env);
    ASSERT_EQ(alerts_.presented().size(), 2u);
    const Alert& partly = alerts_.presented()[1].alert;
    EXPECT_EQ(partly.message, "Glintwatch was only partly removed");
    EXPECT_EQ(partly.buttons, (QStringList{"Show in File Manager", "Cancel"}));
    EXPECT_TRUE(partly.informativeText.contains("Operation not permitted")) << partly.informativeText.toStdString();
    EXPECT_TRUE(partly.informativeText.contains("it will not start again"));
    EXPECT_TRUE(partly.informativeText.contains("Your settings, trusted sites and link history are untouched"));
    EXPECT_TRUE(partly.informativeText.contains(QString::fromStdString(prefix.string())));
    EXPECT_EQ(revealed, std::vector<fs::path>{prefix});
    EXPECT_EQ(calls_.back(), "cancel");
    EXPECT_FALSE(called("prepare")) << "the services were never stopped";
    EXPECT_FALSE(Uninstaller::isRunning());

    // What went and what stays is what the alert says.
    EXPECT_FALSE(fs::exists(prefix / "bin/glintwatch"));
    EXPECT_FALSE(fs::exists(entry)) << "no menu entry is left pointing at a program that is gone";
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(fs::exists(prefix / "libexec/glintwatch/install-manifest.txt")) << "kept for another try";
    EXPECT_EQ(contents(data() / "trusted-domains.json"), "[\"example.com\"]");
    EXPECT_EQ(contents(data() / "history.json"), "[{\"host\":\"example.org\"}]");
    EXPECT_EQ(contents(data() / "settings.json"), "{}");
    EXPECT_EQ(contents(config() / "Glintwatch.conf"), "[General]\n");

    // The program cannot start again, so what is left is for the user to remove, in the folder the
    // alert named: nothing of it lies anywhere else.
    for (const fs::path& place : {prefix / "bin", prefix / "libexec"}) {
        for (const auto& item : fs::recursive_directory_iterator(place)) {
            if (item.is_regular_file() && !item.path().string().starts_with((prefix / "libexec/glintwatch").string()))
                ADD_FAILURE() << item.path() << " is left outside the named folder";
        }
    }
}

TEST_F(UninstallerTest, CancelAfterAFailedHandbackStops) {
    handbackVerified_ = false;
    alerts_.script({0, 0});
    Uninstaller::run(environment());
    EXPECT_EQ(calls_, (std::vector<std::string>{"begin", "handBack", "cancel"}));
    EXPECT_TRUE(fs::exists(config()));
}

TEST_F(UninstallerTest, ContinueAnywayEndsWithTheBrowserRoleResidue) {
    handbackVerified_ = false;
    alerts_.script({0, 2, 0});
    Uninstaller::run(environment());
    ASSERT_TRUE(quit());
    ASSERT_EQ(alerts_.presented().size(), 3u);
    const Alert& residue = alerts_.presented()[2].alert;
    EXPECT_EQ(residue.message, "Some Glintwatch data could not be removed");
    EXPECT_TRUE(
        residue.informativeText.startsWith("Glintwatch checked each cleanup step. These items may "
                                           "remain:\n\n• an HTTP or HTTPS default-browser role\n\n"))
        << residue.informativeText.toStdString();
    EXPECT_EQ(residue.buttons, QStringList{"Quit"});
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(UninstallerTest, BuildTreeCopyKeepsTheProgramRemovesTheDataAndQuitsWithoutResidue) {
    writeFile(home() / ".config/autostart/app.glintwatch.Glintwatch.desktop", "[Desktop Entry]\n");
    fs::create_directories(root_ / "outside");
    writeFile(root_ / "outside/keep", "x");
    fs::create_directory_symlink(root_ / "outside", data() / "link");
    alerts_.script({0});
    Uninstaller::run(environment());
    EXPECT_TRUE(alerts_.presented()[0].alert.informativeText.contains(
        "• the app will NOT be removed — it is running from a build directory"));
    ASSERT_TRUE(quit());
    EXPECT_EQ(calls_, (std::vector<std::string>{"begin", "handBack", "prepare", "loginItem", "quit"}));
    ASSERT_EQ(alerts_.presented().size(), 2u);  // no residue alert: the last one says it is done
    EXPECT_EQ(alerts_.presented()[1].alert.message, "Glintwatch is uninstalled");
    EXPECT_TRUE(alerts_.presented()[1].alert.informativeText.contains("The program stays in its build directory."));
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_TRUE(fs::exists(root_ / "outside/keep"));
    EXPECT_TRUE(fs::exists(root_ / "build/bin/glintwatch"));
    EXPECT_TRUE(Uninstaller::isRunning());  // stays set until the process ends
}

// Everything removed: the removal says so in a message the user closes, and only then quits, so it
// never ends with every window gone and no word (no notification service is needed).
TEST_F(UninstallerTest, ACompleteRemovalSaysItIsDoneBeforeQuitting) {
    struct Held final : AlertPresenter {
        std::vector<Alert> shown;
        std::function<void(int)> last;
        void present(const Alert& alert, QWidget*, std::function<void(int)> done) override {
            shown.push_back(alert);
            if (shown.size() == 1) {
                done(0);  // Uninstall
            } else {
                last = std::move(done);  // the user has not closed it yet
            }
        }
    } held;
    auto env = environment();
    env.alerts = &held;
    Uninstaller::run(env);
    ASSERT_TRUE(processUntil([&] { return held.shown.size() == 2; }));
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(called("quit")) << "the message stays until the user closes it";
    const Alert& done = held.shown[1];
    EXPECT_EQ(done.message, "Glintwatch is uninstalled");
    EXPECT_EQ(done.style, Alert::Style::informational);
    EXPECT_EQ(done.buttons, QStringList{"Quit"});
    EXPECT_EQ(done.returnButton, 0);
    EXPECT_EQ(done.escapeButton, 0);
    ASSERT_TRUE(held.last);
    held.last(0);
    EXPECT_TRUE(called("quit"));

    // For a user's own install the program is named among what is gone.
    EXPECT_TRUE(Uninstaller::doneAlert(true).informativeText.startsWith(
        "Glintwatch and everything it kept on this computer are removed"));
}

TEST_F(UninstallerTest, ASecondRunIsIgnoredWhileOneIsUnderWay) {
    struct Pending final : AlertPresenter {
        int shown = 0;
        void present(const Alert&, QWidget*, std::function<void(int)>) override { ++shown; }
    } pending;
    auto env = environment();
    env.alerts = &pending;
    Uninstaller::run(env);
    Uninstaller::run(env);
    Uninstaller::run();
    EXPECT_EQ(pending.shown, 1);
}

TEST_F(UninstallerTest, StoresRefuseWritesAfterPrepareAndLeftoversAreReported) {
    loginItemOff_ = false;
    // A late write once the services have stopped (a trust added from a hold window) is refused
    // and does not bring the folder back.
    hooks_.prepareForRemoval = [this](std::function<void()> done) {
        calls_.push_back("prepare");
        done();
    };
    auto env = environment();
    env.quit = [this] {
        calls_.push_back("quit");
        EXPECT_EQ(PrivateFile::write("[]", data() / "trusted-domains.json"), Error::posix(EROFS));
    };
    alerts_.script({0, 0});
    Uninstaller::run(env);
    ASSERT_TRUE(quit());
    EXPECT_TRUE(StorageClosure::isClosed());
    EXPECT_FALSE(fs::exists(data()));
    ASSERT_EQ(alerts_.presented().size(), 2u);
    EXPECT_TRUE(alerts_.presented()[1].alert.informativeText.contains("• the Open at Login entry"));
}

// The places as $XDG_DATA_HOME and $XDG_CONFIG_HOME may spell them ("//", a trailing "/") are
// the same folders: they are removed, not left behind as refused roots.
TEST_F(UninstallerTest, UnnormalisedFolderPathsAreRemoved) {
    auto env = environment();
    env.dataFolder = fs::path(home().string() + "//.local/share//Glintwatch/");
    env.configFolder = fs::path(home().string() + "/.config/./Glintwatch//");
    env.home = fs::path(home().string() + "/");
    alerts_.script({0});
    Uninstaller::run(env);
    ASSERT_TRUE(quit());
    ASSERT_EQ(alerts_.presented().size(), 2u) << "no residue alert";
    EXPECT_EQ(alerts_.presented()[1].alert.message, "Glintwatch is uninstalled");
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(config()));
}

// A data folder that is a symbolic link: the link goes, the folder it points to is never entered,
// and the residue alert names it.
TEST_F(UninstallerTest, ALinkedDataFolderIsNamedInTheResidueAndNotFollowed) {
    const fs::path elsewhere = root_ / "disk/glintwatch-data";
    writeFile(elsewhere / "settings.json", "{}");
    writeFile(elsewhere / "activity.json", "[]");
    fs::remove_all(data());
    fs::create_directory_symlink(elsewhere, data());
    alerts_.script({0, 0});
    Uninstaller::run(environment());
    ASSERT_TRUE(quit());
    EXPECT_FALSE(fs::exists(fs::symlink_status(data())));
    EXPECT_TRUE(fs::exists(elsewhere / "settings.json"));
    EXPECT_TRUE(fs::exists(elsewhere / "activity.json"));
    ASSERT_EQ(alerts_.presented().size(), 2u);
    const QString residue = alerts_.presented()[1].alert.informativeText;
    EXPECT_TRUE(residue.contains("• data in a folder that Glintwatch\u2019s folder linked to")) << residue.toStdString();
    EXPECT_TRUE(residue.contains(QString::fromStdString(elsewhere.string()))) << residue.toStdString();
}

// A package manager's install ends with a plain note that the package manager removes the
// program, not with the critical "could not be removed" alert.
TEST_F(UninstallerTest, APackageManagersInstallEndsWithThePackageManagerNote) {
    auto env = environment();
    env.launcher = "/usr/bin/env";  // a program under /usr, as a package installs it
    alerts_.script({0, 0});
    Uninstaller::run(env);
    ASSERT_TRUE(quit());
    ASSERT_EQ(alerts_.presented().size(), 2u);
    EXPECT_TRUE(alerts_.presented()[0].alert.informativeText.contains("your package manager installed it"));
    const Alert& last = alerts_.presented()[1].alert;
    EXPECT_EQ(last.style, Alert::Style::informational);
    EXPECT_EQ(last.message, "Glintwatch\u2019s data is removed");
    EXPECT_TRUE(last.informativeText.contains("package manager"));
    EXPECT_FALSE(fs::exists(data()));
}

// Services that never report back stop the removal no longer than the deadline.
TEST_F(UninstallerTest, StoppingTheServicesIsBoundedByADeadline) {
    std::function<void()> never;
    hooks_.prepareForRemoval = [&](std::function<void()> done) {
        calls_.push_back("prepare");
        never = std::move(done);  // kept, never called in time
    };
    auto env = environment();
    env.serviceStopTimeout = std::chrono::milliseconds(50);
    alerts_.script({0});
    Uninstaller::run(env);
    ASSERT_TRUE(quit());
    EXPECT_FALSE(fs::exists(data()));
    const auto calls = calls_;
    never();  // a late answer does not run the clean-up twice
    QCoreApplication::processEvents();
    EXPECT_EQ(calls_, calls);
}

// The confirmation says the trusted sites are deleted and offers to export them first; the
// export writes the list and asks again.
TEST_F(UninstallerTest, TheConfirmationNamesTrustedSitesAndOffersTheirExportFirst) {
    ScriptedSavePanel savePanel;
    const fs::path exported = root_ / "saved/trusted-domains.txt";
    fs::create_directories(exported.parent_path());
    savePanel.script({exported});
    hooks_.trustedSitesExportText = [] { return std::optional<std::string>("example.com\nexample.org\n"); };
    auto env = environment();
    env.savePanel = &savePanel;
    alerts_.script({1, 2});  // export, then Cancel on the question asked again
    Uninstaller::run(env);
    ASSERT_TRUE(processUntil([&] { return alerts_.presented().size() == 2u && !Uninstaller::isRunning(); }));
    const Alert& first = alerts_.presented()[0].alert;
    EXPECT_TRUE(first.informativeText.contains("• your settings, trusted sites, threat data and link history"));
    EXPECT_EQ(first.buttons, (QStringList{"Uninstall", "Export Trusted Sites\u2026", "Cancel"}));
    EXPECT_EQ(first.returnButton, std::optional<int>(2)) << "Return still answers Cancel";
    std::ifstream file(exported);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "example.com\nexample.org\n");
    EXPECT_FALSE(called("begin")) << "cancelled after the export: nothing removed";
    EXPECT_TRUE(fs::exists(data() / "settings.json"));

    // Without trusted sites the question has its two buttons, and still names them.
    hooks_.trustedSitesExportText = [] { return std::optional<std::string>(); };
    EXPECT_EQ(Uninstaller::confirmationAlert(SafeRemoval::InstallKind::userInstall).buttons,
              (QStringList{"Uninstall", "Cancel"}));
}

TEST_F(UninstallerTest, ResidueIsListedInDeclarationOrder) {
    const Alert alert =
        Uninstaller::residueAlert({Uninstaller::Residue::logs, Uninstaller::Residue::applicationData,
                                   Uninstaller::Residue::browserRole});
    EXPECT_TRUE(
        alert.informativeText.contains("• an HTTP or HTTPS default-browser role\n• settings, threat data, or "
                                       "link history\n• log files\n\n"));
}

}  // namespace
}  // namespace gw
