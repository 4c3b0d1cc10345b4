// The main window's scenes: the activation gate narrow and wide, the dashboard paused with a
// 30-day chart and empty, and About. Each runs the real window against a made-up host whose
// history and trusted sites live in a temporary folder.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "stores/UserDefaults.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/DashboardPane.h"
#include "ui/main/MainWindow.h"

namespace {

struct HostState {
    bool isDefaultBrowser = true;
    bool paused = false;
    std::int64_t historyDays = 30;
    bool threatData = true;
    bool firstVisit = false;
};

class SceneHost final : public gw::MainWindowHost {
public:
    explicit SceneHost(const HostState& state)
        : isDefault_(state.isDefaultBrowser),
          lists_(state.threatData ? gw::ThreatLists({}, {}, {}, gw::PublicSuffixList::fallback(), "2026.12.09",
                                                    std::chrono::sys_days(std::chrono::year(2026) / 12 / 9))
                                  : gw::ThreatLists::empty()) {
        gw::Settings local;
        local.paused = state.paused;
        local.historyRetentionDays = state.historyDays;
        overlay_ = std::make_unique<gw::ManagedSettingsOverlay>(std::make_shared<gw::FixedManagedPreferenceSource>(),
                                                                local);
        const std::filesystem::path root = folder_.path().toStdString();
        activity_ = std::make_unique<gw::Activity>(90, true, root / "activity.json", gw::PrivateFileIO::live());
        trust_ = std::make_unique<gw::TrustList>(gw::PublicSuffixList::fallback(), root / "trusted.json",
                                                 gw::PrivateFileIO::live(), true);
    }

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    bool isDefaultBrowser() const override { return isDefault_; }
    const gw::ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    gw::Activity& activity() override { return *activity_; }
    gw::TrustList& trust() override { return *trust_; }
    const gw::ThreatLists& threatLists() const override { return lists_; }
    gw::Updates& updates() override { return updates_; }
    void handleClickedURL(const gw::WebURL&, const std::optional<gw::LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(gw::AppStateFix) override {}
    void updateSettings(const std::function<void(gw::Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override {}

private:
    QTemporaryDir folder_;
    bool isDefault_;
    gw::ThreatLists lists_;
    std::unique_ptr<gw::ManagedSettingsOverlay> overlay_;
    std::unique_ptr<gw::Activity> activity_;
    std::unique_ptr<gw::TrustList> trust_;
    gw::Updates updates_;
};

// A month of made-up history: a few links a day, some held, a few Cloud Checks.
void fillHistory(gw::Activity& activity) {
    using Outcome = gw::Activity::Outcome;
    const double now = gw::Activity::systemNow().time_since_epoch().count();
    const char* domains[] = {"github.com",      "account-review.example", "news.ycombinator.com", "wikipedia.org",
                             "bit.ly",          "docs.python.org",        "paypal-login.example", "mozilla.org"};
    std::vector<gw::Activity::Entry> entries;
    for (int day = 29; day >= 0; --day) {
        const int count = 2 + (day * 7 + 3) % 9;
        for (int i = 0; i < count; ++i) {
            gw::Activity::Entry entry;
            entry.id = QUuid::createUuid();
            entry.date = gw::Activity::Date(std::chrono::duration<double>(now - day * 86400.0 - (count - i) * 1500.0));
            const char* domain = domains[(day + i) % 8];
            entry.registrableDomain = domain;
            entry.urlString = std::string("https://") + domain;
            entry.outcome = (i + day) % 6 == 1 ? Outcome::heldWentBack
                            : (i + day) % 11 == 4 ? Outcome::passedThrough
                                                  : Outcome::openedQuietly;
            if ((i * 3 + day) % 17 == 5) {
                entry.outcome = Outcome::cloudChecked;
                entry.cloudCheckSummary = "Registered 12 years ago";
            }
            activity.record(entry);
        }
    }
}

// The main window drawn into the scene: shown offscreen beside it and grabbed after the scene shows.
class MainWindowStill final : public QWidget {
public:
    MainWindowStill(const HostState& state, gw::MainSection section, QSize content, bool history, int rangeDays)
        : host_(std::make_unique<SceneHost>(state)), rangeDays_(rangeDays) {
        if (history) fillHistory(host_->activity());
        if (history) {
            for (const char* domain : {"github.com", "mozilla.org", "wikipedia.org", "python.org"})
                host_->trust().add(domain);
        }
        gw::UserDefaults defaults(host_->folder() / "defaults.conf");
        defaults.setBool(gw::UserDefaults::dashboardVisitedKey, !state.firstVisit);
        defaults.sync();
        window_ = std::make_unique<gw::MainWindow>(host_.get(), [](gw::MainSection) -> QWidget* { return nullptr; },
                                                   host_->folder() / "defaults.conf");
        window_->select(section);
        window_->window()->centralWidget()->setFixedSize(content);
        label_ = new QLabel(this);
        resize(content);
        label_->setGeometry(QRect(QPoint(0, 0), content));
    }
    void refresh() {
        window_->show();
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        window_->select(window_->current());
        if (auto* dashboard = dynamic_cast<gw::DashboardPane*>(window_->cachedPane(gw::MainSection::dashboard));
            dashboard != nullptr && rangeDays_ == 30)
            dashboard->rangeChanged(1);
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        label_->setPixmap(window_->window()->centralWidget()->grab());
    }

private:
    std::unique_ptr<SceneHost> host_;
    std::unique_ptr<gw::MainWindow> window_;
    QLabel* label_;
    int rangeDays_;
};

gw::shots::SceneBuild still(const HostState& state, gw::MainSection section, QSize content, bool history,
                            int rangeDays = 7) {
    auto view = std::make_unique<MainWindowStill>(state, section, content, history, rangeDays);
    MainWindowStill* raw = view.get();
    gw::shots::SceneBuild build;
    build.widget = std::move(view);
    build.afterShow = [raw] { raw->refresh(); };
    return build;
}

gw::shots::SceneBuild buildGateNarrow() {
    HostState state;
    state.isDefaultBrowser = false;
    return still(state, gw::MainSection::dashboard, QSize(860, 760), false);
}

gw::shots::SceneBuild buildGateWide() {
    HostState state;
    state.isDefaultBrowser = false;
    return still(state, gw::MainSection::activity, QSize(1180, 900), false);
}

gw::shots::SceneBuild buildDashboard() {
    HostState state;
    state.paused = true;
    return still(state, gw::MainSection::dashboard, QSize(1180, 760), true, 30);
}

gw::shots::SceneBuild buildDashboardEmpty() {
    HostState state;
    state.threatData = false;
    state.firstVisit = true;
    return still(state, gw::MainSection::dashboard, QSize(860, 1100), false);
}

gw::shots::SceneBuild buildAbout() {
    HostState state;
    state.isDefaultBrowser = false;
    return still(state, gw::MainSection::about, QSize(1180, 900), false);
}

}  // namespace

GW_SHOTS_SCENE("main-gate-narrow", "the main window's activation gate below 880 wide (single column)", buildGateNarrow);
GW_SHOTS_SCENE("main-gate-wide", "the main window's activation gate from 880 wide", buildGateWide);
GW_SHOTS_SCENE("main-dashboard", "the dashboard paused, with a month of history and the 30-day chart", buildDashboard);
GW_SHOTS_SCENE("main-dashboard-empty", "the dashboard on a first visit: no history, no threat data", buildDashboardEmpty);
GW_SHOTS_SCENE("main-about", "the About section in two columns", buildAbout);
