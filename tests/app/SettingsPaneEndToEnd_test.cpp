// The settings pane on the real application controller: a confirmed reset goes through the
// controller's save and republish, and leaves the link history and its retention alone.
#include <gtest/gtest.h>

#ifdef GW_SETTINGS_WIDGETS

#include <QApplication>


#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/TestFiles.h"
#include "ui/kit/Alerts.h"
#include "ui/main/SettingsPane.h"

namespace gw::testing {
namespace {

using test::readFile;

// The widgets need the widget application, made before the fixture's.
class SettingsReset : public AppControllerFixture {
protected:
    void SetUp() override {
        // QApplication keeps references to argc and argv, so both are static and outlive this
        // call. The application is made once per process and stays for later tests.
        static int argc = 1;
        static char name[] = "settings-tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
        AppControllerFixture::SetUp();
    }
};

TEST_F(SettingsReset, KeepsHistoryAndRetention) {
    // The retention of 30 days and the two setup flags must survive the reset; the other four
    // values must not.
    writeSettings({{"historyRetentionDays", 30},
                   {"onboardingCompleted", true},
                   {"networkDisclosureAccepted", true},
                   {"paused", false},
                   {"holdShorteners", false},
                   {"appearance", "dark"},
                   {"targetBrowserBundleID", "firefox"}});
    AppController& controller = launchReady();
    controller.openURLs(event(quietLinks(3)));
    ASSERT_TRUE(spinUntil([&] { return controller.activity().entries().size() == 3; }));
    // An entry in memory may not be on disk yet, so the file is read only once the writer is done.
    ASSERT_TRUE(spinUntil([&] { return !controller.activity().hasPersistenceWorker(); }));
    const std::filesystem::path historyFile = root_ / "activity.json";
    const std::string before = readFile(historyFile);
    // Without this, a missing file would read the same before and after, and the comparison below
    // would prove nothing.
    ASSERT_FALSE(before.empty());

    SettingsPane::Services services;
    services.defaultsFile = root_ / "Glintwatch.conf";
    SettingsPane pane(services);
    pane.setHost(&controller);
    pane.refresh();

    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    Dialogs::setAlerts(alerts);
    alerts->script({0});  // "Reset Settings"
    pane.resetSettings();
    // The presenter is shared by the whole process, so it is put back before the first assertion
    // that could leave the test early.
    Dialogs::setAlerts(Dialogs::dialogAlerts());
    ASSERT_EQ(alerts->presented().size(), 1u);
    spin();
    // A history write started by the reset must land before the file is compared.
    ASSERT_TRUE(spinUntil([&] { return !controller.activity().hasPersistenceWorker(); }));

    const Settings stored = Settings::load(root_ / "settings.json", false).settings;
    // Starts from the defaults and sets only the three kept values, so any other leftover, such as
    // the dark appearance, fails the comparison.
    Settings expected;
    expected.historyRetentionDays = 30;
    expected.onboardingCompleted = true;
    expected.networkDisclosureAccepted = true;
    EXPECT_EQ(stored, expected) << "every other setting back to its default";
    EXPECT_EQ(controller.activity().entries().size(), 3u);
    EXPECT_EQ(readFile(historyFile), before) << "the history file is left byte for byte";
    EXPECT_TRUE(alerts_->alerts.empty()) << "no failure reported";
}

}  // namespace
}  // namespace gw::testing

#endif
