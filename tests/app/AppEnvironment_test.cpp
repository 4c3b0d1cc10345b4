// The live environment's reading of the default-browser role, with the real controller, onboarding
// and guide over GIO in a private home and desktop: a role GIO gives Glintwatch only by falling
// back to its entry is not the user's choice.
#include <gtest/gtest.h>

#ifdef GW_SETUP_WIDGETS

#include <gio/gio.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "platform/BrowserEntries.h"
#include "stores/Log.h"
#include "tests/app/SetupWindows.h"
#include "tests/support/PrivateDesktop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PillButton.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string gioHandler(const char* scheme) {
    const BrowserEntries::AppInfo handler = BrowserEntries::handlerFor(scheme);
    return BrowserEntries::desktopID(handler.get()).value_or("");
}

bool logSays(const std::string& message) {
    const std::vector<std::string> lines = Log::tail(400);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(message) != std::string::npos; });
}

// The user's list names the browser they use, and the install's naming of it stood; then the list
// gained a byte-order mark (an editor saved it so), which GLib refuses, so GIO ignores the whole
// list; the applications folder's list names no browser. GIO falls back to the first entry that
// takes web links, Glintwatch's in the user's own folder. Nobody chose it: the environment does
// not say the role is held, the controller logs no gained role, onboarding keeps its step and opens
// the guide, and the guide says why, the list's fault included. Once the user mends the list and
// makes Glintwatch the default in the guide, the role is the user's choice and is seen as such.
TEST(AppEnvironment, AFallbackToOurOwnEntryIsNotTheUsersChoice) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const std::string own = std::string(build::appID) + ".desktop";
    test::replaceFile(root / "bin/fake-browser.sh", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    const std::string takesLinks = " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    test::replaceFile(root / "sys/applications/fake-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" +
                          (root / "bin/fake-browser.sh").string() + takesLinks);
    test::replaceFile(root / "data/applications" / own, "[Desktop Entry]\nType=Application\nName=Glintwatch\nExec=" +
                                                            (root / "bin/fake-browser.sh").string() + takesLinks);
    // Each folder's cache of which entry takes which links, as update-desktop-database makes it
    // (the install refreshes the user's).
    for (const auto& [folder, id] : {std::pair<std::string, std::string>{"data", own}, {"sys", "fake-browser.desktop"}}) {
        test::replaceFile(root / folder / "applications/mimeinfo.cache",
                          "[MIME Cache]\nx-scheme-handler/http=" + id + ";\nx-scheme-handler/https=" + id + ";\n");
    }
    const fs::path list = root / "config/mimeapps.list";
    const std::string named = "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                              "x-scheme-handler/https=fake-browser.desktop\n";
    test::replaceFile(list, "\xEF\xBB\xBF" + named);
    endtoend::usePrivateDesktop(root);
    endtoend::WidgetsApplication application("app-environment");

    AppEnvironment environment = AppEnvironment::live({});
    // GIO's own answer: Glintwatch's entry, by falling back to it.
    ASSERT_EQ(gioHandler("http"), own);
    ASSERT_EQ(gioHandler("https"), own);
    EXPECT_FALSE(environment.isDefaultBrowser()) << "a fallback is not the user's choice";
    ASSERT_TRUE(environment.whyNotDefaultBrowser);
    const auto why = environment.whyNotDefaultBrowser();
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->verdict, BrowserRoleReading::Reading::Verdict::fallback);

    environment.startThreatDataUpdater = {};  // no downloads from a test
    environment.watchdogInterval = 20ms;
    int roleReadings = 0;
    environment.isDefaultBrowser = [&roleReadings, read = environment.isDefaultBrowser] {
        ++roleReadings;
        return read();
    };
    test::SetupWindows windows;
    windows.watch(environment);
    OnboardingWindow*& onboarding = windows.onboarding;
    DefaultBrowserGuide*& guide = windows.guide;
    auto controller = std::make_unique<AppController>(std::move(environment));
    controller->applicationDidFinishLaunching();
    ASSERT_NE(onboarding, nullptr);

    // The watchdog reads the role several times over and never hears of a gained one.
    ASSERT_TRUE(test::waitUntil([&] { return roleReadings >= 5; }, 10s));
    EXPECT_FALSE(controller->isDefaultBrowser());
    EXPECT_FALSE(logSays("default-browser: gained the role"));

    // Onboarding's default-browser step waits for the user: its button opens the guide, and it
    // stays on the step.
    for (int i = 0; i < 3; ++i) onboarding->primaryButton()->click();
    ASSERT_EQ(onboarding->step(), OnboardingStep::defaultBrowser);
    EXPECT_NE(onboarding->statusLabel()->plainText().left(4), QStringLiteral("Done"));
    onboarding->primaryButton()->click();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(onboarding->step(), OnboardingStep::defaultBrowser) << "the guide is not skipped";
    EXPECT_FALSE(guide->succeeded());
    // It says that links come only by falling back, and what is wrong with the list.
    EXPECT_TRUE(guide->disagreement().contains(QStringLiteral("you have not chosen Glintwatch")))
        << guide->disagreement().toStdString();
    const QString status = guide->statusLabel()->plainText();
    EXPECT_TRUE(status.contains(QString::fromStdString(list.string()))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("byte-order mark"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("You\u2019re all set")));
    test::runEventsFor(200ms);
    EXPECT_EQ(onboarding->step(), OnboardingStep::defaultBrowser);
    EXPECT_FALSE(logSays("default-browser: gained the role"));

    // The user mends the list and makes Glintwatch the default: now it is the user's choice.
    test::replaceFile(list, named);
    guide->primaryButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return guide->succeeded(); }, 10s)) << guide->statusLabel()->plainText().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return onboarding->step() == OnboardingStep::pickBrowser; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return logSays("default-browser: gained the role"); }, 10s));
    EXPECT_TRUE(controller->isDefaultBrowser());

    controller->prepareToQuit();
    controller.reset();
}

}  // namespace
}  // namespace gw

#else

TEST(AppEnvironment, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the Qt Widgets targets"; }

#endif
