// The Flight Check window's state, its content frame, the run flow, polling, and the rules for
// closing and clearing.
#include "ui/flightcheck/FlightCheckWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "protocol/FlightCheckTargetDigest.h"
#include "stores/Localization.h"
#include "ui/flightcheck/FlightCheckConsent.h"
#include "ui/flightcheck/FlightCheckText.h"
#include "ui/flightcheck/FlightCheckWording.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowPlacement.h"

namespace gw {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

using FlightCheck::Failure;

// The failure an availability answer that offers no visit stands for.
Failure failureForUnavailable(FlightCheck::AvailabilityReason reason) {
    using Reason = FlightCheck::AvailabilityReason;
    // Reached after isAvailable() was false, so even the reason `available` has to map to a
    // failure. Without a default case, a value outside the enumeration ends at the return below
    // the switch.
    switch (reason) {
    case Reason::available: return Failure::responseNotUnderstood;  // a disclosure term is missing
    case Reason::serviceDisabled:
    case Reason::configurationUnavailable: return Failure::notConfigured;
    case Reason::allowanceExhausted: return Failure::allowanceExhausted;
    case Reason::attemptAllowanceExhausted: return Failure::attemptAllowanceExhausted;
    case Reason::outstandingReservation:
    case Reason::admissionBlocked: return Failure::capacityUnavailable;
    }
    return Failure::responseNotUnderstood;
}

QString runStatusTitle(FlightCheck::RunStatus status) {
    using FlightCheck::RunStatus;
    switch (status) {
    case RunStatus::queued: return q(T("Queued for Flight Check"));
    case RunStatus::running: return q(T("Flight Check is running"));
    case RunStatus::complete: return q(T("Flight Check report received"));
    case RunStatus::failed: return q(T("Flight Check ended incomplete"));
    case RunStatus::canceled: return q(T("Flight Check was canceled"));
    case RunStatus::expired: return q(T("Flight Check expired before completion"));
    }
    return {};
}

}  // namespace

// The window itself: titled, closable, minimisable and resizable, painted in the theme's ground.
// It is hidden, never destroyed, when closed.
class FlightCheckWindowFrame final : public QWidget {
public:
    // Without a parent the frame is a top-level window, owned by the window_ pointer of its
    // FlightCheckWindow. CustomizeWindowHint turns off the default title bar hints, so the ones
    // listed here are the ones asked for.
    explicit FlightCheckWindowFrame(FlightCheckWindow* owner)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
          owner_(owner) {
        // This promises Qt that paintEvent covers every pixel, so Qt does not erase the background
        // first. paintEvent must therefore go on filling the whole rectangle, or old pixels would
        // remain.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // After this call a close event no longer reaches the owner; its destructor relies on that.
    void detach() { owner_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::ground.color());
    }

    void closeEvent(QCloseEvent* event) override {
        // Read before the base class handles the event: a close event for a window that is already
        // hidden must not run the closing rules again.
        const bool wasVisible = isVisible();
        QWidget::closeEvent(event);
        if (wasVisible && owner_) owner_->windowWillClose();
    }

private:
    FlightCheckWindow* owner_;
};

// Late answers are told apart by three marks. generation_ names the loaded check and is renewed by
// forgetRun, flowToken_ rises with each started flow, and pollToken_ rises when polling starts or
// is cancelled. Callbacks carry copies and are dropped when these no longer match.
FlightCheckWindow::FlightCheckWindow(FlightCheckServing& service, Callbacks callbacks, Sleep sleep)
    : service_(service), callbacks_(std::move(callbacks)), sleep_(std::move(sleep)), generation_(QUuid::createUuid()) {
    if (!sleep_) {
        // The window is the timer's context object, so a wait still pending when the window is
        // destroyed does not call back.
        sleep_ = [this](std::chrono::milliseconds delay, std::function<void()> wake) {
            // A precise timer runs on the monotonic clock, without the coarse timers' slack.
            QTimer::singleShot(delay, Qt::PreciseTimer, this, std::move(wake));
        };
    }
    buildWindow();
}

