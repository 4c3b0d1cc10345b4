// The Activity section's scenes: a held entry with three reasons selected beside a page of history,
// and the empty history with "Keep history" set to Off. Each runs the real main window with the
// real pane against a made-up host whose history and trusted sites live in a temporary folder.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

#include "app/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/MainWindow.h"

namespace {

using Outcome = gw::Activity::Outcome;

class ActivitySceneHost final : public gw::MainWindowHost {
public:
    explicit ActivitySceneHost(std::int64_t historyDays) {
        gw::Settings local;
        local.historyRetentionDays = historyDays;
        overlay_ = std::make_unique<gw::ManagedSettingsOverlay>(std::make_shared<gw::FixedManagedPreferenceSource>(),
                                                                local);
        const std::filesystem::path root = folder_.path().toStdString();
        activity_ = std::make_unique<gw::Activity>(historyDays, true, root / "activity.json", gw::PrivateFileIO::live());
        trust_ = std::make_unique<gw::TrustList>(gw::PublicSuffixList::fallback(), root / "trusted.json",
                                                 gw::PrivateFileIO::live(), true);
    }

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    bool isDefaultBrowser() const override { return true; }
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
    gw::ThreatLists lists_ = gw::ThreatLists::empty();
    std::unique_ptr<gw::ManagedSettingsOverlay> overlay_;
    std::unique_ptr<gw::Activity> activity_;
    std::unique_ptr<gw::TrustList> trust_;
    gw::Updates updates_;
};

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

class ActivityStill final : public QWidget {
public:
    ActivityStill(std::int64_t historyDays, bool withHistory, QSize content)
        : host_(std::make_unique<ActivitySceneHost>(historyDays)) {
        if (withHistory) heldID_ = fillHistory(host_->activity());
        window_ = std::make_unique<gw::MainWindow>(
            host_.get(),
            [](gw::MainSection section) -> QWidget* {
                return section == gw::MainSection::activity ? new gw::ActivityPane : nullptr;
            },
            host_->folder() / "defaults.conf");
        window_->select(gw::MainSection::activity);
        window_->window()->centralWidget()->setFixedSize(content);
        label_ = new QLabel(this);
        resize(content);
        label_->setGeometry(QRect(QPoint(0, 0), content));
    }

    void refresh() {
        window_->show();
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        window_->select(gw::MainSection::activity);
        if (heldID_) {
            if (auto* pane = dynamic_cast<gw::ActivityPane*>(window_->cachedPane(gw::MainSection::activity)))
                pane->focusEntry(*heldID_);
        }
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        label_->setPixmap(window_->window()->centralWidget()->grab());
    }

private:
    std::unique_ptr<ActivitySceneHost> host_;
    std::unique_ptr<gw::MainWindow> window_;
    std::optional<QUuid> heldID_;
    QLabel* label_;
};

gw::shots::SceneBuild still(std::int64_t historyDays, bool withHistory, QSize content) {
    auto view = std::make_unique<ActivityStill>(historyDays, withHistory, content);
    ActivityStill* raw = view.get();
    gw::shots::SceneBuild build;
    build.widget = std::move(view);
    build.afterShow = [raw] { raw->refresh(); };
    return build;
}

gw::shots::SceneBuild buildDetail() { return still(30, true, QSize(1180, 760)); }
gw::shots::SceneBuild buildEmptyOff() { return still(0, false, QSize(1180, 760)); }

}  // namespace

GW_SHOTS_SCENE("activity-detail", "the Activity section with a held entry's three reasons in the detail card",
               buildDetail);
GW_SHOTS_SCENE("activity-empty-off", "the Activity section with history off and nothing recorded", buildEmptyOff);
