// The Flight Check window's failure view, the text of every failure, and the run controls of its
// action row: Cancel Remote Check, Resume Status Check, Recover Original Submission, Forget Local
// Recovery and Start Another Flight Check…. None of them submits a new visit by itself.
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "stores/Localization.h"
#include "ui/flightcheck/FlightCheckText.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/Announce.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

using FlightCheck::Failure;

}  // namespace

// Maps each failure to one translated text. The texts differ in what they say about the address:
// six state that it was not sent, while those for an unknown admission or a cancellation leave
// open whether the destination was or will be contacted. Keep that distinction when rewording or
// adding a case, since the user decides from it what to do next.
QString FlightCheckWindow::failureMessage(Failure failure) {
    switch (failure) {
    case Failure::disabledByPolicy:
        return q(T("Flight Check is disabled by your organization. The address was not sent."));
    case Failure::notConfigured: return q(T("Flight Check is not currently available. The address was not sent."));
    case Failure::invalidURL:
        return q(T("Flight Check accepts only a complete HTTP or HTTPS address using port 80 or 443. The address was "
                   "not sent."));
    case Failure::userInfoNotAllowed:
        return q(T("This address contains embedded user information. Remove everything between the scheme and host "
                   "credentials marker, review the changed address, and try again. Nothing was sent."));
    case Failure::serviceUnavailable:
        return q(T("Flight Check could not reach one of its services. Glintwatch did not retry automatically."));
    case Failure::allowanceExhausted: return q(T("The Flight Check visit allowance is used up. The address was not sent."));
    case Failure::attemptAllowanceExhausted:
        return q(T("The Flight Check infrastructure-attempt allowance is used up. The address was not sent."));
    case Failure::capacityUnavailable:
        return q(T("Flight Check cannot admit another job right now. The address was not sent unless an accepted "
                   "lifecycle is shown above."));
    case Failure::grantRejected:
        return q(T("Glintwatch could not obtain a valid, URL-free Flight Check grant. The address was not sent."));
    case Failure::scannerRejected:
        return q(T("The isolated scanner did not accept this Flight Check. Glintwatch did not retry automatically."));
    case Failure::responseNotUnderstood:
        return q(T("Flight Check answered in a form this app does not understand. Update Glintwatch before trying "
                   "again."));
    case Failure::proofRejected:
        return q(T("The scanner rejected this computer\u2019s one-job proof. Glintwatch stopped without retrying."));
    case Failure::reportCouldNotBeVerified:
        return q(T("A Flight Check response arrived, but its signature, encryption, job binding, or assessment could "
                   "not be verified. Treat the result as inconclusive."));
    case Failure::admissionOutcomeUnknown:
        return q(T("Flight Check could not confirm whether the original one-time submission was admitted. Glintwatch "
                   "retained only that submission\u2019s in-memory recovery keys and will not mint or queue a "
                   "replacement visit."));
    case Failure::canceled:
        return q(T("Flight Check was canceled. If navigation had already been committed, the destination may have "
                   "been contacted and the allowance may remain used."));
    }
    // Reached only by a value that matches no case; it gets the same text as serviceUnavailable.
    // The switch has no default, so a compiler can still warn when a new enumerator lacks a case.
    return q(T("Flight Check could not reach one of its services. Glintwatch did not retry automatically."));
}

void FlightCheckWindow::renderFailure(Failure failure) {
    // The zero timer runs the callback from the event loop, after this view has been built. With
    // this window as its context, the call is dropped if the window is destroyed first.
    if (keepsCheck() && callbacks_.onNewsWhileClosed) QTimer::singleShot(0, this, callbacks_.onNewsWhileClosed);
    resetContent();
    statusLabel_ = new FlightCheckText(q(T("Flight Check is inconclusive")), Fonts::system(18, QFont::DemiBold),
                                       Theme::ink, FlightCheckText::Wrap::words, 0, content_);
    statusLabel_->setMaximumWidth(FlightCheckText::preferredMaximumWidth);
    stack_->addWidget(statusLabel_, 0, Qt::AlignLeft);
    detailLabel_ = new FlightCheckText(failureMessage(failure), Fonts::system(13), Theme::inkSoft,
                                       FlightCheckText::Wrap::words, 0, content_);
    stack_->addWidget(detailLabel_);
    const bool unknownAdmission = failure == Failure::admissionOutcomeUnknown;
    Offers offers;
    // The buttons follow from two facts: whether a session is held and whether the admission is
    // unknown. With a session and a rejected proof, Cancel and Resume are offered; without a
    // session, an unknown admission offers Recover and Forget, and an invalid address only Start
    // Another. A new check is thus not offered while a job or an unresolved submission may still
    // exist.
    offers.cancel = session_.has_value();
    offers.resume = session_.has_value();
    offers.recover = unknownAdmission;
    offers.forgetRecovery = unknownAdmission;
    offers.startNew = !session_ && !unknownAdmission;
    addButtons(offers);
    // Both labels are read back through fullText, so the announcement carries the same words as
    // the view and must come after the labels are made.
    Announce::post(AccessibleText::sentences({statusLabel_->fullText(), detailLabel_->fullText()}), window(), true);
}

// ----- Cancel Remote Check

void FlightCheckWindow::cancelRemote() {
    if (!session_) return;
    cancelPolling();  // a poll still in flight is dropped when it answers
    // Disabled at once, so that a second click cannot send another request while the first is
    // unanswered.
    if (cancelButton_) cancelButton_->setEnabled(false);
    renderStatus(q(T("Requesting cancellation\u2026")),
                 q(T("Cancellation is best effort after remote navigation is committed. Closing this window by itself "
                     "is not cancellation.")),
                 false);
    // The callback keeps copies of the session and generation, because the members may have
    // changed by the time the service answers. The QPointer turns null if the window is destroyed
    // in between.
    const FlightCheck::Session session = *session_;
    const QUuid generation = generation_;
    QPointer<FlightCheckWindow> weak(this);
    service_.cancel(session, [weak, session, generation](FlightCheck::Outcome<FlightCheck::Progress> answer) {
        if (weak) weak->cancelAnswered(session, generation, std::move(answer));
    });
}