FlightCheckWindow::~FlightCheckWindow() {
    ++flowToken_;
    ++pollToken_;
    if (!window_) return;
    // The frame lets go of its owner first, so a close event handled from here on cannot call into
    // an object that is being destroyed.
    window_->detach();
    if (QCoreApplication::closingDown()) {
        (void)window_.release();  // the process is ending; the window goes with it
        return;
    }
    window_->hide();
}

QWidget* FlightCheckWindow::window() const { return window_.get(); }

bool FlightCheckWindow::isVisible() const { return window_ && window_->isVisible(); }

// A set exactURL_ is the mark of a loaded check. Together with a hidden window it means a check
// that goes on in the background, which apply() uses to decide whether to report news.
bool FlightCheckWindow::keepsCheck() const { return exactURL_.has_value() && !isVisible(); }

void FlightCheckWindow::reopen() {
    if (exactURL_) show();
}

// Builds the frame, the scroll area and the column once; later renderings replace only what is
// inside stack_. The first renderStatus comes last because it needs both content_ and stack_.
void FlightCheckWindow::buildWindow() {
    window_ = std::make_unique<FlightCheckWindowFrame>(this);
    AccessibleWindow::apply(window_.get());
    window_->setWindowTitle(q(T("Flight Check")));
    window_->resize(700, 590);
    window_->setMinimumSize(560, 420);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new QScrollArea(window_.get());
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    OverlayScroller::apply(scrollView_);
    // It keeps its place for Tab, where the keys scroll a long report, named as the window is.
    scrollView_->setAccessibleName(window_->windowTitle());
    scrollView_->setWidgetResizable(true);  // the content is as wide as the visible area
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scrollView_);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("flightCheckContent"));
    content_->setAutoFillBackground(false);
    stack_ = new QVBoxLayout(content_);
    stack_->setContentsMargins(28, 26, 28, 28);
    stack_->setSpacing(14);
    stack_->setAlignment(Qt::AlignTop);
    // The scroll area takes ownership of content_ and also switches its background filling on, so
    // the flag has to be cleared again after this call.
    scrollView_->setWidget(content_);
    content_->setAutoFillBackground(false);  // the window paints the ground

    renderStatus(q(T("Flight Check")), q(T("Choose Flight Check for a link to begin.")), false);
}

void FlightCheckWindow::show() {
    if (!window_) return;
    // Noted before showing, so that a window already on screen keeps the place the user gave it
    // and only one that was hidden is centred.
    const bool wasVisible = window_->isVisible();
    WindowPlacement::stackAbove(window_.get(), owner_ ? owner_() : nullptr);
    if (!wasVisible) WindowPlacement::centerOnScreen(window_.get());
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (callbacks_.onVisibilityChanged) callbacks_.onVisibilityChanged();
}

void FlightCheckWindow::closeWindow() {
    if (window_) window_->close();
}

// ----- Content

