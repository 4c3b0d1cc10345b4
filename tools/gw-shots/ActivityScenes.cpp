// The Activity section's scenes: a held entry with three reasons selected beside a page of history,
// and the empty history with "Keep history" set to Off. Each runs the real main window with the
// real pane against a made-up host whose history and trusted sites live in a temporary folder.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "stores/Activity.h"
#include "tools/gw-shots/MainWindowStill.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/MainWindow.h"

namespace {

using Outcome = gw::Activity::Outcome;

// Two days of made-up history, newest last recorded; answers the held entry with three reasons.
QUuid fillHistory(gw::Activity& activity) {
    const double now = gw::Activity::systemNow().time_since_epoch().count();
    struct Row {
        const char* domain;
        Outcome outcome;
        const char* source;
        const char* bundle;
    };
    const Row rows[] = {
        {"github.com", Outcome::openedQuietly, "Thunderbird", "org.mozilla.Thunderbird"},
        {"docs.python.org", Outcome::openedQuietly, "Slack", "com.slack.Slack"},
        {"bit.ly", Outcome::passedThrough, "Signal", "org.signal.Signal"},
        {"wikipedia.org", Outcome::openedQuietly, "Thunderbird", "org.mozilla.Thunderbird"},
        {"news.ycombinator.com", Outcome::openedQuietly, "Evince", "org.gnome.Evince"},
        {"mozilla.org", Outcome::cloudChecked, "Slack", "com.slack.Slack"},
        {"account-review.example", Outcome::heldOpenedAnyway, "Thunderbird", "org.mozilla.Thunderbird"},
        {"kernel.org", Outcome::openedQuietly, "Element", "im.riot.Riot"},
    };
    int index = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Row& row : rows) {
            gw::Activity::Entry entry;
            entry.id = QUuid::createUuid();
            entry.date = gw::Activity::Date(std::chrono::duration<double>(now - (60 - index) * 2700.0));
            entry.urlString = std::string("https://") + row.domain + "/";
            entry.registrableDomain = row.domain;
            entry.outcome = row.outcome;
            entry.sourceApp = row.source;
            entry.sourceBundleID = row.bundle;
            if (row.outcome == Outcome::cloudChecked) entry.cloudCheckSummary = "Cloud Check: no known threats.";
            activity.record(entry);
            ++index;
        }
    }
    gw::Activity::Entry held;
    held.id = QUuid::createUuid();
    held.date = gw::Activity::Date(std::chrono::duration<double>(now - 240.0));
    held.urlString = "https://secure-paypa1-login.example/";
    held.registrableDomain = "secure-paypa1-login.example";
    held.outcome = Outcome::heldWentBack;
    held.sourceApp = "Thunderbird";
    held.sourceBundleID = "org.mozilla.Thunderbird";
    held.signalTexts = {"The domain looks like paypal.com but is not it.",
                        "The domain was registered 3 days ago.",
                        "The page asks for a password on a domain you have never visited."};
    activity.record(held);
    return held.id;
}

class ActivityStill final : public gw::shots::MainWindowStill {
public:
    ActivityStill(std::int64_t historyDays, bool withHistory, QSize content)
        : MainWindowStill(std::make_unique<gw::shots::SceneHost>(options(historyDays))) {
        if (withHistory) heldID_ = fillHistory(host().activity());
        open(
            [](gw::MainSection section) -> QWidget* {
                return section == gw::MainSection::activity ? new gw::ActivityPane : nullptr;
            },
            gw::MainSection::activity, content);
    }

protected:
    void stage() override {
        if (!heldID_) return;
        if (auto* pane = dynamic_cast<gw::ActivityPane*>(window().cachedPane(gw::MainSection::activity)))
            pane->focusEntry(*heldID_);
    }

private:
    static gw::shots::SceneHost::Options options(std::int64_t historyDays) {
        gw::shots::SceneHost::Options options;
        options.local.historyRetentionDays = historyDays;
        options.activityRetentionDays = historyDays;
        return options;
    }

    std::optional<QUuid> heldID_;
};

gw::shots::SceneBuild buildDetail() {
    return gw::shots::stillScene<ActivityStill>(30, true, QSize(1180, 760));
}
gw::shots::SceneBuild buildEmptyOff() {
    return gw::shots::stillScene<ActivityStill>(0, false, QSize(1180, 760));
}

}  // namespace

GW_SHOTS_SCENE("activity-detail", "the Activity section with a held entry's three reasons in the detail card",
               buildDetail);
GW_SHOTS_SCENE("activity-empty-off", "the Activity section with history off and nothing recorded", buildEmptyOff);
