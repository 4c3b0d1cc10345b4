// The Flight Check window's late answers and its run controls: a stop() while consent is asked, a
// failure or session that arrives after its check was cleared, a poll in flight when cancellation
// is requested; which control each view offers; remote cancel, resume, recovery after an admission
// whose outcome is unknown, forgetting that recovery, starting another check, and an export whose
// check goes while its warning is open.
#include <gtest/gtest.h>

#include "tests/ui/flightcheck/FlightCheckWindowHarness.h"
#include "ui/kit/AlertDialog.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::FlightCheckWindowRig;
using test::Reply;
using test::ScannerPeer;
using test::SitePeer;
using Offers = FlightCheckWindow::Offers;

TEST(FlightCheckRaces, StopDuringConsentLeavesIdle) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    window.begin("https://example.com/reset?token=abc");
    ASSERT_TRUE(test::spinUntil([&] { return rig.alerts->pending(); }));
    window.stop();
    EXPECT_FALSE(window.isVisible());
    // The user's "Send" arrives after the stop: it changes nothing and sends nothing.
    rig.alerts->answer(1);
    test::spinUntil([] { return false; }, 100ms);
    EXPECT_FALSE(window.exactURL());
    EXPECT_FALSE(window.consentGiven());
    EXPECT_FALSE(window.submissionInFlight());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(rig.service->count("submit"), 0u);
    EXPECT_TRUE(rig.site.requests(SitePeer::grantRoute).empty());
    EXPECT_TRUE(rig.scanner.requests().empty());
    // The next request starts afresh.
    rig.alerts->script.push_back(0);
    window.begin("https://example.com/next");
    ASSERT_TRUE(test::spinUntil([&] { return rig.alerts->shown.size() == 2; }));
    EXPECT_EQ(rig.service->count("availability"), 2u);
}

TEST(FlightCheckRaces, StopClosesTheOpenDisclosureWithoutSending) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    Dialogs::setAlerts(Dialogs::dialogAlerts());  // the real dialog, shown without a nested loop
    window.begin("https://example.com/reset?token=abc");
    AlertDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<AlertDialog*>(top); found && found->isVisible()) dialog = found;
        }
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->parentWidget(), window.window());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QPointer<AlertDialog> watched(dialog);
    window.stop();
    test::spinUntil([&] { return !watched; }, 2s);
    EXPECT_TRUE(!watched || !watched->isVisible());
    EXPECT_FALSE(window.exactURL());
    EXPECT_EQ(rig.service->count("submit"), 0u);
    EXPECT_TRUE(rig.scanner.requests().empty());
}

TEST(FlightCheckRaces, StaleFailureDropped) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    // A submission whose admission cannot be told, answered only after the check was stopped and
    // another one begun.
    rig.failGrants();
    rig.service->holding = true;
    rig.alerts->script.push_back(1);
    window.begin("https://example.com/first");
    ASSERT_TRUE(rig.service->waitHeld());
    rig.service->releaseNext();  // availability; consent is scripted
    ASSERT_TRUE(window.submissionInFlight());
    ASSERT_TRUE(rig.service->waitHeld());
    window.stop();
    window.begin("https://example.com/second");
    ASSERT_TRUE(rig.service->waitHeld(2));
    EXPECT_EQ(rig.service->releaseNext(), "submit");  // admissionOutcomeUnknown of the first check
    EXPECT_FALSE(window.unresolvedAdmission());
    EXPECT_EQ(rig.title(), QStringLiteral("Checking Flight Check availability…"));
    EXPECT_EQ(rig.service->discards, 1) << "the orphaned recovery keys go";
    EXPECT_EQ(window.exactURL(), "https://example.com/second");

    // A session that arrives for a cleared check is forgotten: the remote job is deleted.
    rig.site.replaceAnswer(SitePeer::grantRoute, nullptr);
    rig.alerts->script.push_back(1);
    EXPECT_EQ(rig.service->releaseNext(), "availability");
    ASSERT_TRUE(rig.service->waitHeld());
    window.stop();
    EXPECT_EQ(rig.service->releaseNext(), "submit");
    ASSERT_EQ(rig.service->forgotten.size(), 1u);
    EXPECT_FALSE(window.session());
    ASSERT_TRUE(test::spinUntil([&] { return !rig.scanner.requests(ScannerPeer::deleteRoute).empty(); }));
    EXPECT_EQ(rig.scanner.requests(ScannerPeer::deleteRoute)[0].http.rawPath,
              "/v1/jobs/" + rig.service->forgotten[0].jobID);
}