void FlightCheckWindow::resetContent() {
    if (!stack_) return;
    // takeAt hands the layout item to the caller, who must delete it; deleting an item does not
    // delete its widget, so widgets are dealt with separately. One nested level is emptied too,
    // which covers the button row.
    while (QLayoutItem* item = stack_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once but deleted later, because a rebuild can be started by a click on one
            // of these very buttons, whose handler is then still running.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                if (child->widget()) {
                    child->widget()->hide();
                    child->widget()->deleteLater();
                }
                delete child;
            }
        }
        delete item;
    }
    // The old widgets live on until the event loop deletes them, so the pointers are cleared by
    // hand. Otherwise addNote() and offered() could act on widgets that have left the column.
    statusLabel_ = nullptr;
    detailLabel_ = nullptr;
    showsStatus_ = false;
    addressLabel_ = nullptr;
    noteLabel_ = nullptr;
    cancelButton_ = exportButton_ = resumeButton_ = recoverButton_ = forgetRecoveryButton_ = newCheckButton_ =
        closeButton_ = nullptr;

    auto* header = new AttributedLabel(Theme::tightTitle(q(T("Flight Check")), 25), content_);
    header->setObjectName(QStringLiteral("flightCheckHeader"));
    stack_->addWidget(header, 0, Qt::AlignLeft);
    // The address, and the note if another address was refused, are put back with each rebuild, so
    // they survive a change from one status to the next.
    if (exactURL_) {
        addressLabel_ = new FlightCheckText(OutsideText::visible(q(*exactURL_)), Fonts::monospaced(11), Theme::inkSoft,
                                            FlightCheckText::Wrap::anywhere, 5, content_);
        addressLabel_->setAccessibleName(q(T("Address being inspected")));
        stack_->addWidget(addressLabel_);
        if (otherAddressRefused_) addNote();
    }
}

// The line under the address that says why a second request did not start another check.
void FlightCheckWindow::addNote() {
    // There is at most one note, and it needs an address above it. Without an address label the
    // call does nothing, and resetContent adds the note later if otherAddressRefused_ is set.
    if (noteLabel_ || !addressLabel_) return;
    noteLabel_ = new FlightCheckText(q(T("Still showing the check of the address above.")),
                                     Fonts::system(12, QFont::Medium), Theme::warningText,
                                     FlightCheckText::Wrap::words, 0, content_);
    noteLabel_->setObjectName(QStringLiteral("flightCheckNote"));
    // Inserted right after the address rather than appended, because a status or report may
    // already stand below it.
    stack_->insertWidget(stack_->indexOf(addressLabel_) + 1, noteLabel_);
    noteLabel_->show();
}

// Shows a title and a detail, either in place or by rebuilding the column. A change from queued to
// running offers the same buttons and keeps the widgets; the end of a run withdraws Cancel and
// rebuilds. The address is compared only by presence, so loading the first address also rebuilds.
void FlightCheckWindow::renderStatus(const QString& title, const QString& detail, bool canCancel) {
    Offers offers;
    offers.cancel = canCancel;
    // A poll that changes nothing but the texts updates them where they are, so the focus, the
    // scroll position and any selection stay.
    if (showsStatus_ && statusLabel_ && detailLabel_ && statusOffers_ == offers &&
        (addressLabel_ != nullptr) == exactURL_.has_value()) {
        statusLabel_->setText(title);
        detailLabel_->setText(detail);
        return;
    }
    resetContent();
    statusLabel_ = new FlightCheckText(title, Fonts::system(18, QFont::DemiBold), Theme::ink,
                                       FlightCheckText::Wrap::words, 0, content_);
    statusLabel_->setMaximumWidth(FlightCheckText::preferredMaximumWidth);
    // Held to the reading column's width, the title still starts at the window's left edge.
    stack_->addWidget(statusLabel_, 0, Qt::AlignLeft);
    detailLabel_ = new FlightCheckText(detail, Fonts::system(13), Theme::inkSoft, FlightCheckText::Wrap::words, 0,
                                       content_);
    stack_->addWidget(detailLabel_);
    addButtons(offers);
    // Set after the rebuild, since resetContent clears the flag; together with the remembered
    // offers it lets the next call update in place.
    showsStatus_ = true;
    statusOffers_ = offers;
}

