// The main window's scenes: the activation gate narrow, wide, after a lost role and during an
// uninstall, the dashboard paused with a 30-day chart, with links held and empty, and About. Each
// runs the real window against a made-up host whose history and trusted sites live in a temporary
// folder.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "stores/Activity.h"
#include "stores/UserDefaults.h"
#include "tools/gw-shots/MainWindowStill.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/DashboardPane.h"
#include "ui/main/MainWindow.h"

namespace {

struct HostState {
    bool isDefaultBrowser = true;
    bool roleLost = false;
    bool removing = false;
    bool paused = false;
    std::int64_t historyDays = 30;
    bool threatData = true;
    bool firstVisit = false;
    int heldLinks = 0;
};

gw::shots::SceneHost::Options hostOptions(const HostState& state) {
    gw::shots::SceneHost::Options options;
    options.local.paused = state.paused;
    options.local.historyRetentionDays = state.historyDays;
    options.activityRetentionDays = 90;
    options.isDefaultBrowser = state.isDefaultBrowser;
    options.roleLost = state.roleLost;
    options.removing = state.removing;
    options.heldLinks = state.heldLinks;
    if (state.threatData) {
        options.lists = gw::ThreatLists({}, {}, {}, gw::PublicSuffixList::fallback(), "2026.12.09",
                                        std::chrono::sys_days(std::chrono::year(2026) / 12 / 9));
    }
    return options;
}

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

// The window with its own sections (the dashboard, the gate, About) and Cloud Check.
class SectionStill final : public gw::shots::MainWindowStill {
public:
    SectionStill(const HostState& state, gw::MainSection section, QSize content, bool history, int rangeDays)
        : MainWindowStill(std::make_unique<gw::shots::SceneHost>(hostOptions(state))), rangeDays_(rangeDays) {
        if (history) fillHistory(host().activity());
        if (history) {
            for (const char* domain : {"github.com", "mozilla.org", "wikipedia.org", "python.org"})
                host().trust().add(domain);
        }
        gw::UserDefaults defaults(host().folder() / "defaults.conf");
        defaults.setBool(gw::UserDefaults::dashboardVisitedKey, !state.firstVisit);
        defaults.sync();
        open(
            [](gw::MainSection wanted) -> QWidget* {
                return wanted == gw::MainSection::cloudCheck ? new gw::CloudCheckPane : nullptr;
            },
            section, content);
    }

protected:
    void stage() override {
        if (auto* dashboard = dynamic_cast<gw::DashboardPane*>(window().cachedPane(gw::MainSection::dashboard));
            dashboard != nullptr && rangeDays_ == 30)
            dashboard->rangeChanged(1);
    }

private:
    int rangeDays_;
};

gw::shots::SceneBuild still(const HostState& state, gw::MainSection section, QSize content, bool history,
                            int rangeDays = 7) {
    return gw::shots::stillScene<SectionStill>(state, section, content, history, rangeDays);
}

gw::shots::SceneBuild buildGateNarrow() {
    HostState state;
    state.isDefaultBrowser = false;
    return still(state, gw::MainSection::dashboard, QSize(860, 760), false);
}

gw::shots::SceneBuild buildGateWide() {
    HostState state;
    state.isDefaultBrowser = false;
    return still(state, gw::MainSection::dashboard, QSize(1180, 900), false);
}

gw::shots::SceneBuild buildCloudCheckRoleLost() {
    HostState state;
    state.isDefaultBrowser = false;
    state.roleLost = true;
    return still(state, gw::MainSection::cloudCheck, QSize(1180, 760), true);
}

gw::shots::SceneBuild buildGateLost() {
    HostState state;
    state.isDefaultBrowser = false;
    state.roleLost = true;
    return still(state, gw::MainSection::dashboard, QSize(1180, 900), false);
}

gw::shots::SceneBuild buildGateUninstalling() {
    HostState state;
    state.isDefaultBrowser = false;
    state.roleLost = true;
    state.removing = true;
    return still(state, gw::MainSection::dashboard, QSize(1180, 900), false);
}

gw::shots::SceneBuild buildDashboard() {
    HostState state;
    state.paused = true;
    return still(state, gw::MainSection::dashboard, QSize(1180, 760), true, 30);
}

gw::shots::SceneBuild buildDashboardHeld() {
    HostState state;
    state.heldLinks = 10;
    return still(state, gw::MainSection::dashboard, QSize(1180, 900), true);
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

// A window of 1400 × 840, as a user may size it.
gw::shots::SceneBuild buildAboutAt1400() {
    HostState state;
    return still(state, gw::MainSection::about, QSize(1400, 840), false);
}

}  // namespace

GW_SHOTS_SCENE("main-gate-narrow", "the main window's activation gate below 880 wide (single column)", buildGateNarrow);
GW_SHOTS_SCENE("main-gate-wide", "the main window's activation gate from 880 wide", buildGateWide);
GW_SHOTS_SCENE("main-gate-lost", "the activation gate after another browser took the role", buildGateLost);
GW_SHOTS_SCENE("main-gate-uninstalling", "the activation gate behind the uninstaller's last alert, the role handed back",
               buildGateUninstalling);
GW_SHOTS_SCENE("main-cloudcheck-role-lost", "the Cloud Check section, still reachable after another browser took the role",
               buildCloudCheckRoleLost);
GW_SHOTS_SCENE("main-dashboard", "the dashboard paused, with a month of history and the 30-day chart", buildDashboard);
GW_SHOTS_SCENE("main-dashboard-held", "the dashboard checking, with ten links held for review", buildDashboardHeld);
GW_SHOTS_SCENE("main-dashboard-empty", "the dashboard on a first visit: no history, no threat data", buildDashboardEmpty);
GW_SHOTS_SCENE("main-about", "the About section in two columns", buildAbout);
GW_SHOTS_SCENE("main-about-1400x840", "the About section in a 1400 × 840 window", buildAboutAt1400);
