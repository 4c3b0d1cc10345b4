// The hold window end to end: this test process is the windowed application (controller, widget
// shell and hold window on the offscreen platform, live environment over temporary XDG folders and
// a fake browser), and the real launcher started as a second process delivers clicked links to it.
// A held link appears in the hold window; Open Anyway reaches the browser; Trust This Domain adds
// the domain and opens the link; an alert raised meanwhile sits on the hold window.
#include <gtest/gtest.h>

#ifdef GW_APP_WIDGETS

#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/SingleInstance.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/AlertDialog.h"
#include "ui/review/HoldWindow.h"
#include "ui/review/SelectableText.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

// Runs the event loop until the predicate holds or the limit passes.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HoldEndToEnd : public ::testing::Test {
protected:
    // One set of XDG folders and one single instance for the process: GIO and the instance lock
    // read them once.
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir();
        root_ = fs::path(folder_->path().toStdString());
        for (const char* name : {"data", "config", "runtime", "cache"}) fs::create_directories(root_ / name);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        writeFile(root_ / "fake-browser.sh",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened().string() + "'; done\n",
                  fs::perms::owner_all);
        writeFile(root_ / "data/applications/fake-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + (root_ / "fake-browser.sh").string() +
                      " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                  fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(support());
        fs::permissions(support(), fs::perms::owner_all);
        writeFile(support() / "settings.json",
                  nlohmann::json{{"targetBrowserBundleID", "fake-browser"},
                                 {"historyRetentionDays", 30},
                                 {"onboardingCompleted", true}}
                      .dump(),
                  fs::perms::owner_read | fs::perms::owner_write);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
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

    static fs::path opened() { return root_ / "opened.txt"; }
    static fs::path support() { return root_ / "data/Glintwatch"; }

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
        ASSERT_TRUE(waitFor([&] { return controller_->launched(); })) << "the threat data loads";
        hold_ = dynamic_cast<gw::HoldWindow*>(controller_->holdWindow());
        ASSERT_NE(hold_, nullptr) << "the real hold window, not a stand-in";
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
        const std::string program = std::string(GW_BIN_DIR) + "/glintwatch";
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(link.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = -1;
        ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // Waits until the link is on show in the hold window.
    void expectShown(const std::string& link) {
        ASSERT_TRUE(waitFor([&] {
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
    static inline fs::path root_;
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
    ASSERT_TRUE(waitFor([&] { return readFile(opened()) == link + "\n"; })) << readFile(opened());
    ASSERT_TRUE(waitFor([&] { return lastOutcome() == gw::Activity::Outcome::heldOpenedAnyway; }));
    EXPECT_FALSE(controller_->activeHold().has_value());
}

TEST_F(HoldEndToEnd, TrustThisDomainTrustsAndOpens) {
    const std::string link = "https://paypal.com.account-check.example/login";
    click(link);
    expectShown(link);
    ASSERT_NE(hold_->trustDomainButton(), nullptr);

    hold_->trustDomainButton()->click();
    ASSERT_TRUE(waitFor([&] { return readFile(opened()) == link + "\n"; })) << readFile(opened());
    EXPECT_TRUE(controller_->trust().snapshot().contains("account-check.example"));
    ASSERT_TRUE(waitFor([&] { return lastOutcome() == gw::Activity::Outcome::heldTrusted; }));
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
    EXPECT_TRUE(waitFor([&] { return dismissed; }));

    hold_->goBack();
    ASSERT_TRUE(waitFor([&] { return lastOutcome() == gw::Activity::Outcome::heldWentBack; }));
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
    ASSERT_TRUE(waitFor([&] {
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
    ASSERT_TRUE(waitFor([&] { return lastOutcome() == gw::Activity::Outcome::heldWentBack; }));
    EXPECT_FALSE(controller_->activeHold().has_value());
    EXPECT_FALSE(fs::exists(opened()));
    EXPECT_FALSE(controller_->trust().snapshot().contains("review-now.example"));
}

}  // namespace

#else

TEST(HoldEndToEnd, NeedsTheWindowedBuild) { GTEST_SKIP() << "built without the interface"; }

#endif