// Creates the full set of buttons each time, and those not offered are disabled and hidden.
// offered() later reads the offers back from that state, so both properties have to be set
// together.
void FlightCheckWindow::addButtons(const Offers& offers) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 4, 0, 0);
    QPointer<FlightCheckWindow> weak(this);
    const auto make = [&](const std::string& title, PillButton::Style style, bool offered, void (FlightCheckWindow::*action)()) {
        auto* button = new PillButton(q(T(title)), style, 32, content_);
        button->setEnabled(offered);
        button->setVisible(offered);
        if (action) {
            connect(button, &QAbstractButton::clicked, this, [weak, action] {
                if (weak) (weak.data()->*action)();
            });
        }
        row->addWidget(button);
        return button;
    };
    cancelButton_ = make("Cancel Remote Check", PillButton::Style::quiet, offers.cancel, &FlightCheckWindow::cancelRemote);
    exportButton_ = make("Export Report\u2026", PillButton::Style::quiet, offers.exportReport, &FlightCheckWindow::exportReport);
    resumeButton_ = make("Resume Status Check", PillButton::Style::quiet, offers.resume, &FlightCheckWindow::resumePolling);
    recoverButton_ =
        make("Recover Original Submission", PillButton::Style::quiet, offers.recover, &FlightCheckWindow::recoverSubmission);
    forgetRecoveryButton_ =
        make("Forget Local Recovery", PillButton::Style::quiet, offers.forgetRecovery, &FlightCheckWindow::forgetRecovery);
    newCheckButton_ =
        make("Start Another Flight Check\u2026", PillButton::Style::quiet, offers.startNew, &FlightCheckWindow::startAnother);
    // Close is offered in each row and gets its handler separately below, so no action is passed
    // here.
    closeButton_ = make("Close", PillButton::Style::primary, true, nullptr);
    connect(closeButton_, &QAbstractButton::clicked, this, [weak] {
        if (weak) weak->closeWindow();
    });
    row->addStretch(1);
    stack_->addLayout(row);
}

FlightCheckWindow::Offers FlightCheckWindow::offered() const {
    // isHidden() tells whether the button itself was hidden, while isVisible() would also be false
    // whenever the window is closed. The offers can thus be read for a check kept in the
    // background.
    const auto on = [](const QPointer<PillButton>& button) { return button && button->isEnabled() && !button->isHidden(); };
    Offers offers;
    offers.cancel = on(cancelButton_);
    offers.exportReport = on(exportButton_);
    offers.resume = on(resumeButton_);
    offers.recover = on(recoverButton_);
    offers.forgetRecovery = on(forgetRecoveryButton_);
    offers.startNew = on(newCheckButton_);
    return offers;
}

// ----- Starting, stopping, clearing

void FlightCheckWindow::begin(const std::string& exactURL) {
    if (exactURL_) {
        // A check is loaded (running, failed, reported, or kept after its window closed): it stays,
        // and a request for another address says so instead of vanishing.
        if (exactURL != *exactURL_ && !otherAddressRefused_) {
            otherAddressRefused_ = true;
            addNote();
        }
        show();
        return;
    }
    // The digest is computed here for its verdict alone: an address it refuses starts no run and
    // sends no request. Of its failures, the one about user information keeps its own message and
    // the others are shown as an invalid address.
    const FlightCheck::Outcome<std::string> digest = FlightCheck::targetDigest(exactURL);
    if (!digest) {
        // The refused address counts as loaded, so another address is turned away until this one
        // is cleared. Closing the window does that, as there is neither consent nor a session.
        exactURL_ = exactURL;
        renderFailure(digest.failure() == Failure::userInfoNotAllowed ? Failure::userInfoNotAllowed : Failure::invalidURL);
        show();
        return;
    }
    // Renews the generation before startRunFlow copies it into its callback. The address is set
    // afterwards but does not depend on the order, since forgetRun leaves it alone.
    forgetRun();
    exactURL_ = exactURL;
    renderStatus(q(T("Checking Flight Check availability\u2026")),
                 q(T("This availability request does not include the link.")), false);
    show();
    startRunFlow();
}

// Memory is cleared before the window closes, so windowWillClose finds no consent and no session
// and cannot keep the check.
void FlightCheckWindow::stop() {
    cancelFlow();
    cancelPolling();
    clearMemory();
    closeWindow();
}

