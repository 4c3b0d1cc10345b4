// The controller's problem-report entry points with the real client against the site peer: the
// pair of reports (the home folder as "~" in the log), one form at a time (the prefill only for a
// new one), the disclosure gate, a send whose received body is the preview, removal, and "Copy
// Diagnostics" with its clipboard text and alert.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "platform/AppPaths.h"
#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/SitePeer.h"

namespace gw {
namespace {

using test::SitePeer;

// Test double for the form. The two reports are overwritten by each update(), but update() carries
// no prefill, so prefill keeps whatever the form was created with. The two counters let a test
// tell a refreshed form from a newly built one.
struct RecordingReportWindow final : ProblemReportWindowInterface {
    ProblemReport sansLog;
    std::optional<ProblemReport> withLog;
    std::optional<std::string> prefill;
    int updates = 0;
    int shows = 0;
    void update(const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog) override {
        sansLog = reportSansLog;
        withLog = reportWithLog;
        ++updates;
    }
    void show() override { ++shows; }
};

// Each test sets the inputs it needs (browsers_, isDefault_), calls launch(), then drives the
// controller and reads what the replaced environment functions recorded in window_, clipboard_ and
// site_.
class ProblemReportEntryPoints : public testing::AppControllerFixture {
protected:
    // Settings and customize_ are both in place before launchReady() runs. A second launch() in
    // one test rewrites both, which is how the disclosure test moves from refused to accepted.
    AppController& launch(bool disclosureAccepted = true) {
        writeSettings({{"historyRetentionDays", 30},
                       {"onboardingCompleted", true},
                       {"networkDisclosureAccepted", disclosureAccepted},
                       {"targetBrowserBundleID", "firefox-esr"}});
        customize_ = [this](AppEnvironment& environment) {
            // The endpoint argument is ignored and the client is aimed at the peer, so a report
            // ends up in site_ whatever server the build names.
            environment.makeProblemReportClient = [this](const std::optional<ServerEndpoint>&) {
                return std::make_unique<ProblemReportClient>(site_.endpoint(), site_.clientSession());
            };
            environment.windows.makeProblemReportWindow =
                [this](ProblemReportHost* host, const ProblemReport& sansLog, const std::optional<ProblemReport>& withLog,
                       const std::optional<std::string>& prefill) -> std::unique_ptr<ProblemReportWindowInterface> {
                host_ = host;
                auto window = std::make_unique<RecordingReportWindow>();
                // The first reports are stored directly instead of through update(), so a fresh
                // form has updates == 0 and the counter reflects refreshes alone.
                window->sansLog = sansLog;
                window->withLog = withLog;
                window->prefill = prefill;
                // Ownership passes to the caller with the returned unique_ptr. window_ merely
                // observes, so after a form has closed it must not be read until the next form has
                // been made.
                window_ = window.get();
                ++windowsMade_;
                return window;
            };
            environment.copyToClipboard = [this](const std::string& text) { clipboard_.push_back(text); };
            // Decided while the environment is being customized: browsers_ has to be filled before
            // launch(). Left empty, the fixture's own installedBrowsers stays in place.
            if (!browsers_.empty()) environment.installedBrowsers = [this] { return browsers_; };
        };
        return launchReady();
    }

    // Sends one report and spins until it is answered. An empty result means the report was
    // accepted, and text is the message for the user.
    std::optional<std::string> send(AppController& controller, const ProblemReport& report) {
        // Two levels keep "not answered yet" (outer empty) apart from "answered without an error"
        // (inner empty).
        std::optional<std::optional<std::string>> answer;
        controller.sendProblemReport("me@example.org", "Links from my mail app open twice.", report,
                                     [&answer](const std::optional<std::string>& message) { answer = message; });
        EXPECT_FALSE(answer);  // always later, on the main thread
        EXPECT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
        // A send that never answers returns this text, so it can't pass for the empty optional
        // that means success.
        return answer.value_or("no answer");
    }

