// The Cloud Check pane with real widgets offscreen, over a real history in a temporary folder and
// the real Cloud Check client talking to the site peer on the loopback HTTPS server: what a
// submission sends (and what it never sends), the waiting state and its generations (a stale
// answer changes nothing on screen; a late success only adds its row), the result card, the
// failure statuses, the gate, and the past checks with their detail card, menu and actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QItemSelectionModel>
#include <QMetaObject>

#include <deque>

#include "app/MainWindowHost.h"
#include "online/CloudCheck.h"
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

namespace gw {
namespace {

using Kind = CloudCheck::CheckError::Kind;
using test::SitePeer;

const QDateTime fixedNow = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

Activity::Date at(const QDateTime& when) {
    return Activity::Date(std::chrono::duration<double>(double(when.toMSecsSinceEpoch()) / 1000.0));
}

bool spinUntil(const std::function<bool()>& done, int milliseconds = 10'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A click on a row of the pane's table.
void clickRow(CloudCheckPane& pane, int row) {
    pane.paged()->table()->selectionModel()->select(pane.paged()->model()->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

test::Reply jsonBody(std::string body) {
    test::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

void settle() {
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
class CloudHost final : public MainWindowHost {
public:
    explicit CloudHost(std::int64_t days = 30, bool withUpdater = false)
        : client_(site.endpoint(), site.clientSession()),
          updates_(withUpdater ? Updates::ControllerFactory([] { return std::make_unique<NoUpdater>(); })
                               : Updates::ControllerFactory([] { return nullptr; }),
                   [] { return true; }) {
        updates_.start();
        Settings local;
        local.historyRetentionDays = days;
        overlay_ = std::make_unique<ManagedSettingsOverlay>(std::make_shared<FixedManagedPreferenceSource>(), local);
        const std::filesystem::path root = folder_.path().toStdString();
        activity_ = std::make_unique<Activity>(days, true, root / "activity.json", PrivateFileIO::live(),
                                               [] { return at(fixedNow); });
        trust_ = std::make_unique<TrustList>(PublicSuffixList::fallback(), root / "trusted.json", PrivateFileIO::live(),
                                             true);
    }

    QUuid record(const std::string& domain, double minutesAgo, std::optional<std::string> summary) {
        Activity::Entry entry;
        entry.id = QUuid::createUuid();
        entry.date = at(fixedNow.addSecs(qint64(-minutesAgo * 60)));
        entry.registrableDomain = domain;
        entry.urlString = "https://www." + domain + "/stored";
        entry.outcome = Activity::Outcome::cloudChecked;
        entry.cloudCheckSummary = std::move(summary);
        activity_->record(entry);
        return entry.id;
    }

    bool isDefaultBrowser() const override { return true; }
    const ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    Activity& activity() override { return *activity_; }
    TrustList& trust() override { return *trust_; }
    const ThreatLists& threatLists() const override { return lists_; }
    Updates& updates() override { return updates_; }
    void handleClickedURL(const WebURL&, const std::optional<LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(AppStateFix) override {}
    void updateSettings(const std::function<void(Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override { ++onboardings; }
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override { ++updateChecks; }

    CloudCheckPaneAvailability cloudCheckAvailability() const override { return availability; }
    void submitCloudCheck(const std::string& linkText, bool recordInActivity,
                          std::function<void(const CloudCheck::Answer&)> completion) override {
        submitted.push_back(linkText);
        recorded.push_back(recordInActivity);
        if (refusal) {
            completion(CloudCheck::Answer::failure(CloudCheck::CheckError::refused(*refusal)));
            return;
        }
        if (scripted) {
            arrive({linkText, *scripted, std::move(completion)});
            return;
        }
        client_.checkInBackground(linkText, PublicSuffixList::fallback(),
                                  [this, linkText, completion = std::move(completion)](CloudCheck::Answer answer) {
                                      QMetaObject::invokeMethod(
                                          qApp,
                                          [this, linkText, completion, answer] { arrive({linkText, answer, completion}); },
                                          Qt::QueuedConnection);
                                  });
    }

    struct Arrived {
        std::string linkText;
        CloudCheck::Answer answer;
        std::function<void(const CloudCheck::Answer&)> completion;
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
        if (arrived.answer.result) {
            Activity::Entry entry;
            entry.id = QUuid::createUuid();
            entry.date = at(fixedNow);
            entry.urlString = arrived.linkText;
            entry.registrableDomain = arrived.answer.result->registrableDomain;
            entry.outcome = Activity::Outcome::cloudChecked;
            entry.cloudCheckSummary = "Cloud Check: " + arrived.answer.result->registrableDomain;
            activity_->record(entry);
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
    QTemporaryDir folder_;
    CloudCheck client_;
    ThreatLists lists_ = ThreatLists::empty();
    std::unique_ptr<ManagedSettingsOverlay> overlay_;
    std::unique_ptr<Activity> activity_;
    std::unique_ptr<TrustList> trust_;
    Updates updates_;
};

class RecordingSink final : public Announcer::Sink {
public:
    explicit RecordingSink(std::vector<std::pair<QString, int>>* log) : log_(log) {}
    void announce(const QString& text, QWidget*, int priority) override { log_->emplace_back(text, priority); }

private:
    std::vector<std::pair<QString, int>>* log_;
};

CloudCheck::Answer resultAnswer(std::string domain, std::optional<int> age, std::vector<std::string> notes) {
    return CloudCheck::Answer::success(CloudCheck::Result{std::move(domain), age, std::move(notes)});
}

struct WithApp {
    WithApp() { test::kitApp(); }
};

struct CloudCheckPaneTest : ::testing::Test, WithApp {
    explicit CloudCheckPaneTest(std::int64_t days = 30, bool withUpdater = false) : host(days, withUpdater) {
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
    ~CloudCheckPaneTest() override { Announcer::shared().setSink(Announcer::accessibleAlertSink()); }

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
    CloudCheckPane pane;
};

// MARK: Submitting

TEST(CloudCheckPaneText, SchemeIsAddedOnlyWhenTheTextDoesNotStartWithOne) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("example.com/path?q=1"), QStringLiteral("https://example.com/path?q=1")},
        {QStringLiteral("  \nhttps://example.com/x \t\n"), QStringLiteral("https://example.com/x")},
        {QStringLiteral("HTTP://Example.com"), QStringLiteral("HTTP://Example.com")},
        {QStringLiteral("ftp://files.example"), QStringLiteral("ftp://files.example")},
        {QStringLiteral("git+ssh://host.example"), QStringLiteral("git+ssh://host.example")},
        // A "://" further in is no scheme of this text.
        {QStringLiteral("example.com/?next=https://x.test"), QStringLiteral("https://example.com/?next=https://x.test")},
        {QStringLiteral("1http://example.com"), QStringLiteral("https://1http://example.com")},
        {QStringLiteral("mailto:someone@example.com"), QStringLiteral("https://mailto:someone@example.com")},
        {QStringLiteral(""), QString()},
        {QStringLiteral(" \n\t "), QString()},
    };
    for (const auto& [typed, sent] : cases) EXPECT_EQ(CloudCheckPane::submittedText(typed), sent) << typed.toStdString();
}

TEST_F(CloudCheckPaneTest, ChecksThePastedLinksDomainAndShowsTheResult) {
    host.site.registerDomain("bigshop.com", {3, false, false});
    type(QStringLiteral("  bigshop.com/orders?id=42#x \n"));
    pane.submit();
    // Waiting: the field is locked, the button reads Cancel, the spinner turns.
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(pane.submitButton()->accessibleName(), QStringLiteral("Stop waiting for this Cloud Check"));
    EXPECT_TRUE(pane.submitButton()->isEnabled());
    EXPECT_TRUE(pane.spinner()->isAnimating());
    EXPECT_EQ(spoken.back().first, QStringLiteral("Checking in the Cloud…"));
    ASSERT_TRUE(spinUntil([&] { return !pane.isRunning(); }));

    ASSERT_EQ(host.submitted, std::vector<std::string>{"https://bigshop.com/orders?id=42#x"});
    EXPECT_EQ(host.recorded, std::vector<bool>{true});
    EXPECT_EQ(sentDomains(), std::vector<std::string>{"bigshop.com"});
    EXPECT_TRUE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Check in the Cloud"));
    EXPECT_EQ(pane.submitButton()->accessibleName(), QStringLiteral("Check this link’s public domain"));
    EXPECT_FALSE(pane.spinner()->isAnimating());
    EXPECT_FALSE(pane.resultCard()->isHidden());
    ASSERT_EQ(pane.resultTexts().size(), 5);
    EXPECT_EQ(pane.resultTexts()[0], QStringLiteral("What Cloud Check found"));
    EXPECT_EQ(pane.resultTexts()[1], QStringLiteral("Public registrable domain: bigshop.com"));
    EXPECT_EQ(pane.resultTexts()[2], QStringLiteral("The domain was registered 3 days ago."));
    EXPECT_FALSE(statusShown());
    EXPECT_EQ(spoken.back().first, QStringLiteral("Cloud Check finished"));
    // Recorded by the application, then shown among the past checks.
    ASSERT_EQ(pane.historyRows().size(), 1u);
    EXPECT_EQ(pane.historyRows()[0].registrableDomain, "bigshop.com");
}

TEST_F(CloudCheckPaneTest, EmptyTextAsksForALinkAndSendsNothing) {
    for (const QString& typed : {QString(), QStringLiteral("  \n\t ")}) {
        type(typed);
        pane.submit();
        EXPECT_FALSE(pane.isRunning());
        EXPECT_TRUE(statusShown());
        EXPECT_EQ(status(), QStringLiteral("Enter a link to check."));
        EXPECT_EQ(pane.statusLabel()->text().runs().front().color, Theme::danger);
        EXPECT_TRUE(pane.updateButton()->isHidden());
    }
    EXPECT_TRUE(host.submitted.empty());
    EXPECT_EQ(host.site.requestCount(), 0u);
}

TEST_F(CloudCheckPaneTest, TextWithoutARegistrableDomainIsRefusedWithoutARequest) {
    for (const QString& typed : {QStringLiteral("localhost/admin"), QStringLiteral("192.168.1.10/login"),
                                 QStringLiteral("ftp://files.example.com/x"), QStringLiteral("com")}) {
        type(typed);
        submitAndWait();
        EXPECT_FALSE(pane.isRunning());
        EXPECT_EQ(status(), QStringLiteral("Glintwatch could not safely reduce this link to a public registrable "
                                           "domain, so nothing was sent."))
            << typed.toStdString();
        EXPECT_TRUE(pane.submitField()->isEnabled());
    }
    EXPECT_EQ(host.site.requestCount(), 0u);
    EXPECT_TRUE(pane.historyRows().empty());
}

TEST_F(CloudCheckPaneTest, ALinkNamedInTheQueryDoesNotStopThePrefix) {
    host.site.registerDomain("example.com", {4000, false, false});
    type(QStringLiteral("example.com/?next=https://x.test"));
    submitAndWait();
    EXPECT_EQ(host.submitted, std::vector<std::string>{"https://example.com/?next=https://x.test"});
    EXPECT_EQ(sentDomains(), std::vector<std::string>{"example.com"});
    EXPECT_FALSE(pane.resultCard()->isHidden());
}

// MARK: Generations

TEST_F(CloudCheckPaneTest, StaleCompletionChangesNothing) {
    host.holdAnswers = true;
    host.site.registerDomain("first.com", {10, false, false});
    host.site.registerDomain("second.com", {2000, false, false});
    type(QStringLiteral("first.com"));
    pane.submit();
    pane.submit();  // Cancel: stop waiting
    EXPECT_FALSE(pane.isRunning());
    type(QStringLiteral("second.com"));
    pane.submit();
    ASSERT_TRUE(spinUntil([&] { return host.held.size() == 2; }));
    // Whichever arrived first, the first submission's answer is released first.
    const std::size_t first = host.held[0].linkText == "https://first.com" ? 0 : 1;
    host.release(first);
    QApplication::processEvents();
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_FALSE(statusShown());
    // The application recorded it all the same.
    ASSERT_EQ(pane.historyRows().size(), 1u);
    EXPECT_EQ(pane.historyRows()[0].registrableDomain, "first.com");

    host.release(0);
    EXPECT_FALSE(pane.isRunning());
    EXPECT_FALSE(pane.resultCard()->isHidden());
    EXPECT_EQ(pane.resultTexts()[1], QStringLiteral("Public registrable domain: second.com"));
    EXPECT_EQ(pane.resultTexts()[2], QStringLiteral("The domain was registered 2,000 days ago."));
    EXPECT_EQ(pane.historyRows().size(), 2u);
}

TEST_F(CloudCheckPaneTest, StoppedWaitingSaysALateSuccessStillAppearsAndOnlyAddsTheRow) {
    host.holdAnswers = true;
    host.site.registerDomain("late.com", {10, false, false});
    type(QStringLiteral("late.com"));
    pane.submit();
    const std::uint64_t submitted = pane.flight();
    pane.submit();
    EXPECT_EQ(pane.flight(), submitted + 1);
    EXPECT_FALSE(pane.isRunning());
    EXPECT_TRUE(pane.submitField()->isEnabled());
    EXPECT_EQ(pane.submitButton()->text(), QStringLiteral("Check in the Cloud"));
    EXPECT_FALSE(pane.spinner()->isAnimating());
    const QString stopped =
        QStringLiteral("Stopped waiting for Cloud Check. If the check still finishes, it appears under Past checks.");
    EXPECT_EQ(status(), stopped);
    EXPECT_EQ(pane.statusLabel()->text().runs().front().color, Theme::inkSoft);
    // Stopping sends nothing more.
    EXPECT_EQ(host.submitted.size(), 1u);

    ASSERT_TRUE(spinUntil([&] { return host.held.size() == 1; }));
    host.release(0);
    QApplication::processEvents();
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_EQ(status(), stopped);
    ASSERT_EQ(pane.historyRows().size(), 1u);
    EXPECT_EQ(pane.historyRows()[0].registrableDomain, "late.com");
}

TEST_F(CloudCheckPaneTest, ANewSubmissionHidesTheLastAnswerAndStatus) {
    host.scripted = resultAnswer("one.com", 5, {"Note."});
    type(QStringLiteral("one.com"));
    pane.submit();
    EXPECT_FALSE(pane.resultCard()->isHidden());
    host.scripted.reset();
    host.holdAnswers = true;
    type(QStringLiteral("two.com"));
    pane.submit();
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_FALSE(statusShown());
    // A refresh while waiting keeps the waiting state.
    pane.refresh();
    EXPECT_TRUE(pane.isRunning());
    EXPECT_FALSE(pane.submitField()->isEnabled());
}

// MARK: Result card

TEST_F(CloudCheckPaneTest, TheAgeLineAndOneRowPerNote) {
    // The English table holds the singular form.
    const std::filesystem::path tables = std::filesystem::path(GW_SHARE_DIR) / "translations";
    ASSERT_TRUE(std::filesystem::exists(tables / "glintwatch_en.qm")) << "build gw_translations first";
    L10n::install(tables, "en");
    struct Case {
        std::optional<int> age;
        QString line;
    };
    const std::vector<Case> cases{
        {std::nullopt, QStringLiteral("How old the domain is could not be determined.")},
        {0, QStringLiteral("The domain was registered today.")},
        {1, QStringLiteral("The domain was registered 1 day ago.")},
        {365, QStringLiteral("The domain was registered 365 days ago.")},
    };
    for (const Case& item : cases) {
        host.scripted = resultAnswer("age.com", item.age, {"A.", "B.", "C."});
        type(QStringLiteral("age.com"));
        pane.submit();
        ASSERT_EQ(pane.resultTexts().size(), 6);
        EXPECT_EQ(pane.resultTexts()[2], item.line);
        EXPECT_EQ(pane.resultTexts().mid(3), (QStringList{"A.", "B.", "C."}));
    }
    settle();
    // Three notes: three info rows after the age row, nothing left of earlier answers.
    EXPECT_EQ(pane.resultCard()->findChildren<SelectableText*>().size(), 1);
}

TEST_F(CloudCheckPaneTest, ServerTextIsShownLiterally) {
    host.scripted = resultAnswer("<b>x</b>.com", 3, {"<b>bold</b> \u202Etxt.exe\nnext line"});
    type(QStringLiteral("whatever.com"));
    pane.submit();
    ASSERT_EQ(pane.resultTexts().size(), 4);
    EXPECT_EQ(pane.resultTexts()[1], QStringLiteral("Public registrable domain: <b>x</b>.com"));
    EXPECT_EQ(pane.resultTexts()[3], QStringLiteral("<b>bold</b> <U+202E>txt.exe\u240Anext line"));
    auto* domain = pane.resultCard()->findChild<SelectableText*>(QStringLiteral("cloudCheckResultDomain"));
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->toPlainText(), QStringLiteral("Public registrable domain: <b>x</b>.com"));
    bool found = false;
    for (AttributedLabel* label : pane.resultCard()->findChildren<AttributedLabel*>()) {
        if (label->plainText() == pane.resultTexts()[3]) found = true;
    }
    EXPECT_TRUE(found);
}

// MARK: Failures and the gate

struct CloudCheckPaneUpdaterTest : CloudCheckPaneTest {
    CloudCheckPaneUpdaterTest() : CloudCheckPaneTest(30, true) {}
};

TEST_F(CloudCheckPaneTest, FailuresShowTheirStatusAndLeaveThePaneIdle) {
    host.site.registerDomain("down.com", {10, false, false});
    host.site.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) {
        return SitePeer::errorReply(503, "unavailable", "Try later.");
    });
    type(QStringLiteral("down.com"));
    submitAndWait();
    EXPECT_EQ(status(), QStringLiteral("Cloud Check needs the server and it isn’t reachable. Check your connection "
                                       "and try again."));
    EXPECT_TRUE(pane.updateButton()->isHidden());
    EXPECT_TRUE(pane.submitField()->isEnabled());
    EXPECT_EQ(spoken.back().second, Announcer::highPriority);

    host.site.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) {
        return jsonBody(R"({"ok":true})");
    });
    submitAndWait();
    EXPECT_EQ(status(), QStringLiteral("Cloud Check answered in a form this version doesn’t understand. Check for "
                                       "updates and try again."));
    // No updater in this copy: the text alone.
    EXPECT_TRUE(pane.updateButton()->isHidden());
    EXPECT_TRUE(pane.resultCard()->isHidden());
    EXPECT_TRUE(pane.historyRows().empty());
}

TEST_F(CloudCheckPaneUpdaterTest, AnAnswerNotUnderstoodOffersCheckForUpdates) {
    host.site.replaceAnswer(SitePeer::cloudCheckRoute, [](const SitePeer::Request&) {
        return jsonBody(R"({"ok":true,"surprise":1})");
    });
    type(QStringLiteral("odd.com"));
    submitAndWait();
    ASSERT_FALSE(pane.updateButton()->isHidden());
    pane.updateButton()->click();
    EXPECT_EQ(host.updateChecks, 1);
    // Another failure takes the offer away again.
    type(QStringLiteral("localhost"));
    submitAndWait();
    EXPECT_TRUE(pane.updateButton()->isHidden());
}

TEST_F(CloudCheckPaneTest, TheGateReplacesTheSubmitRow) {
    EXPECT_FALSE(pane.gate());
    EXPECT_FALSE(pane.submitRow()->isHidden());
    EXPECT_TRUE(pane.gateCard()->isHidden());

    host.availability = CloudCheckPaneAvailability::needsSetup;
    pane.refresh();
    EXPECT_TRUE(pane.submitRow()->isHidden());
    EXPECT_FALSE(pane.gateCard()->isHidden());
    EXPECT_EQ(pane.gateMessage()->plainText(),
              QStringLiteral("Finish setup and accept the network disclosure before using this online service."));
    EXPECT_FALSE(pane.gateSetupButton()->isHidden());
    pane.gateSetupButton()->click();
    EXPECT_EQ(host.onboardings, 1);

    host.availability = CloudCheckPaneAvailability::disabledByPolicy;
    pane.refresh();
    EXPECT_EQ(pane.gateMessage()->plainText(), QStringLiteral("Cloud Check is disabled by your organization."));
    EXPECT_TRUE(pane.gateSetupButton()->isHidden());

    host.availability = CloudCheckPaneAvailability::noServer;
    pane.refresh();
    EXPECT_FALSE(pane.gateCard()->isHidden());
    EXPECT_TRUE(pane.gateSetupButton()->isHidden());

    // Accepted and published: the window refreshes the pane and the gate goes.
    host.availability = CloudCheckPaneAvailability::available;
    pane.refresh();
    EXPECT_FALSE(pane.submitRow()->isHidden());
    EXPECT_TRUE(pane.gateCard()->isHidden());
}

TEST_F(CloudCheckPaneTest, TheApplicationsRefusalBecomesTheGate) {
    host.refusal = "Cloud Check is disabled by your organization.";
    type(QStringLiteral("example.com"));
    pane.submit();
    EXPECT_FALSE(pane.isRunning());
    EXPECT_TRUE(pane.submitRow()->isHidden());
    EXPECT_EQ(pane.gateMessage()->plainText(), QStringLiteral("Cloud Check is disabled by your organization."));
    EXPECT_TRUE(pane.gateSetupButton()->isHidden());
    EXPECT_FALSE(statusShown());
    EXPECT_EQ(spoken.back(), std::make_pair(QStringLiteral("Cloud Check is disabled by your organization."),
                                            Announcer::highPriority));
    EXPECT_EQ(host.site.requestCount(), 0u);
}

TEST_F(CloudCheckPaneTest, WithoutAHostNothingHappens) {
    CloudCheckPane alone;
    alone.submitField()->setText(QStringLiteral("example.com"));
    alone.submit();
    alone.refresh();
    alone.finishSetup();
    alone.checkForUpdates();
    EXPECT_FALSE(alone.isRunning());
    EXPECT_TRUE(alone.statusRow()->isHidden());
    EXPECT_EQ(host.site.requestCount(), 0u);
}

// MARK: Past checks

struct CloudCheckPaneHistoryOffTest : CloudCheckPaneTest {
    CloudCheckPaneHistoryOffTest() : CloudCheckPaneTest(0) {}
};

TEST_F(CloudCheckPaneHistoryOffTest, NothingIsRecordedButTheResultShows) {
    EXPECT_EQ(pane.paged()->empty()->plainText(), QStringLiteral("Keep history is set to Off, so nothing is recorded."));
    host.site.registerDomain("quiet.com", {40, false, false});
    type(QStringLiteral("quiet.com"));
    submitAndWait();
    EXPECT_FALSE(pane.resultCard()->isHidden());
    EXPECT_TRUE(pane.historyRows().empty());
    EXPECT_TRUE(pane.paged()->showsEmptyState());
}

TEST_F(CloudCheckPaneTest, OnlyCloudChecksAreListedNewestFirst) {
    EXPECT_EQ(pane.paged()->empty()->plainText(), QStringLiteral("No Cloud Checks from this computer yet."));
    host.record("old.com", 30, std::string("Cloud Check: old"));
    host.record("none.com", 20, std::nullopt);
    host.record("new.com", 10, std::string("Cloud Check: new"));
    pane.refresh();
    ASSERT_EQ(pane.historyRows().size(), 2u);
    EXPECT_EQ(pane.historyRows()[0].registrableDomain, "new.com");
    EXPECT_EQ(pane.historyRows()[1].registrableDomain, "old.com");
    EXPECT_FALSE(pane.paged()->showsEmptyState());
}

TEST(CloudCheckRowsTest, SummarySortIgnoresCaseAndKeepsTiesNewestFirst) {
    auto entry = [](const char* domain, double seconds, std::optional<std::string> summary) {
        Activity::Entry made;
        made.id = QUuid::createUuid();
        made.date = Activity::Date(std::chrono::duration<double>(seconds));
        made.registrableDomain = domain;
        made.urlString = std::string("https://") + domain;
        made.cloudCheckSummary = std::move(summary);
        return made;
    };
    const std::vector<Activity::Entry> list{entry("a.com", 100, "beta"), entry("b.com", 300, "Alpha"),
                                            entry("c.com", 200, "BETA"), entry("d.com", 400, std::nullopt)};
    auto domains = [](const std::vector<Activity::Entry>& sorted) {
        std::vector<std::string> names;
        for (const auto& item : sorted) names.push_back(*item.registrableDomain);
        return names;
    };
    EXPECT_EQ(domains(CloudCheckRows::rows(list)), (std::vector<std::string>{"a.com", "b.com", "c.com"}));
    EXPECT_EQ(domains(CloudCheckRows::sorted(list, SortDescriptor{QStringLiteral("summary"), true})),
              (std::vector<std::string>{"d.com", "b.com", "c.com", "a.com"}));
    EXPECT_EQ(domains(CloudCheckRows::sorted(list, SortDescriptor{QStringLiteral("summary"), false})),
              (std::vector<std::string>{"c.com", "a.com", "b.com", "d.com"}));
    EXPECT_EQ(domains(CloudCheckRows::sorted(list, SortDescriptor{QStringLiteral("date"), true})),
              (std::vector<std::string>{"a.com", "c.com", "b.com", "d.com"}));
}

TEST_F(CloudCheckPaneTest, TheSelectionShowsItsDetailAndSurvivesRefreshes) {
    host.record("kept.com", 30, std::string("Cloud Check: this domain was registered 40 days ago."));
    const QUuid gone = host.record("gone.com", 10, std::string("Cloud Check: gone"));
    pane.refresh();
    EXPECT_FALSE(pane.isDetailShown());
    clickRow(pane, 1);
    ASSERT_EQ(pane.selectedID(), pane.historyRows()[1].id);
    EXPECT_TRUE(pane.isDetailShown());
    EXPECT_EQ(pane.detailDomain()->plainText(), QStringLiteral("kept.com"));
    EXPECT_EQ(pane.detailURL()->toPlainText(), QString::fromStdString(pane.historyRows()[1].urlString));
    EXPECT_EQ(pane.detailSummary()->plainText(),
              QStringLiteral("Cloud Check: this domain was registered 40 days ago."));
    EXPECT_FALSE(pane.detailWhen()->plainText().isEmpty());

    pane.refresh();
    EXPECT_TRUE(pane.isDetailShown());
    EXPECT_EQ(pane.paged()->table()->selectionModel()->selectedRows().front().row(), 1);

    // Removed elsewhere: the next refresh clears the selection and hides the card.
    clickRow(pane, 0);
    ASSERT_EQ(pane.selectedID(), gone);
    host.activity().remove(gone);
    pane.refresh();
    EXPECT_FALSE(pane.selectedID());
    EXPECT_FALSE(pane.isDetailShown());
    EXPECT_TRUE(pane.paged()->table()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(CloudCheckPaneTest, TheRowMenuCopyAndShowInActivity) {
    host.record("first.com", 30, std::string("Cloud Check: first"));
    const QUuid second = host.record("second.com", 10, std::string("Cloud Check: second"));
    pane.refresh();
    std::vector<QUuid> revealed;
    pane.onRevealInActivity = [&](const QUuid& id) { revealed.push_back(id); };

    // Below the rows: both items disabled, nothing selected.
    QMenu* menu = pane.prepareRowMenu(-1);
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(pane.selectedID());

    // A row not selected is selected (and detailed) first.
    menu = pane.prepareRowMenu(0);
    for (QAction* action : menu->actions()) EXPECT_TRUE(action->isEnabled());
    EXPECT_EQ(pane.selectedID(), second);
    EXPECT_TRUE(pane.isDetailShown());

    const QString stored = QString::fromStdString(pane.historyRows()[0].urlString);
    ASSERT_FALSE(stored.isEmpty());
    QGuiApplication::clipboard()->setText(QStringLiteral("typed text"));
    menu->actions().at(0)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stored);
    menu->actions().at(1)->trigger();
    EXPECT_EQ(revealed, std::vector<QUuid>{second});

    // The table's Copy gives the stored link too.
    ASSERT_TRUE(pane.paged()->table()->copyableSelection);
    EXPECT_EQ(pane.paged()->table()->copyableSelection(), stored);
}

TEST_F(CloudCheckPaneTest, StoredTextInThePastChecksIsShownLiterally) {
    host.record("markup.com", 10, std::string("<b>Cloud</b>\u202ECheck"));
    pane.refresh();
    clickRow(pane, 0);
    EXPECT_EQ(pane.detailSummary()->plainText(), QStringLiteral("<b>Cloud</b><U+202E>Check"));
}

// MARK: The main window

TEST(CloudCheckPaneWindow, ShowInActivityOpensTheEntryInTheActivitySection) {
    test::kitApp();
    CloudHost host;
    const QUuid id = host.record("shown.com", 10, std::string("Cloud Check: shown"));
    QTemporaryDir defaults;
    MainWindow window(
        &host,
        [](MainSection section) -> QWidget* {
            if (section == MainSection::cloudCheck) return new CloudCheckPane;
            if (section == MainSection::activity) return new ActivityPane;
            return nullptr;
        },
        std::filesystem::path(defaults.path().toStdString()) / "defaults.conf");
    window.select(MainSection::cloudCheck);
    auto* pane = qobject_cast<CloudCheckPane*>(window.cachedPane(MainSection::cloudCheck));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->host(), &host);
    ASSERT_EQ(pane->historyRows().size(), 1u);
    clickRow(*pane, 0);
    pane->showSelectedInActivity();
    EXPECT_EQ(window.current(), MainSection::activity);
    auto* activity = qobject_cast<ActivityPane*>(window.cachedPane(MainSection::activity));
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(activity->selectedID(), id);
}

}  // namespace
}  // namespace gw