// Drops what one run has produced and gives the check a new generation, which makes answers to the
// old one stale. The address and the submission flags are left to clearMemory.
void FlightCheckWindow::forgetRun() {
    generation_ = QUuid::createUuid();
    availability_.reset();
    session_.reset();
    report_.reset();
    progress_.reset();
    provenance_.reset();
    artifacts_.clear();
    artifactFailures_.clear();
    consentGiven_ = false;
}

void FlightCheckWindow::clearMemory() {
    // Must come before the alerts are dismissed: closing the consent dialog answers "no", and with
    // the old generation consentAnswered would take that answer as current and close the window.
    forgetRun();
    exactURL_.reset();
    submissionInFlight_ = false;
    unresolvedAdmission_ = false;
    otherAddressRefused_ = false;
    // The tasks are not cancelled: their next generation test retires them.
    polling_ = false;
    dismissOpenAlerts();
    // The views go too: a closed window keeps no copy of the address or the report.
    renderStatus(q(T("Flight Check")), q(T("Choose Flight Check for a link to begin.")), false);
}

void FlightCheckWindow::dismissOpenAlerts() {
    std::vector<QPointer<QWidget>> open;
    // The list is emptied before the first alert closes, so a call that comes back here while one
    // is closing finds nothing to close twice.
    open.swap(openAlerts_);
    for (const QPointer<QWidget>& accessory : open) {
        // Closing the alert answers like its Cancel; the answer then finds a newer generation.
        if (accessory && accessory->window() != accessory.data()) accessory->window()->close();
    }
}

// Closing is not cancellation: a check with something outstanding stays loaded.
void FlightCheckWindow::windowWillClose() {
    const bool terminal = progress_ && !(progress_->runStatus == FlightCheck::RunStatus::queued ||
                                         progress_->runStatus == FlightCheck::RunStatus::running);
    bool discard = false;
    // Without consent and a session nothing has been sent, so the check goes. After consent but
    // without a session it stays while a submission is under way or its outcome is unknown. With a
    // session it stays until the run status is neither queued nor running; a poll that fails
    // during a run therefore does not discard it.
    if (!consentGiven_ && !session_) {
        discard = true;
    } else if (!session_ && !submissionInFlight_ && !unresolvedAdmission_) {
        discard = true;
    } else if (terminal) {
        discard = true;
    }
    if (discard) {
        cancelFlow();
        clearMemory();
    }
    if (callbacks_.onVisibilityChanged) callbacks_.onVisibilityChanged();
}

// ----- The run flow

bool FlightCheckWindow::flowIsCurrent(const QUuid& generation, std::uint64_t flow) const {
    // Both marks are needed: the generation catches a check that was cleared, and the flow number
    // catches an older flow within the same check.
    return generation == generation_ && flow == flowToken_;
}

void FlightCheckWindow::startRunFlow() {
    // Both marks are copied now and travel with the callback; comparing them with the members when
    // the answer arrives shows whether it still belongs here.
    const QUuid generation = generation_;
    const std::uint64_t flow = ++flowToken_;
    QPointer<FlightCheckWindow> weak(this);
    // This request carries no part of the address.
    service_.availability([weak, generation, flow](FlightCheck::Outcome<FlightCheck::Availability> answer) {
        if (weak) weak->availabilityAnswered(generation, flow, std::move(answer));
    });
}

void FlightCheckWindow::availabilityAnswered(const QUuid& generation, std::uint64_t flow,
                                             FlightCheck::Outcome<FlightCheck::Availability> answer) {
    if (!flowIsCurrent(generation, flow)) return;
    if (!answer) {
        flowFailed(answer.failure());
        return;
    }
    // Kept because the same answer is used twice: its terms are shown in the consent dialog and
    // then passed to submit, so what was accepted is what is submitted.
    availability_ = std::move(answer).value();
    if (!availability_->isAvailable()) {
        renderFailure(failureForUnavailable(availability_->reason));
        return;
    }
    QPointer<FlightCheckWindow> weak(this);
    QPointer<QWidget> accessory;
    FlightCheckConsent::confirm(
        *exactURL_, *availability_, window_.get(),
        [weak, generation, flow](bool consented) {
            if (weak) weak->consentAnswered(generation, flow, consented);
        },
        &accessory);
    // Remembered so that clearMemory can close the dialog with the check. If the dialog handed
    // back no accessory, there is nothing to record.
    if (accessory) openAlerts_.push_back(accessory);
}