TEST(FlightCheckRaces, PollInFlightCannotOverwriteRequestingCancellation) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    rig.runToQueued();
    const std::string job = window.session()->jobID;
    ScannerPeer::JobLife life;
    life.statuses = {{"running", "navigation_committed"}};
    rig.scanner.playJob(job, life);
    rig.scanner.replaceAnswer(ScannerPeer::cancelRoute, [&](const ScannerPeer::Request&) {
        return Reply::json(202, rig.scanner.statusBody(job, "running", "navigation_committed", true));
    });
    rig.service->holding = true;
    ASSERT_TRUE(rig.clock.wake());
    ASSERT_TRUE(rig.service->waitHeld());  // the poll's answer, in flight
    window.cancelRemote();
    EXPECT_EQ(rig.title(), QStringLiteral("Requesting cancellation…"));
    EXPECT_EQ(window.offered(), Offers{});
    ASSERT_TRUE(rig.service->waitHeld(2));
    EXPECT_EQ(rig.service->releaseNext(), "poll");
    EXPECT_EQ(rig.title(), QStringLiteral("Requesting cancellation…"));
    EXPECT_FALSE(window.progress());
    EXPECT_TRUE(rig.clock.waiting.empty()) << "the dropped poll starts no next wait";
    // The cancel's answer: still running, so polling resumes on a fresh wait.
    EXPECT_EQ(rig.service->releaseNext(), "cancel");
    EXPECT_EQ(rig.title(), QStringLiteral("Flight Check is running"));
    EXPECT_EQ(window.offered(), (Offers{.cancel = true}));
    EXPECT_EQ(rig.clock.waiting.size(), 1u);
}

TEST(FlightCheckRaces, CancelOfATerminalJobShowsItsStatusWithoutPolling) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    rig.runToQueued();
    FlightCheck::Progress canceled;
    canceled.runStatus = FlightCheck::RunStatus::canceled;
    rig.service->nextProgress = canceled;
    rig.clock.waiting.clear();
    window.cancelRemote();
    ASSERT_TRUE(test::spinUntil([&] { return rig.title() == QStringLiteral("Flight Check was canceled"); }));
    EXPECT_EQ(window.offered(), Offers{});
    EXPECT_TRUE(rig.clock.waiting.empty());
    // A cancel request that fails leaves polling stopped and offers Resume.
    FlightCheckWindowRig second;
    second.runToQueued();
    second.service->nextProgress = FlightCheck::Outcome<FlightCheck::Progress>(Failure::serviceUnavailable);
    second.clock.waiting.clear();
    second.window->cancelRemote();
    ASSERT_TRUE(test::spinUntil([&] { return second.title() == QStringLiteral("Flight Check is inconclusive"); }));
    EXPECT_EQ(second.window->offered(), (Offers{.cancel = true, .resume = true}));
    second.window->resumePolling();
    EXPECT_EQ(second.title(), QStringLiteral("Resuming Flight Check status…"));
    EXPECT_EQ(second.window->offered(), (Offers{.cancel = true}));
    EXPECT_EQ(second.clock.waiting.size(), 1u);
}

// Which control each view offers; Close is in every row.
TEST(FlightCheckRaces, ControlsOfferedPerView) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    const struct {
        const char* view;
        std::function<void()> show;
        Offers offers;
    } cases[] = {
        {"idle", [] {}, {}},
        {"status with cancel", [&] { window.renderStatus("Queued for Flight Check", "", true); }, {.cancel = true}},
        {"failure before admission",
         [&] { window.renderFailure(Failure::grantRejected); },
         {.startNew = true}},
        {"unknown admission",
         [&] { window.renderFailure(Failure::admissionOutcomeUnknown); },
         {.recover = true, .forgetRecovery = true}},
        {"queued run status",
         [&] {
             FlightCheck::Progress progress;
             progress.runStatus = FlightCheck::RunStatus::queued;
             window.apply(progress);
         },
         {.cancel = true}},
        {"ended run status",
         [&] {
             FlightCheck::Progress progress;
             progress.runStatus = FlightCheck::RunStatus::failed;
             window.apply(progress);
         },
         {}},
        {"report",
         [&] {
             FlightCheck::Progress progress;
             progress.runStatus = FlightCheck::RunStatus::complete;
             progress.report = FlightCheck::Report{};
             window.apply(progress);
         },
         {.exportReport = true, .startNew = true}},
    };
    for (const auto& each : cases) {
        each.show();
        EXPECT_EQ(window.offered(), each.offers) << each.view;
        ASSERT_NE(window.closeButton(), nullptr) << each.view;
        EXPECT_TRUE(window.closeButton()->isEnabled() && !window.closeButton()->isHidden()) << each.view;
        // A button not offered is hidden and disabled.
        for (PillButton* button : {window.cancelButton(), window.exportButton(), window.resumeButton(),
                                   window.recoverButton(), window.forgetRecoveryButton(), window.newCheckButton()}) {
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->isHidden(), !button->isEnabled()) << each.view << " " << button->text().toStdString();
        }
    }
    // A failure after admission offers cancel and resume, neither recovery nor another check.
    rig.runToQueued();
    window.renderFailure(Failure::reportCouldNotBeVerified);
    EXPECT_EQ(window.offered(), (Offers{.cancel = true, .resume = true}));
}

