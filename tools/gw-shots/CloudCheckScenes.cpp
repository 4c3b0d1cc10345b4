// The Cloud Check section's scenes: an answer (a domain registered 3 days ago, with two notes)
// above a few past checks, the gate while setup is unfinished, and a check being waited for. Each
// runs the real main window with the real pane against a made-up host whose history lives in a
// temporary folder and whose checks are answered from the scene's script.
#include <QApplication>
#include <QItemSelectionModel>
#include <QScrollArea>
#include <QTreeView>

#include <chrono>
#include <memory>
#include <string>

#include "stores/Activity.h"
#include "tools/gw-shots/MainWindowStill.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/PaneTableView.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PagedTableCard.h"

namespace {

class CloudSceneHost final : public gw::shots::SceneHost {
public:
    explicit CloudSceneHost(gw::CloudCheckPaneAvailability availability)
        : SceneHost(options()), availability_(availability) {}

    // A past check `hoursAgo` hours back.
    void record(const char* domain, const char* link, double hoursAgo, const char* summary) {
        gw::Activity::Entry entry;
        entry.id = QUuid::createUuid();
        entry.date = gw::Activity::Date(
            std::chrono::duration<double>(gw::Activity::systemNow().time_since_epoch().count() - hoursAgo * 3600.0));
        entry.urlString = link;
        entry.registrableDomain = domain;
        entry.outcome = gw::Activity::Outcome::cloudChecked;
        entry.cloudCheckSummary = summary;
        activity().record(entry);
    }

    // The answer of the next check; none leaves the check waiting.
    std::optional<gw::CloudCheck::Answer> answer;

    gw::CloudCheckPaneAvailability cloudCheckAvailability() const override { return availability_; }
    void submitCloudCheck(const std::string&, bool, std::function<void(const gw::CloudCheck::Answer&)> completion,
                          std::function<bool()>) override {
        if (answer && completion) completion(*answer);
    }

private:
    static Options options() {
        Options options;
        options.local.historyRetentionDays = 30;
        return options;
    }

    gw::CloudCheckPaneAvailability availability_;
};

void fillHistory(CloudSceneHost& host) {
    host.record("mozilla.org", "https://www.mozilla.org/en-US/firefox/", 2,
                "Cloud Check: this domain was registered 10,243 days ago. Cloud Check used public registration data "
                "for this domain.");
    host.record("parcel-tracking.example", "https://parcel-tracking.example/track?id=…", 26,
                "Cloud Check: this domain was registered 12 days ago. The destination’s domain was registered very "
                "recently (12 days ago) — brand-new domains are common in scams.");
    host.record("kernel.org", "https://kernel.org/", 75,
                "Cloud Check: this domain was registered 10,902 days ago. Cloud Check used public registration data "
                "for this domain.");
}

enum class Moment { result, gate, waiting, detail };

class CloudStill final : public gw::shots::MainWindowStill {
public:
    explicit CloudStill(Moment moment)
        : MainWindowStill(std::make_unique<CloudSceneHost>(moment == Moment::gate
                                                               ? gw::CloudCheckPaneAvailability::needsSetup
                                                               : gw::CloudCheckPaneAvailability::available)),
          moment_(moment) {
        fillHistory(cloudHost());
        open(
            [](gw::MainSection section) -> QWidget* {
                return section == gw::MainSection::cloudCheck ? new gw::CloudCheckPane : nullptr;
            },
            gw::MainSection::cloudCheck, QSize(1180, 760));
    }

protected:
    void stage() override {
        auto* pane = dynamic_cast<gw::CloudCheckPane*>(window().cachedPane(gw::MainSection::cloudCheck));
        if (pane != nullptr && moment_ == Moment::detail) {
            // The second past check selected, scrolled into view.
            QTreeView* table = pane->paged()->table();
            table->selectionModel()->select(table->model()->index(1, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
            if (auto* scroll = pane->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(pane->detailCard(), 0, 24);
        } else if (pane != nullptr && moment_ != Moment::gate) {
            if (moment_ == Moment::result) {
                cloudHost().answer = gw::CloudCheck::Answer::success(gw::CloudCheck::Result{
                    "secure-billing-update.com",
                    3,
                    {"The destination’s domain was registered very recently (3 days ago) — brand-new domains are "
                     "common in scams.",
                     "Cloud Check used public registration data for this domain. The full link stayed on this "
                     "computer and was not opened by our server."}});
            }
            pane->submitField()->setText(QStringLiteral("secure-billing-update.com/account/verify?session=8f2c"));
            pane->submitField()->setCursorPosition(0);
            pane->submit();
        }
    }

private:
    CloudSceneHost& cloudHost() const { return static_cast<CloudSceneHost&>(host()); }

    Moment moment_;
};

gw::shots::SceneBuild still(Moment moment) { return gw::shots::stillScene<CloudStill>(moment); }

gw::shots::SceneBuild buildResult() { return still(Moment::result); }
gw::shots::SceneBuild buildGateSetup() { return still(Moment::gate); }
gw::shots::SceneBuild buildWaiting() { return still(Moment::waiting); }
gw::shots::SceneBuild buildDetail() { return still(Moment::detail); }

}  // namespace

GW_SHOTS_SCENE("cloudcheck-result",
               "the Cloud Check section with an answer: a domain registered 3 days ago and two notes",
               buildResult);
GW_SHOTS_SCENE("cloudcheck-gate-setup", "the Cloud Check section gated until setup accepts the network disclosure",
               buildGateSetup);
GW_SHOTS_SCENE("cloudcheck-waiting", "the Cloud Check section while a check is being waited for", buildWaiting);
GW_SHOTS_SCENE("cloudcheck-detail", "the Cloud Check section with a past check selected and its detail card",
               buildDetail);