void FlightCheckWindow::consentAnswered(const QUuid& generation, std::uint64_t flow, bool consented) {
    // Tested before anything else: a stop() or a close while the dialog was up has already
    // cleared this check, and its answer must change nothing.
    if (!flowIsCurrent(generation, flow)) return;
    if (!consented) {
        // A refusal ends the check completely: the address is cleared before the window closes,
        // and a later begin() can load another one.
        cancelFlow();
        clearMemory();
        closeWindow();
        return;
    }
    consentGiven_ = true;
    // From this point closing the window no longer discards the check, because a job may be
    // created whose outcome is still to come.
    submissionInFlight_ = true;
    renderStatus(q(T("Requesting an isolated scanner\u2026")),
                 q(T("The exact address is now being sent under the disclosure you accepted.")), false);
    QPointer<FlightCheckWindow> weak(this);
    // Captured on its own because the callback can outlive this window. A session granted after
    // that is forgotten at once, as nobody is left to poll it. The service must itself live until
    // the callback has run.
    FlightCheckServing* service = &service_;
    service_.submit(*exactURL_, *availability_,
                    [weak, service, generation, flow](FlightCheck::Outcome<FlightCheck::Session> answer) {
                        if (weak) {
                            weak->submitted(generation, flow, std::move(answer), false);
                        } else if (answer) {
                            service->forget(answer.value(), {});
                        }
                    });
}

void FlightCheckWindow::submitted(const QUuid& generation, std::uint64_t flow,
                                  FlightCheck::Outcome<FlightCheck::Session> answer, bool recovery) {
    if (!flowIsCurrent(generation, flow)) {
        // The check this submission belonged to is gone: its job is deleted, its failure dropped.
        // A submission kept for recovery has no check left to recover it; it would only hold up
        // the next one, so it goes too.
        if (answer) {
            service_.forget(answer.value(), {});
        } else if (answer.failure() == Failure::admissionOutcomeUnknown) {
            service_.discardPendingSubmission({});
        }
        return;
    }
    // Cleared only for a current answer; a stale one has returned above and must not touch the
    // flags of a newer check.
    submissionInFlight_ = false;
    if (!answer) {
        if (recovery) {
            unresolvedAdmission_ = answer.failure() == Failure::admissionOutcomeUnknown;
            renderFailure(answer.failure());
        } else {
            flowFailed(answer.failure());
        }
        return;
    }
    if (recovery) unresolvedAdmission_ = false;
    // With a session stored, windowWillClose keeps the check until progress shows that the run has
    // ended.
    session_ = std::move(answer).value();
    renderStatus(q(T("Queued for Flight Check")),
                 recovery ? q(T("The original isolated-scanner job was recovered. No second visit was queued."))
                          : q(T("The isolated scanner accepted this job. No percentage is shown because each stage can "
                                "finish, be limited, or be unavailable.")),
                 true);
    beginPolling(*session_, generation);
}

void FlightCheckWindow::flowFailed(Failure failure) {
    submissionInFlight_ = false;
    // Only an unknown outcome leaves the admission unresolved, as a job may exist although no
    // session came back. windowWillClose then keeps the check, while after another failure without
    // a session closing discards it.
    unresolvedAdmission_ = failure == Failure::admissionOutcomeUnknown;
    renderFailure(failure);
}

// ----- Polling

