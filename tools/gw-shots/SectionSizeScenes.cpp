// Every section of the main window at the window's smallest size (720 × 480) and at 1000 × 700,
// with enough made-up data to fill it: a month of history with long outcomes and source names,
// trusted sites, past Cloud Checks and the settings of a machine with two browsers.
#include <QCoreApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "stores/Activity.h"
#include "stores/UserDefaults.h"
#include "tools/gw-shots/MainWindowStill.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"
#include "ui/main/TrustedSitesPane.h"

namespace {

using Outcome = gw::Activity::Outcome;

// The made-up machine behind the size scenes. The constructor fills the activity history and the
// trusted sites before any window opens, and the overrides fix what the panes ask of the system.
class SizeSceneHost final : public gw::shots::SceneHost {
public:
    // `options()` is static because it runs before the base class, and so this object, has been
    // constructed.
    SizeSceneHost() : SceneHost(options()) {
        const double now = gw::Activity::systemNow().time_since_epoch().count();
        struct Row {
            const char* domain;
            Outcome outcome;
            const char* source;
        };
        // One row for each outcome used here, with openedQuietly twice. The long domains and the
        // differing sources test how the columns share a narrow window.
        const Row rows[] = {
            {"github.com", Outcome::openedQuietly, "Thunderbird"},
            {"secure-paypa1-login.example", Outcome::heldTrusted, "Thunderbird"},
            {"docs.python.org", Outcome::openedQuietly, "Slack"},
            {"bit.ly", Outcome::passedThrough, "Signal"},
            {"account-review.example", Outcome::heldOpenedAnyway, "Element"},
            {"mozilla.org", Outcome::cloudChecked, "Slack"},
            {"parcel-tracking.example", Outcome::heldWentBack, "Evince"},
            {"wikipedia.org", Outcome::handoffFailed, "Thunderbird"},
        };
        // Counts across all rounds, from 0 to 31, so that the repeated rows still get different
        // dates.
        int index = 0;
        for (int round = 0; round < 4; ++round) {
            for (const Row& row : rows) {
                gw::Activity::Entry entry;
                entry.id = QUuid::createUuid();
                // Entries lie 20,000 seconds apart, about five and a half hours, and run from
                // oldest to newest. The first is 40 × 20,000 = 800,000 seconds old, a little over
                // nine days; the last, with index 31, is 9 × 20,000 = 180,000 seconds old, about
                // two days. With more than 40 entries the later ones would reach the present and
                // then the future.
                entry.date = gw::Activity::Date(std::chrono::duration<double>(now - (40 - index) * 20000.0));
                entry.urlString = std::string("https://") + row.domain + "/account/verify?session=8f2c";
                entry.registrableDomain = row.domain;
                entry.outcome = row.outcome;
                entry.sourceApp = row.source;
                // Only the cloudChecked and heldWentBack rows carry extra text, so the history
                // mixes plain entries with ones that have more to show.
                if (row.outcome == Outcome::cloudChecked)
                    entry.cloudCheckSummary = "Cloud Check: this domain was registered 10,243 days ago.";
                if (row.outcome == Outcome::heldWentBack)
                    entry.signalTexts = {"The domain looks like paypal.com but is not it."};
                activity().record(entry);
                ++index;
            }
        }
        // Eight sites, the number the Trusted Sites scene's title gives. Among them are a punycode
        // name and a very long one, to try the list's width.
        for (const char* domain : {"github.com", "wikipedia.org", "python.org", "kernel.org", "mozilla.org",
                                   "debian.org", "xn--mnchen-3ya.de", "a-very-long-registrable-domain-name.co.uk"})
            trust().add(domain);
    }