void FlightCheckWindow::cancelAnswered(const FlightCheck::Session& session, const QUuid& generation,
                                       FlightCheck::Outcome<FlightCheck::Progress> answer) {
    if (generation != generation_) return;  // the check is gone: its answer, failure or not, is dropped
    if (!answer) {
        // Polling stays stopped after a failed cancellation. As long as session_ is set, the
        // failure view offers both Cancel and Resume, so the user can go on from there.
        renderFailure(answer.failure());
        return;
    }
    // Status and session come from the answer and the callback's own copy, not from the window, so
    // nothing that apply changes there can alter the choice below. A job still queued or running
    // has not ended yet, so the polling stopped by cancelRemote starts again.
    const FlightCheck::RunStatus status = answer->runStatus;
    apply(answer.value());
    if (status == FlightCheck::RunStatus::queued || status == FlightCheck::RunStatus::running) {
        beginPolling(session, generation);
    }
}

// ----- Resume Status Check

void FlightCheckWindow::resumePolling() {
    // Needs a session to ask about. Session and generation are passed on unchanged, so the answers
    // belong to the check already loaded.
    if (!session_) return;
    renderStatus(q(T("Resuming Flight Check status\u2026")),
                 q(T("This only retrieves the existing job state. It does not revisit the destination.")), true);
    beginPolling(*session_, generation_);
}

// ----- Recover Original Submission

void FlightCheckWindow::recoverSubmission() {
    // A replay must repeat the original address and terms, so without both of them nothing is
    // started.
    if (!exactURL_ || !availability_) return;
    renderStatus(q(T("Recovering the original Flight Check submission\u2026")),
                 q(T("Glintwatch is replaying the same reservation or job body. It is not creating a replacement "
                     "visit.")),
                 false);
    const QUuid generation = generation_;
    // The generation stays, since this is the same check, but the flow number moves on: if it was
    // 4, this flow carries 5, and a late answer carrying 4 can be told apart.
    const std::uint64_t flow = ++flowToken_;  // replaces the flow
    submissionInFlight_ = true;
    QPointer<FlightCheckWindow> weak(this);
    // Captured as a plain pointer because service_ cannot be reached through a window that is
    // gone. The service must therefore outlive the callbacks it holds.
    FlightCheckServing* service = &service_;
    // The same address under the same terms: the service replays the kept submission. No consent
    // is asked again.
    service_.submit(*exactURL_, *availability_,
                    [weak, service, generation, flow](FlightCheck::Outcome<FlightCheck::Session> answer) {
                        if (weak) {
                            weak->submitted(generation, flow, std::move(answer), true);
                        } else if (answer) {
                            // The window closed for good before the answer came, so nobody holds
                            // this session; it is handed back to be forgotten. A failed answer
                            // leaves nothing to hand back.
                            service->forget(answer.value(), {});
                        }
                    });
}

// ----- Forget Local Recovery

void FlightCheckWindow::forgetRecovery() {
    if (!unresolvedAdmission_) return;
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = q(T("Forget this Flight Check recovery state?"));
    alert.informativeText =
        q(T("Glintwatch will permanently discard the original proof and report-decryption keys. If the scanner "
            "accepted the visit, Glintwatch will no longer be able to recover its report or send a targeted deletion "
            "request; remote evidence will remain until its automatic expiry."));
    alert.buttons = {q(T("Cancel")), q(T("Forget Local Recovery"))};
    // Return and Escape both choose button 0, Cancel, so discarding the keys takes a deliberate
    // choice of button 1.
    alert.returnButton = 0;
    alert.escapeButton = 0;
    alert.modality = Alert::Modality::window;
    // The alert does not block, so another check may be loaded before it is answered; the
    // generation ties the answer to the check it was asked about.
    const QUuid generation = generation_;
    QPointer<FlightCheckWindow> weak(this);
    Dialogs::alerts().present(alert, window(), [weak, generation](int index) {
        if (!weak || index != 1) return;
        weak->confirmForgetRecovery(generation);
    });
}

void FlightCheckWindow::confirmForgetRecovery(const QUuid& generation) {
    // Answered for a check that is no longer loaded: there is nothing of it left to forget here.
    if (generation != generation_ || !unresolvedAdmission_) return;
    // Stops the running flow before the service is told to discard the submission that the flow
    // may be working on.
    cancelFlow();
    QPointer<FlightCheckWindow> weak(this);
    // The window is cleared and closed only when the service calls back. The generation is
    // captured by value although the parameter is a reference, and compared once more, since a
    // different check may have been loaded while waiting.
    service_.discardPendingSubmission([weak, generation] {
        if (!weak || weak->generation_ != generation) return;
        weak->clearMemory();
        weak->closeWindow();
        // Tested again because closing may have destroyed the window.
        if (weak && weak->callbacks_.onVisibilityChanged) weak->callbacks_.onVisibilityChanged();
    });
}

// ----- Start Another Flight Check…

void FlightCheckWindow::startAnother() {
    // Comes first, while the window still holds the session that the service is to forget.
    if (session_) service_.forget(*session_, {});
    clearMemory();
    closeWindow();
    const std::function<void()> onStartAnother = callbacks_.onStartAnother;
    if (onStartAnother) onStartAnother();
}

}  // namespace gw