void FlightCheckWindow::cancelPolling() {
    // A wait already started still fires, but pollDue finds a newer token and sends nothing.
    ++pollToken_;
    polling_ = false;
}

void FlightCheckWindow::beginPolling(const FlightCheck::Session& session, const QUuid& generation) {
    // Raising the token also retires a loop that is still running, so at most one loop is current.
    // The first poll follows after one pollInterval, not at once.
    const std::uint64_t token = ++pollToken_;
    polling_ = true;
    schedulePoll(session, generation, token);
}

// One poll at a time: the next wait starts only when the previous answer has been applied.
void FlightCheckWindow::schedulePoll(const FlightCheck::Session& session, const QUuid& generation, std::uint64_t token) {
    if (token != pollToken_ || generation != generation_) return;
    QPointer<FlightCheckWindow> weak(this);
    sleep_(pollInterval, [weak, session, generation, token] {
        if (weak) weak->pollDue(session, generation, token);
    });
}

void FlightCheckWindow::pollDue(const FlightCheck::Session& session, const QUuid& generation, std::uint64_t token) {
    // Tested again after the wait, because polling may have been cancelled or the check cleared in
    // the meantime; no request is sent for it then.
    if (token != pollToken_ || generation != generation_) return;
    QPointer<FlightCheckWindow> weak(this);
    service_.poll(session, [weak, session, generation, token](FlightCheck::Outcome<FlightCheck::Progress> answer) {
        if (weak) weak->polled(session, generation, token, std::move(answer));
    });
}

void FlightCheckWindow::polled(const FlightCheck::Session& session, const QUuid& generation, std::uint64_t token,
                               FlightCheck::Outcome<FlightCheck::Progress> answer) {
    // An answer of a loop that was cancelled or replaced, or of a check that is gone, is dropped.
    if (token != pollToken_ || generation != generation_) return;
    if (!answer) {
        // One failed poll ends the loop. The session and the last progress stay stored, so the
        // check itself is not lost.
        polling_ = false;
        renderFailure(answer.failure());
        return;
    }
    const FlightCheck::RunStatus status = answer->runStatus;
    // Applied before the next wait is scheduled. schedulePoll compares the marks once more, so a
    // check cleared during the update does not go on polling.
    apply(answer.value());
    if (status == FlightCheck::RunStatus::queued || status == FlightCheck::RunStatus::running) {
        schedulePoll(session, generation, token);
    } else {
        polling_ = false;
    }
}

void FlightCheckWindow::apply(const FlightCheck::Progress& progress) {
    // A report or the end of a run that arrives while the window is closed is told elsewhere.
    const bool live = progress.runStatus == FlightCheck::RunStatus::queued ||
                      progress.runStatus == FlightCheck::RunStatus::running;
    if (keepsCheck() && (progress.report || !live) && callbacks_.onNewsWhileClosed) {
        // The callback is copied and run from the event loop, after the new progress has been
        // stored and rendered below, so the listener sees the current state.
        const std::function<void()> tell = callbacks_.onNewsWhileClosed;
        QTimer::singleShot(0, this, tell);
    }
    progress_ = progress;
    report_ = progress.report;
    artifacts_ = progress.artifacts;
    artifactFailures_ = progress.artifactFailures;
    provenance_ = progress.provenance;
    // A report is shown as soon as progress carries one, whatever the run status; polled() still
    // goes on while that status is queued or running.
    if (progress.report) {
        renderReport(*progress.report, progress);
        return;
    }
    const QString detail =
        progress.currentStage
            ? q(TF("Current stage: %@. There is no invented percentage.",
                   FlightCheckWording::stageName(*progress.currentStage).toStdString()))
            : q(T("The scanner has not named a current stage."));
    // Cancel is offered only while the run is live, so a run that ends without a report shows its
    // final title without that button.
    renderStatus(runStatusTitle(progress.runStatus), detail, live);
}

}  // namespace gw