TEST(FlightCheckRaces, RecoveryAfterUnknownAdmissionReplaysTheSubmission) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    ASSERT_NO_FATAL_FAILURE(rig.runToUnresolvedAdmission());
    EXPECT_EQ(rig.detail(), FlightCheckWindow::failureMessage(Failure::admissionOutcomeUnknown));
    EXPECT_EQ(window.offered(), (Offers{.recover = true, .forgetRecovery = true}));
    const std::string grantBody = rig.site.requests(SitePeer::grantRoute)[0].http.body;

    // Recovery asks no consent again and replays the kept grant request.
    rig.site.replaceAnswer(SitePeer::grantRoute, nullptr);
    window.recoverSubmission();
    EXPECT_EQ(rig.title(), QStringLiteral("Recovering the original Flight Check submission…"));
    EXPECT_EQ(window.offered(), Offers{});
    EXPECT_TRUE(window.submissionInFlight());
    ASSERT_TRUE(test::spinUntil([&] { return window.session().has_value(); }));
    EXPECT_FALSE(window.unresolvedAdmission());
    EXPECT_FALSE(window.submissionInFlight());
    EXPECT_EQ(rig.title(), QStringLiteral("Queued for Flight Check"));
    EXPECT_EQ(rig.detail(), QStringLiteral("The original isolated-scanner job was recovered. No second visit was queued."));
    EXPECT_EQ(rig.alerts->shown.size(), 1u);
    const auto grants = rig.site.requests(SitePeer::grantRoute);
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].http.body, grantBody);
    EXPECT_EQ(rig.scanner.admittedJobs().size(), 1u);
    EXPECT_EQ(rig.clock.waiting.size(), 1u);
}

TEST(FlightCheckRaces, ForgetLocalRecoveryAsksThenDiscards) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    ASSERT_NO_FATAL_FAILURE(rig.runToUnresolvedAdmission());

    // Cancel keeps everything.
    window.forgetRecovery();
    ASSERT_EQ(rig.alerts->shown.size(), 2u);
    const Alert& question = rig.alerts->shown[1].alert;
    EXPECT_EQ(question.message, QStringLiteral("Forget this Flight Check recovery state?"));
    EXPECT_EQ(question.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Forget Local Recovery")}));
    EXPECT_EQ(question.returnButton, 0);
    EXPECT_EQ(question.modality, Alert::Modality::window);
    rig.alerts->answer(0);
    EXPECT_TRUE(window.unresolvedAdmission());
    EXPECT_EQ(window.offered(), (Offers{.recover = true, .forgetRecovery = true}));
    EXPECT_EQ(rig.service->discards, 0);

    // Confirmed: the client drops the kept submission, then the window clears and closes.
    rig.alerts->script.push_back(1);
    window.forgetRecovery();
    EXPECT_EQ(rig.service->discards, 1);
    ASSERT_TRUE(test::spinUntil([&] { return !window.exactURL(); }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.unresolvedAdmission());
    // The next check of the same address is a new submission under a new grant request.
    rig.site.replaceAnswer(SitePeer::grantRoute, nullptr);
    rig.runToQueued("https://example.com/login");
    EXPECT_EQ(rig.site.requests(SitePeer::grantRoute).size(), 2u);
    EXPECT_NE(rig.site.requests(SitePeer::grantRoute)[1].http.body, rig.site.requests(SitePeer::grantRoute)[0].http.body);
}

TEST(FlightCheckRaces, StartAnotherForgetsTheJobAndAsksForTheNextAddress) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    rig.runToQueued();
    const FlightCheck::Session session = *window.session();
    FlightCheck::Progress done;
    done.runStatus = FlightCheck::RunStatus::complete;
    done.report = FlightCheck::Report{};
    rig.service->nextProgress = done;
    rig.clock.wake();
    ASSERT_TRUE(test::spinUntil([&] { return window.report().has_value(); }));
    ASSERT_TRUE(window.newCheckButton() && window.newCheckButton()->isVisible());
    window.newCheckButton()->click();
    EXPECT_EQ(rig.startAnotherRequests, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.report());
    EXPECT_FALSE(window.exactURL());
    ASSERT_EQ(rig.service->forgotten.size(), 1u);
    EXPECT_EQ(rig.service->forgotten[0], session);
}

TEST(FlightCheckRaces, ExportAbandonedWhenTheCheckGoesWhileItsWarningIsOpen) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    auto saves = std::make_shared<ScriptedSavePanel>();
    Dialogs::setSavePanel(saves);
    rig.runToQueued();
    FlightCheck::Progress done;
    done.runStatus = FlightCheck::RunStatus::complete;
    done.report = FlightCheck::Report{};
    rig.service->nextProgress = done;
    rig.clock.wake();
    ASSERT_TRUE(test::spinUntil([&] { return window.report().has_value(); }));
    const std::size_t before = rig.alerts->shown.size();
    window.exportButton()->click();
    ASSERT_EQ(rig.alerts->shown.size(), before + 1);
    EXPECT_EQ(rig.alerts->shown.back().parent, window.window());
    window.stop();
    rig.alerts->answer(1);  // "Choose Export Location…", after the check is gone
    EXPECT_TRUE(saves->presented().empty());
    Dialogs::setSavePanel(nullptr);
}

}  // namespace
}  // namespace gw
