// The hold window end to end: this test process is the windowed application (controller, widget
// shell and hold window on the offscreen platform, live environment over temporary XDG folders and
// a fake browser), and the real launcher started as a second process delivers clicked links to it.
// A held link appears in the hold window; Open Anyway reaches the browser; Trust This Domain adds
// the domain and opens the link; an alert raised meanwhile sits on the hold window.
#include <gtest/gtest.h>

#ifdef GW_APP_WIDGETS

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/SingleInstance.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/AlertDialog.h"
#include "ui/review/HoldWindow.h"
#include "ui/review/SelectableText.h"

namespace {

namespace fs = std::filesystem;
using gw::test::readFile;
using gw::test::waitUntil;

class HoldEndToEnd : public ::testing::Test {
protected:
    // One set of XDG folders and one single instance for the process: GIO and the instance lock
    // read them once. Every suite of this file shares them (a second set would send the clicks to
    // folders no instance of this process listens in).
    static void SetUpTestSuite() {
        if (application_ != nullptr) return;
        folder_ = new QTemporaryDir();
        home_ = new gw::test::PrivateHome(fs::path(folder_->path().toStdString()));
        home_->installFakeBrowser(opened());
        home_->writeSettings(nlohmann::json{{"targetBrowserBundleID", "fake-browser"},
                                            {"historyRetentionDays", 30},
                                            {"onboardingCompleted", true}}
                                 .dump());
        home_->use();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        static int argc = 1;
        static char name[] = "hold-end-to-end";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        gw::Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
        gw::HoldWindow::setAnimationsOverride(false);
        claimed_ = gw::SingleInstance::claim({});
    }

    static fs::path opened() { return home_->root() / "opened.txt"; }

    void SetUp() override {
        ASSERT_TRUE(claimed_) << "this process is the single instance";
        fs::remove(opened());
        gw::AppEnvironment environment = gw::AppEnvironment::live({});
        gw::useWidgetWindows(environment);
        if (const std::optional<nlohmann::json> forced = managedValues()) {
            environment.managedSource = std::make_shared<gw::FixedManagedPreferenceSource>(*forced);
        }
        alerts_ = environment.alerts;
        controller_ = std::make_unique<gw::AppController>(std::move(environment));
        controller_->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return controller_->launched(); })) << "the threat data loads";
        EXPECT_EQ(controller_->holdWindow(), nullptr) << "the hold window is made with the first hold";
    }

    // Values an organization forces for this test; none by default (the live policy file).
    virtual std::optional<nlohmann::json> managedValues() const { return std::nullopt; }

    // The visible alert saying `message`, if any. Chosen by what it says: the application's
    // windows come in no particular order, and another alert may be up at the same time.
    static gw::AlertDialog* visibleAlert(const QString& message) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<gw::AlertDialog*>(widget);
            if (box && box->isVisible() && box->alert().message == message) return box;
        }
        return nullptr;
    }

    void TearDown() override {
        controller_->prepareToQuit();
        controller_.reset();
        QApplication::processEvents();
    }

    // Clicks a link: the launcher hands it to this process and exits.
    void click(const std::string& link) {
        EXPECT_EQ(gw::test::runProgram(std::string(GW_BIN_DIR) + "/glintwatch", {link}), 0);
    }

    // Waits until the link is on show in the hold window.
    void expectShown(const std::string& link) {
        ASSERT_TRUE(waitUntil([&] { return controller_->holdWindow() != nullptr; })) << "a hold makes the window";
        hold_ = dynamic_cast<gw::HoldWindow*>(controller_->holdWindow());
        ASSERT_NE(hold_, nullptr) << "the widget hold window";
        ASSERT_TRUE(waitUntil([&] {
            return hold_->window()->isVisible() && !hold_->decided() && hold_->dissected() &&
                   hold_->dissected()->original == link;
        })) << "the held link appears in the hold window";
        auto* view = qobject_cast<gw::SelectableText*>(hold_->linkView());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->shownText().toStdString(), link);
        ASSERT_TRUE(controller_->activeHold().has_value());
        EXPECT_EQ(hold_->holdID(), controller_->activeHold()->id);
    }

    std::optional<gw::Activity::Outcome> lastOutcome() {
        const auto& entries = controller_->activity().entries();
        if (entries.empty()) return std::nullopt;
        return entries.front().outcome;
    }

    static inline QTemporaryDir* folder_ = nullptr;
    static inline gw::test::PrivateHome* home_ = nullptr;
    static inline QApplication* application_ = nullptr;
    static inline bool claimed_ = false;
    std::shared_ptr<gw::AppAlertPresenter> alerts_;
    std::unique_ptr<gw::AppController> controller_;
    gw::HoldWindow* hold_ = nullptr;
};