    bool loginItemEnabled() const override { return true; }
    gw::CloudCheckPaneAvailability cloudCheckAvailability() const override {
        return gw::CloudCheckPaneAvailability::available;
    }

private:
    // The browser chosen here, "chromium", is also an identifier in the list from
    // `settingsServices`, so the choice matches an installed browser. The two retention values are
    // set separately: 30 days in the local settings and 90 for the activity store.
    static Options options() {
        Options options;
        options.local.historyRetentionDays = 30;
        options.local.targetBrowserBundleID = "chromium";
        options.activityRetentionDays = 90;
        // The lists are empty apart from the fallback suffix list. The version text and the date
        // name the same fixed day, so neither changes from run to run.
        options.lists = gw::ThreatLists({}, {}, {}, gw::PublicSuffixList::fallback(), "2026.12.09",
                                        std::chrono::sys_days(std::chrono::year(2026) / 12 / 9));
        return options;
    }
};

// `otherBrowsers`: false for a computer with no browser but Glintwatch.
gw::SettingsPane::Services settingsServices(const std::filesystem::path& folder, bool otherBrowsers = true) {
    gw::SettingsPane::Services services;
    // Captures the flag by value, because the pane calls this after `settingsServices` has
    // returned.
    services.installedBrowsers = [otherBrowsers] {
        if (!otherBrowsers) return std::vector<gw::Interception::Browser>{};
        return std::vector<gw::Interception::Browser>{{"chromium", "Chromium Web Browser", "/usr/share/applications/chromium.desktop"},
                                                      {"firefox", "Firefox", "/usr/share/applications/firefox.desktop"}};
    };
    services.localizations = [] { return std::vector<std::string>{"en", "de", "fr"}; };
    services.inAppBrowsers = [] { return std::vector<gw::InAppBrowserApp>{}; };
    // Answers at once, inside the call, so the pane does not wait on a real notification service.
    services.notificationServiceQuery = [](std::function<void(bool)> done) { done(true); };
    services.openNotificationSettings = [] { return true; };
    services.revealFile = [](const std::filesystem::path&) {};
    // Both files lie in the folder passed in, which is the scene host's own, so the pane is not
    // pointed at the real user's log or settings.
    services.logFile = folder / "Glintwatch.log";
    services.defaultsFile = folder / "defaults.conf";
    services.uninstall = [] {};
    services.shortVersion = "1.4.2";
    services.buildNumber = "812";
    return services;
}

// Opens the main window on one section at a given size. The constructor prepares the stored
// settings and opens the window; `stage()` then picks the tab, selects an entry and scrolls.
class SizeStill final : public gw::shots::MainWindowStill {
public:
    // `toEnd`: the section scrolled to its end (a section taller than the window), in Activity
    // with the newest entry selected.
    SizeStill(gw::MainSection section, QSize size, bool toEnd = false, QString tab = {}, bool otherBrowsers = true)
        : MainWindowStill(std::make_unique<SizeSceneHost>()), toEnd_(toEnd), tab_(std::move(tab)) {
        // Written and synced before `open()`, since a value stored later would be missed by
        // whatever the window reads while it opens.
        gw::UserDefaults defaults(host().folder() / "defaults.conf");
        defaults.setBool(gw::UserDefaults::dashboardVisitedKey, true);
        defaults.sync();
        // A copy, captured by value below, so the pane factory does not depend on this
        // constructor's locals when it is called.
        const std::filesystem::path folder = host().folder();
        open(
            [folder, otherBrowsers](gw::MainSection wanted) -> QWidget* {
                // Makes panes for four sections. The others, dashboard and about among them, get
                // nullptr, so nothing made here stands in for them.
                switch (wanted) {
                case gw::MainSection::activity: return new gw::ActivityPane;
                case gw::MainSection::trustedSites: return new gw::TrustedSitesPane;
                case gw::MainSection::cloudCheck: return new gw::CloudCheckPane;
                case gw::MainSection::settings: return new gw::SettingsPane(settingsServices(folder, otherBrowsers));
                default: return nullptr;
                }
            },
            section, size);
        // Assigned in the body because a base class member cannot appear in this constructor's
        // initializer list.
        turnsAfterStage_ = 8;
    }

protected:
    void stage() override {
        // The cast gives null when no Settings pane has been made, and an empty tab leaves the
        // pane as it opened. Scenes of other sections pass through here untouched.
        if (auto* settings = dynamic_cast<gw::SettingsPane*>(window().cachedPane(gw::MainSection::settings));
            settings && !tab_.isEmpty()) {
            settings->selectTab(tab_);
            // Lets the new tab's layout settle. The scrolling below reads each bar's maximum,
            // which would otherwise still belong to the previous tab.
            for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
        }
        if (!toEnd_) return;
        // A pane can be cached without being on screen, so visibility is checked as well.
        if (auto* activity = dynamic_cast<gw::ActivityPane*>(window().cachedPane(gw::MainSection::activity));
            activity && activity->isVisible()) {
            // `front()` needs a history that is not empty; the 32 entries recorded by
            // `SizeSceneHost` see to that.
            activity->focusEntry(host().activity().entries().front().id);
            // Runs before the scrolling loop, so that events queued by the selection are handled
            // first and do not move the view away from its end afterwards.
            for (int turn = 0; turn < 40; ++turn) QCoreApplication::processEvents();
        }
        // The section's frame and any scrolling column inside it.
        for (QScrollArea* scroll : window().window()->findChildren<QScrollArea*>()) {
            // Hidden areas, such as those on other tabs, are left alone. Where the content fits,
            // the maximum equals the minimum and nothing moves.
            if (scroll->isVisible()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
    }

private:
    bool toEnd_;
    QString tab_;
};

// Section and size are template arguments so that each combination is a function without
// parameters, which a scene can register directly. No tab is passed, so Settings stays on the one
// it opens with.
template <gw::MainSection section, int width, int height, bool toEnd = false>
gw::shots::SceneBuild build() {
    return gw::shots::stillScene<SizeStill>(section, QSize(width, height), toEnd);
}

// A tab of Settings other than General.
gw::shots::SceneBuild buildSettingsTab(const char* tab, QSize size) {
    return gw::shots::stillScene<SizeStill>(gw::MainSection::settings, size, false, QString::fromLatin1(tab));
}

// Settings a little above the smallest height, where long titles and instructions wrap.
gw::shots::SceneBuild buildCheckingNarrow() {
    // Both a tab and the scroll are asked for: `stage()` selects Checking first and then scrolls
    // that tab to its end.
    return gw::shots::stillScene<SizeStill>(gw::MainSection::settings, QSize(720, 499), true, QStringLiteral("checking"));
}
// The tab is spelled out only because it comes before `otherBrowsers` in the parameter list, and a
// default argument cannot be skipped.
gw::shots::SceneBuild buildNoBrowserNarrow() {
    return gw::shots::stillScene<SizeStill>(gw::MainSection::settings, QSize(720, 499), false, QStringLiteral("general"),
                                            false);
}

// These wrappers take no arguments, as a registered scene function must, and fix the tab and size
// for `buildSettingsTab`.
gw::shots::SceneBuild buildUpdatesSmallest() { return buildSettingsTab("updates", QSize(720, 480)); }
gw::shots::SceneBuild buildAdvancedSmallest() { return buildSettingsTab("advanced", QSize(720, 480)); }
gw::shots::SceneBuild buildAdvancedCommon() { return buildSettingsTab("advanced", QSize(1000, 700)); }

}  // namespace

// Registers two scenes for a section. Neighbouring string literals join, so "activity" gives
// "size-activity-720x480" and "size-activity-1000x700". The parentheses around `build<...>` are
// needed: without them the preprocessor would split the template arguments at their commas. The
// last line has no semicolon, as the place of use supplies it.
#define GW_SIZE_SCENES(name, section, title)                                                                   \
    GW_SHOTS_SCENE("size-" name "-720x480", title " at the window's smallest size, 720 × 480",               \
                   (build<gw::MainSection::section, 720, 480>));                                              \
    GW_SHOTS_SCENE("size-" name "-1000x700", title " at 1000 × 700", (build<gw::MainSection::section, 1000, 700>))

GW_SIZE_SCENES("dashboard", dashboard, "the dashboard with a month of history");
GW_SIZE_SCENES("activity", activity, "the Activity section with a month of history");
GW_SIZE_SCENES("trusted-sites", trustedSites, "the Trusted Sites section with eight sites");
GW_SIZE_SCENES("cloudcheck", cloudCheck, "the Cloud Check section with past checks");
GW_SIZE_SCENES("settings", settings, "Settings on General");
GW_SIZE_SCENES("about", about, "the About section");

GW_SHOTS_SCENE("size-settings-updates-720x480", "Settings on Updates at the window's smallest size, 720 × 480",
               buildUpdatesSmallest);
GW_SHOTS_SCENE("size-settings-advanced-720x480", "Settings on Advanced at the window's smallest size, 720 × 480",
               buildAdvancedSmallest);
GW_SHOTS_SCENE("size-settings-checking-720x499", "Settings on Checking at 720 × 499, scrolled to its end: the card titles wrap",
               buildCheckingNarrow);
GW_SHOTS_SCENE("size-settings-nobrowser-720x499",
               "Settings on General at 720 × 499 with no other browser installed, the instruction wrapped",
               buildNoBrowserNarrow);
GW_SHOTS_SCENE("size-settings-advanced-1000x700", "Settings on Advanced at 1000 × 700", buildAdvancedCommon);

// Sections taller than the smallest window, scrolled to their end.
GW_SHOTS_SCENE("size-activity-720x480-end",
               "the Activity section at 720 × 480 with an entry selected, scrolled to its end",
               (build<gw::MainSection::activity, 720, 480, true>));
// No Activity pane is visible here, so `stage()` skips the selection and goes straight to
// scrolling.
GW_SHOTS_SCENE("size-cloudcheck-720x480-end", "the Cloud Check section at 720 × 480, scrolled to its end",
               (build<gw::MainSection::cloudCheck, 720, 480, true>));
GW_SHOTS_SCENE("size-about-720x480-end", "the About section at 720 × 480, scrolled to its end",
               (build<gw::MainSection::about, 720, 480, true>));