    SitePeer site_;
    ProblemReportHost* host_ = nullptr;
    RecordingReportWindow* window_ = nullptr;
    int windowsMade_ = 0;
    // One entry per copy, so its size also tells how often something was copied.
    std::vector<std::string> clipboard_;
    std::vector<Interception::Browser> browsers_;
};

TEST_F(ProblemReportEntryPoints, BuildsThePairWithTheHomeFolderAsTilde) {
    AppController& controller = launch();
    // Logged before the reports are built, because the log excerpt is expected to hold this line.
    Log::info("opened " + AppPaths::home().string() + "/Downloads/notes.txt");
    const auto [sansLog, withLog] = controller.buildProblemReports();
    // The pair differs only in the log: both halves carry the same diagnostics, and the first half
    // has an empty tail.
    EXPECT_EQ(sansLog.diagnostics(), withLog.diagnostics());
    EXPECT_TRUE(sansLog.logTail().empty());
    EXPECT_NE(withLog.logTail().find("opened ~/Downloads/notes.txt"), std::string::npos) << withLog.logTail();
    // The positive match above would still hold if another line kept the full path, so the whole
    // tail is searched for the home folder.
    EXPECT_EQ(withLog.logTail().find(AppPaths::home().string() + "/"), std::string::npos);
    // With browsers_ empty the ID appears alone. The next test supplies a name and gets "Firefox
    // ESR (firefox-esr)".
    EXPECT_EQ(sansLog.diagnostics().at("target_browser"), "firefox-esr");
    EXPECT_EQ(sansLog.diagnostics().at("default_handler"), "Glintwatch");
    EXPECT_EQ(sansLog.diagnostics().at("threat_data"), controller.threatLists().version());
    // Without a log tail the preview leaves out the heading too, not just the lines below it.
    EXPECT_EQ(sansLog.previewText().find("Recent log"), std::string::npos);
}

// The form and the copied text show the chosen browser by its name, not only by its desktop ID.
TEST_F(ProblemReportEntryPoints, TheChosenBrowserIsNamed) {
    // Set before launch(), which looks at it only once. The chosen browser is second in the list,
    // so taking the first entry instead of matching the ID would give "Chromium" and fail.
    browsers_ = {{"chromium", "Chromium", {}}, {"firefox-esr", "Firefox ESR", {}}};
    AppController& controller = launch();
    const ProblemReport report = controller.buildProblemReports().first;
    EXPECT_EQ(report.diagnostics().at("target_browser"), "Firefox ESR (firefox-esr)");
    EXPECT_NE(report.previewText().find("Your browser: Firefox ESR (firefox-esr)"), std::string::npos);
    controller.copyDiagnostics();
    ASSERT_EQ(clipboard_.size(), 1u);
    // The newlines on both sides pin the complete line, so extra text before or after the value
    // would fail.
    EXPECT_NE(clipboard_[0].find("\ntarget_browser: Firefox ESR (firefox-esr)\n"), std::string::npos) << clipboard_[0];
}

TEST_F(ProblemReportEntryPoints, OneFormAtATimeWithThePrefillOnlyWhenNew) {
    AppController& controller = launch();
    // Baseline for the policy checks: accessory without a form, regular while one is open,
    // accessory again after it closes.
    ASSERT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
    controller.openProblemReport(std::string("A link was held that I believe is fine."));
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(host_, static_cast<ProblemReportHost*>(&controller));
    EXPECT_EQ(window_->prefill, "A link was held that I believe is fine.");
    EXPECT_TRUE(window_->withLog);
    EXPECT_EQ(window_->shows, 1);
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::regular);

    // The panel's entry (through its host face) refreshes and brings the open form forward.
    static_cast<PanelHost&>(controller).openProblemReport(std::string("ignored"));
    // The second request made no new form: still one window, now with one update and a second
    // show.
    EXPECT_EQ(windowsMade_, 1);
    EXPECT_EQ(window_->updates, 1);
    EXPECT_EQ(window_->shows, 2);
    // The new prefill is dropped, so opening the form again can't replace the text it started
    // with.
    EXPECT_EQ(window_->prefill, "A link was held that I believe is fine.");

