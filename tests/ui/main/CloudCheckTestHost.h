// The Cloud Check pane's test set-up: a host whose checks go through the real Cloud Check client to
// the site peer on the loopback HTTPS server, over a real history in a temporary folder, and the
// fixture that shows a pane over it with a recording announcer.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMetaObject>

#include <deque>

#include "app/windows/MainWindowHost.h"
#include "online/cloudcheck/CloudCheck.h"
#include "stores/Activity.h"
#include "stores/Localization.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tests/support/SitePeer.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/StoreBackedHost.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/CloudCheckRows.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PagedTableCard.h"
#include "ui/review/ProgressSpinner.h"
#include "ui/review/SelectableText.h"

namespace gw::cloudchecktest {

using Kind = CloudCheck::CheckError::Kind;
using test::SitePeer;

inline const QDateTime fixedNow = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

inline Activity::Date at(const QDateTime& when) {
    return Activity::Date(std::chrono::duration<double>(double(when.toMSecsSinceEpoch()) / 1000.0));
}

inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 10'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A click on a row of the pane's table.
inline void clickRow(gw::CloudCheckPane& pane, int row) {
    pane.paged()->table()->selectionModel()->select(pane.paged()->model()->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

inline test::Reply jsonBody(std::string body) {
    test::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

inline void settle() {
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

class NoUpdater final : public UpdaterController {
public:
    bool sessionInProgress() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void resetUpdateCycle() override {}
    void checkForUpdates() override {}
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override { return std::nullopt; }
};

// A host whose checks go through the real client to the site peer and come back on the main thread
// as the application's do: a success from the pane is recorded in the history first, then the
// window refreshes the pane (`onRecorded`), then the completion runs. With `holdAnswers` the
// answers wait until the test releases them, in the order it chooses.
class CloudHost final : public test::StoreBackedHost {
public:
    explicit CloudHost(std::int64_t days = 30, bool withUpdater = false)
        : StoreBackedHost(stores(days)),
          client_(site.endpoint(), site.clientSession()),
          updates_(withUpdater ? Updates::ControllerFactory([] { return std::make_unique<NoUpdater>(); })
                               : Updates::ControllerFactory([] { return nullptr; }),
                   [] { return true; }) {
        updates_.start();
    }

    QUuid record(const std::string& domain, double minutesAgo, std::optional<std::string> summary) {
        Activity::Entry entry;
        entry.id = QUuid::createUuid();
        entry.date = at(fixedNow.addSecs(qint64(-minutesAgo * 60)));
        entry.registrableDomain = domain;
        entry.urlString = "https://www." + domain + "/stored";
        entry.outcome = Activity::Outcome::cloudChecked;
        entry.cloudCheckSummary = std::move(summary);
        activity().record(entry);
        return entry.id;
    }

    Updates& updates() override { return updates_; }
    void showOnboarding() override { ++onboardings; }
    void checkForUpdates() override { ++updateChecks; }

    CloudCheckPaneAvailability cloudCheckAvailability() const override { return availability; }
    void submitCloudCheck(const std::string& linkText, bool recordInActivity,
                          std::function<void(const CloudCheck::Answer&)> completion,
                          std::function<bool()> stillWanted) override {
        submitted.push_back(linkText);
        recorded.push_back(recordInActivity);
        if (refusal) {
            completion(CloudCheck::Answer::failure(CloudCheck::CheckError::refused(*refusal)));
            return;
        }
        if (scripted) {
            arrive({linkText, *scripted, std::move(completion), std::move(stillWanted)});
            return;
        }
        client_.checkInBackground(linkText, PublicSuffixList::fallback(),
                                  [this, linkText, completion = std::move(completion),
                                   stillWanted = std::move(stillWanted)](CloudCheck::Answer answer) {
                                      QMetaObject::invokeMethod(
                                          qApp,
                                          [this, linkText, completion, stillWanted, answer] {
                                              arrive({linkText, answer, completion, stillWanted});
                                          },
                                          Qt::QueuedConnection);
                                  });
    }

    struct Arrived {
        std::string linkText;
        CloudCheck::Answer answer;
        std::function<void(const CloudCheck::Answer&)> completion;
        std::function<bool()> stillWanted;
    };
    void arrive(Arrived arrived) {
        ++answered;
        if (holdAnswers) {
            held.push_back(std::move(arrived));
            return;
        }
        deliver(arrived);
    }
    // Delivers the held answer at `index` as the application would.
    void release(std::size_t index) {
        Arrived arrived = held.at(index);
        held.erase(held.begin() + std::ptrdiff_t(index));
        deliver(arrived);
    }
    void deliver(const Arrived& arrived) {
        // As the application: an answer the pane stopped waiting for is not recorded.
        if (arrived.answer.result && (!arrived.stillWanted || arrived.stillWanted())) {
            Activity::Entry entry;
            entry.id = QUuid::createUuid();
            entry.date = at(fixedNow);
            entry.urlString = arrived.linkText;
            entry.registrableDomain = arrived.answer.result->registrableDomain;
            entry.outcome = Activity::Outcome::cloudChecked;
            entry.cloudCheckSummary = "Cloud Check: " + arrived.answer.result->registrableDomain;
            activity().record(entry);
            if (onRecorded) onRecorded();
        }
        if (arrived.completion) arrived.completion(arrived.answer);
    }

    SitePeer site;
    CloudCheckPaneAvailability availability = CloudCheckPaneAvailability::available;
    std::optional<std::string> refusal;
    std::optional<CloudCheck::Answer> scripted;
    bool holdAnswers = false;
    std::vector<Arrived> held;
    std::function<void()> onRecorded;
    std::vector<std::string> submitted;
    std::vector<bool> recorded;
    int answered = 0;
    int onboardings = 0;
    int updateChecks = 0;

private:
    static Stores stores(std::int64_t days) {
        Stores stores;
        stores.local.historyRetentionDays = days;
        stores.historyDays = days;
        stores.activityClock = [] { return at(fixedNow); };
        return stores;
    }

    CloudCheck client_;
    Updates updates_;
};

class RecordingSink final : public Announcer::Sink {
public:
    explicit RecordingSink(std::vector<std::pair<QString, int>>* log) : log_(log) {}
    void announce(const QString& text, QWidget*, int priority) override { log_->emplace_back(text, priority); }

private:
    std::vector<std::pair<QString, int>>* log_;
};

inline CloudCheck::Answer resultAnswer(std::string domain, std::optional<int> age, std::vector<std::string> notes) {
    return CloudCheck::Answer::success(CloudCheck::Result{std::move(domain), age, std::move(notes)});
}

struct WithApp {
    WithApp() { test::kitApp(); }
};

struct CloudCheckPane : ::testing::Test, WithApp {
    explicit CloudCheckPane(std::int64_t days = 30, bool withUpdater = false) : host(days, withUpdater) {
        Announcer::shared().setSink(std::make_unique<RecordingSink>(&spoken));
        pane.setClock([] { return fixedNow; });
        pane.setHost(&host);
        host.onRecorded = [this] { pane.refresh(); };
        pane.resize(900, 1400);
        pane.show();
        QApplication::processEvents();
        pane.paged()->updatePageSize();
        pane.refresh();
    }
    ~CloudCheckPane() override { Announcer::shared().setSink(Announcer::accessibleAlertSink()); }

    void type(const QString& text) { pane.submitField()->setText(text); }
    void submitAndWait() {
        const int before = host.answered;
        pane.submit();
        ASSERT_TRUE(spinUntil([&] { return host.answered > before; }));
        QApplication::processEvents();
    }
    QString status() const { return pane.statusLabel()->plainText(); }
    bool statusShown() const { return !pane.statusRow()->isHidden() && !pane.statusLabel()->isHidden(); }
    std::vector<std::string> sentDomains() const {
        std::vector<std::string> domains;
        for (const auto& request : host.site.requests(SitePeer::cloudCheckRoute)) {
            domains.push_back(request.json ? request.json->value("registrable_domain").toString().toStdString() : "?");
        }
        return domains;
    }

    std::vector<std::pair<QString, int>> spoken;
    CloudHost host;
    gw::CloudCheckPane pane;
};


}  // namespace gw::cloudchecktest