TEST_F(HoldEndToEnd, OpenAnywayReachesTheBrowser) {
    const std::string link = "https://paypal.com.secure-login.example/verify";
    click(link);
    expectShown(link);
    EXPECT_FALSE(fs::exists(opened())) << "nothing opens before the user decides";

    hold_->openAnywayButton()->click();
    EXPECT_FALSE(hold_->window()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return readFile(opened()) == link + "\n"; })) << readFile(opened());
    ASSERT_TRUE(waitUntil([&] { return lastOutcome() == gw::Activity::Outcome::heldOpenedAnyway; }));
    EXPECT_FALSE(controller_->activeHold().has_value());
}

TEST_F(HoldEndToEnd, TrustThisDomainTrustsAndOpens) {
    const std::string link = "https://paypal.com.account-check.example/login";
    click(link);
    expectShown(link);
    ASSERT_NE(hold_->trustDomainButton(), nullptr);

    hold_->trustDomainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return readFile(opened()) == link + "\n"; })) << readFile(opened());
    EXPECT_TRUE(controller_->trust().snapshot().contains("account-check.example"));
    ASSERT_TRUE(waitUntil([&] { return lastOutcome() == gw::Activity::Outcome::heldTrusted; }));
}

TEST_F(HoldEndToEnd, AlertsRaisedWhileTheHoldIsShownSitAboveIt) {
    const std::string link = "https://paypal.com.verify-account.example/";
    click(link);
    expectShown(link);

    gw::AlertContent content;
    content.message = "A message";
    bool dismissed = false;
    alerts_->present(content, [&](int) { dismissed = true; });
    gw::AlertDialog* box = visibleAlert(QStringLiteral("A message"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), hold_->window());
    box->buttons().front()->click();
    EXPECT_TRUE(waitUntil([&] { return dismissed; }));

    hold_->goBack();
    ASSERT_TRUE(waitUntil([&] { return lastOutcome() == gw::Activity::Outcome::heldWentBack; }));
    EXPECT_FALSE(fs::exists(opened()));
}

// An organization that turns off the trusted-site bypass: Trust This Domain answers the hold and
// raises an alert, and the hold stays the controller's until the alert is dismissed.
class HoldEndToEndWithoutBypass : public HoldEndToEnd {
protected:
    std::optional<nlohmann::json> managedValues() const override {
        return nlohmann::json{{"disableTrustedSiteBypass", true}};
    }
};

TEST_F(HoldEndToEndWithoutBypass, ReviewNowInThePanelLeavesAnAnsweredHoldClosed) {
    const std::string link = "https://paypal.com.review-now.example/";
    click(link);
    expectShown(link);
    ASSERT_NE(hold_->trustDomainButton(), nullptr);
    hold_->trustDomainButton()->click();
    gw::AlertDialog* box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (box = visibleAlert(QStringLiteral("Trusted-site bypass is disabled by your organization"))) != nullptr;
    })) << "the policy alert is up";
    EXPECT_FALSE(hold_->window()->isVisible());
    ASSERT_TRUE(controller_->activeHold().has_value()) << "the alert holds the hold open";

    auto* panel = dynamic_cast<gw::MenuBarPanel*>(controller_->panel());
    ASSERT_NE(panel, nullptr) << "the real panel";
    panel->reviewHeldLink();
    QApplication::processEvents();
    EXPECT_FALSE(hold_->window()->isVisible()) << "an answered hold is not shown again";

    box->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return lastOutcome() == gw::Activity::Outcome::heldWentBack; }));
    EXPECT_FALSE(controller_->activeHold().has_value());
    EXPECT_FALSE(fs::exists(opened()));
    EXPECT_FALSE(controller_->trust().snapshot().contains("review-now.example"));
}

}  // namespace

#else

TEST(HoldEndToEnd, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the interface"; }

#endif