    // The controller learns of the close through this call. It then lets go of the window, which
    // is why the next request builds a second one.
    controller.problemReportWindowDidClose();
    EXPECT_EQ(controller.reportWindow(), nullptr);
    EXPECT_EQ(controller.activationPolicy(), ActivationPolicy::accessory);
    static_cast<MainWindowHost&>(controller).openProblemReport(std::nullopt);
    EXPECT_EQ(windowsMade_, 2);
    // window_ now points at the second form. Its empty prefill shows that nothing carried over
    // from the first.
    EXPECT_EQ(window_->prefill, std::nullopt);
}

TEST_F(ProblemReportEntryPoints, SendsOnlyAfterTheDisclosureAndTheBodyIsThePreview) {
    AppController& refused = launch(false);
    const auto [sansLog, withLog] = refused.buildProblemReports();
    // The refusal also arrives later, as send() checks, so callers handle it like any other
    // answer.
    EXPECT_EQ(send(refused, withLog), "Finish setup and accept the network disclosure before using this online service.");
    // Refused before anything reached the network, rather than by the server.
    EXPECT_EQ(site_.requestCount(), 0u);
    // Ends the first controller before launch(true) writes new settings. The reference refused is
    // dead from here on.
    controller_.reset();

    AppController& controller = launch(true);
    Log::info("a line for the excerpt");
    // The second of the pair is the report with the log, so the comparison below covers the
    // excerpt as well.
    const ProblemReport report = controller.buildProblemReports().second;
    EXPECT_EQ(send(controller, report), std::nullopt);
    const auto requests = site_.requests(SitePeer::reportRoute);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].json);
    ProblemReport::Diagnostics received;
    const QJsonObject diagnostics = requests[0].json->value("diagnostics").toObject();
    // Rebuilds the map from the JSON that arrived. toString() gives an empty string for a value
    // that isn't a string, so a field sent as a number would not match its text in the report.
    for (auto value = diagnostics.begin(); value != diagnostics.end(); ++value) {
        received[value.key().toStdString()] = value->toString().toStdString();
    }
    const std::string logTail = requests[0].json->value("log_tail").toString().toStdString();
    EXPECT_EQ(received, report.diagnostics());
    EXPECT_EQ(logTail, report.logTail());
    // A report made purely from the received fields yields the same preview, so what the user was
    // shown is what was sent.
    EXPECT_EQ(ProblemReport(received, logTail).previewText(), report.previewText());
}

TEST_F(ProblemReportEntryPoints, RemovalStopsTheClient) {
    AppController& controller = launch();
    bool done = false;
    controller.prepareForRemoval([&done] { done = true; });
    EXPECT_TRUE(testing::spinUntil([&] { return done; }));
    // Removal stops the client but keeps the object, so a later send still has something to answer
    // it.
    ASSERT_NE(controller.problemReportClient(), nullptr);
    EXPECT_TRUE(controller.problemReportClient()->isStopped());
    // launch() accepted the disclosure, so this message comes from the stopped client and not from
    // the disclosure gate. The request count confirms that nothing went out.
    EXPECT_EQ(send(controller, controller.buildProblemReports().first), "Reporting is not available in this build");
    EXPECT_EQ(site_.requestCount(), 0u);
}

// The form learns from the controller whether this build names a server at all, and its Copy
// Diagnostics is the controller's.
TEST_F(ProblemReportEntryPoints, TheFormIsToldWhetherTheBuildNamesAServer) {
    AppController& controller = launch();
    EXPECT_TRUE(static_cast<ProblemReportHost&>(controller).problemReportServerAvailable());
    static_cast<ProblemReportHost&>(controller).copyReportDiagnostics();
    EXPECT_EQ(clipboard_.size(), 1u);
    // The first controller is destroyed before customize_ is replaced and a second one is
    // launched.
    controller_.reset();

    // Replaces everything launch() installed, and launchReady() is called directly below because
    // launch() would put the peer's client back.
    customize_ = [](AppEnvironment& environment) {
        environment.makeProblemReportClient = [](const std::optional<ServerEndpoint>& endpoint) {
            return std::make_unique<ProblemReportClient>(endpoint);  // the default build names none
        };
    };
    AppController& serverless = launchReady();
    EXPECT_FALSE(static_cast<ProblemReportHost&>(serverless).problemReportServerAvailable());
}

TEST_F(ProblemReportEntryPoints, CopyDiagnosticsPutsTheSummaryOnTheClipboardAndSaysSo) {
    // Set before launch(), so the controller starts up while another program is the default
    // browser.
    isDefault_ = false;
    AppController& controller = launch();
    controller.copyDiagnostics();
    ASSERT_EQ(clipboard_.size(), 1u);
    const std::string& text = clipboard_[0];
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the application's name.
    EXPECT_EQ(text.rfind("Glintwatch ", 0), 0u);
    EXPECT_NE(text.find("\nLinux "), std::string::npos);
    // The copied text says "someone else" where the report's own field, checked below, says
    // "other": two wordings of the same state.
    EXPECT_NE(text.find("\ndefault_handler: someone else\n"), std::string::npos);
    EXPECT_NE(text.find("\ntarget_browser: firefox-esr\n"), std::string::npos);
    EXPECT_NE(text.find("\nstate: " + panelMessage(AppState::notDefaultBrowser)), std::string::npos);
    EXPECT_EQ(controller.buildProblemReports().first.diagnostics().at("default_handler"), "other");
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0]->content.message, "Diagnostics copied");
    EXPECT_NE(alerts_->alerts[0]->content.informativeText.find("Nothing about any link"), std::string::npos);
    EXPECT_EQ(alerts_->alerts[0]->content.buttons, std::vector<std::string>{"OK"});
}

}  // namespace
}  // namespace gw
