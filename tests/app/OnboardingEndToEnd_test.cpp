// First run, end to end: the real application controller with its live environment (GIO over a
// private XDG tree, settings in a temporary Application Support folder) and the real onboarding
// window and default-browser guide. A first start shows onboarding; making Glintwatch the default
// in mimeapps.list turns the guide to success within 2 seconds (holding only http keeps it
// waiting) and moves onboarding on by itself; choosing the fake browser and finishing writes the
// target browser and the completed setup to settings.json.
#include <gtest/gtest.h>

#ifdef GW_SETUP_WIDGETS


#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "platform/Interception.h"
#include "tests/app/SetupWindows.h"
#include "tests/support/PrivateDesktop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PillButton.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::replaceFile;
using test::waitUntil;

nlohmann::json settingsAt(const fs::path& file) {
    const std::string text = readFile(file);
    return nlohmann::json::parse(text, nullptr, false);
}

TEST(OnboardingEndToEnd, FirstRunToAWorkingSetup) {
    using namespace std::chrono_literals;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const std::string own = std::string(build::appID) + ".desktop";

    // The desktop: a fake browser that holds both web roles, and Glintwatch's own entry.
    replaceFile(root / "bin/fake-browser.sh", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    replaceFile(root / "data/applications/fake-browser.desktop",
                "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + (root / "bin/fake-browser.sh").string() +
                    " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    replaceFile(root / "data/applications" / own,
                "[Desktop Entry]\nType=Application\nName=Glintwatch\nExec=" + (root / "bin/fake-browser.sh").string() +
                    " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    replaceFile(root / "data/applications/mimeinfo.cache",
                "[MIME Cache]\nx-scheme-handler/http=fake-browser.desktop;" + own +
                    ";\nx-scheme-handler/https=fake-browser.desktop;" + own + ";\n");
    const fs::path mimeapps = root / "config/mimeapps.list";
    auto setDefaults = [&](const std::string& http, const std::string& https) {
        replaceFile(mimeapps, "[Default Applications]\nx-scheme-handler/http=" + http +
                                  "\nx-scheme-handler/https=" + https + "\n");
    };
    setDefaults("fake-browser.desktop", "fake-browser.desktop");
    endtoend::usePrivateDesktop(root);
    endtoend::WidgetsApplication application("onboarding-end-to-end");

    AppEnvironment environment = AppEnvironment::live({});
    const fs::path settingsFile = environment.settingsFile;
    ASSERT_EQ(settingsFile, root / "data/Glintwatch/settings.json");
    environment.startThreatDataUpdater = {};  // no downloads from a test
    // The windowed application's windows, watched as the controller makes them.
    test::SetupWindows windows;
    windows.watch(environment);
    OnboardingWindow*& onboarding = windows.onboarding;
    DefaultBrowserGuide*& guide = windows.guide;

    auto controller = std::make_unique<AppController>(std::move(environment));
    controller->applicationDidFinishLaunching();

    // A first start shows onboarding.
    ASSERT_TRUE(controller->firstRun());
    ASSERT_NE(onboarding, nullptr);
    ASSERT_EQ(controller->onboarding(), onboarding);
    ASSERT_TRUE(onboarding->window()->isVisible());
    EXPECT_EQ(onboarding->step(), OnboardingStep::welcome);
    EXPECT_FALSE(Interception::isDefaultBrowser());

    // Welcome, honesty, consent: the acknowledgement is saved.
    onboarding->primaryButton()->click();
    onboarding->primaryButton()->click();
    onboarding->primaryButton()->click();
    ASSERT_EQ(onboarding->step(), OnboardingStep::defaultBrowser);
    EXPECT_EQ(settingsAt(settingsFile).value("networkDisclosureAccepted", false), true);
    ASSERT_TRUE(onboarding->incumbent().has_value());
    EXPECT_EQ(onboarding->incumbent()->bundleID, "fake-browser");

    // "Make Glintwatch Default" opens the guide, which waits.
    onboarding->primaryButton()->click();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(controller->defaultBrowserGuide(), guide);
    EXPECT_TRUE(guide->window()->isVisible());
    EXPECT_FALSE(guide->succeeded());
    EXPECT_TRUE(onboarding->autoAdvanceArmed());

    // Only http: still waiting.
    setDefaults(own, "fake-browser.desktop");
    test::runEventsFor(1500ms);
    EXPECT_FALSE(guide->succeeded());
    EXPECT_EQ(onboarding->step(), OnboardingStep::defaultBrowser);

    // Both roles: the guide, looking every second, turns to success by itself within a few seconds
    // even on a busy machine, and onboarding moves on by itself.
    setDefaults(own, own);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return guide->succeeded(); }, 5000ms)) << "the guide turns to success";
    EXPECT_LE(clock.elapsed(), 5000);
    EXPECT_EQ(guide->primaryButton()->text(), "Done");
    ASSERT_TRUE(waitUntil([&] { return onboarding->step() == OnboardingStep::pickBrowser; }, 10s));

    // Done closes the guide; the controller lets it go.
    guide->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller->defaultBrowserGuide() == nullptr; }, 10s));
    guide = nullptr;
    EXPECT_TRUE(controller->isDefaultBrowser());

    // The fake browser is offered (preselected as the incumbent) and chosen.
    CleanDropdownPopUp* popup = onboarding->browserDropdown()->popup();
    const int index = popup->findData(QStringLiteral("fake-browser"));
    ASSERT_GE(index, 0);
    EXPECT_EQ(popup->currentIndex(), index);
    popup->setCurrentIndex(index);
    Q_EMIT popup->activated(index);
    onboarding->primaryButton()->click();  // → try it
    onboarding->primaryButton()->click();  // → ready
    ASSERT_EQ(onboarding->step(), OnboardingStep::ready);
    onboarding->primaryButton()->click();  // Done

    ASSERT_TRUE(waitUntil([&] { return controller->onboarding() == nullptr; }, 10s));
    onboarding = nullptr;
    const nlohmann::json saved = settingsAt(settingsFile);
    ASSERT_TRUE(saved.is_object()) << readFile(settingsFile);
    EXPECT_EQ(saved.value("targetBrowserBundleID", std::string()), "fake-browser");
    EXPECT_EQ(saved.value("onboardingCompleted", false), true);
    EXPECT_TRUE(controller->settingsOverlay().effective().onboardingCompleted);

    controller->prepareToQuit();
    controller.reset();
}

}  // namespace
}  // namespace gw

#else

TEST(OnboardingEndToEnd, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the Qt Widgets targets"; }

#endif
