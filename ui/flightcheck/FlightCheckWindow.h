// The Flight Check window carries one Flight Check from the user's request to a verified report or
// a failure: an availability request that carries no part of the link, the disclosure and the
// user's consent, the submission, status polls once a second while the job is queued or running,
// then the report or the failure. The application makes it on the first request and keeps it; the
// window uses the service it is given and makes none of its own. Nothing it holds is written to
// disk (the report leaves only through the user's export).
//
// Every step that waits (a service call, a dialog, the poll timer) answers through a callback that
// carries the generation it was started under: `generation` names the loaded check and is renewed
// by begin() and by every clearMemory(), so an answer for a check that is gone is dropped, and a
// session that arrives for one is handed back to the service to forget. The run flow (or a
// recovery) and the polling loop also carry tokens of their own: cancelling one moves its token,
// so its answers are dropped even while the generation stands (a poll in flight never overwrites
// "Requesting cancellation…").
//
// Regions: state, content frame, run flow, polling and closing here; the failure view and the run
// controls in FlightCheckControls.cpp; the report view and its export in FlightCheckWindowReport.cpp.
#pragma once

#include <QObject>
#include <QScrollArea>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/FlightCheckWindowInterface.h"
#include "protocol/FlightCheckFailure.h"
#include "online/flightcheck/Serving.h"
#include "online/flightcheck/Session.h"
#include "ui/flightcheck/FlightCheckText.h"
#include "ui/kit/PillButton.h"

class QVBoxLayout;

namespace gw {

class FlightCheckWindowFrame;

class FlightCheckWindow final : public QObject, public FlightCheckWindowInterface {
    Q_OBJECT
public:
    // How the polling loop waits: runs `wake` once, `delay` from now on a monotonic clock. The
    // default is a precise single-shot timer owned by the window; tests give their own.
    using Sleep = std::function<void(std::chrono::milliseconds delay, std::function<void()> wake)>;
    static constexpr std::chrono::milliseconds pollInterval{1000};

    // The conditional buttons of an action row (Close is always there).
    struct Offers {
        bool cancel = false;
        bool exportReport = false;
        bool resume = false;
        bool recover = false;
        bool forgetRecovery = false;
        bool startNew = false;
        bool operator==(const Offers&) const = default;
    };

    // Builds the window without showing it; it shows the idle status.
    FlightCheckWindow(FlightCheckServing& service, Callbacks callbacks, Sleep sleep = {});
    ~FlightCheckWindow() override;

    // FlightCheckWindowInterface.
    // Starts a check of the exact address, or only shows the window while a check is loaded.
    void begin(const std::string& exactURL) override;
    // Cancels the flow and polling, clears the memory and closes the window.
    void stop() override;
    bool isVisible() const override;
    bool keepsCheck() const override;
    void reopen() override;

    // The window kept below this one while both are shown (the hold window, which stays above
    // other applications); none by default.
    void setOwner(std::function<QWidget*()> owner) { owner_ = std::move(owner); }

    // The content frame.
    void show();
    void resetContent();
    void renderStatus(const QString& title, const QString& detail, bool canCancel);
    void addButtons(const Offers& offers);
    // Applies one progress: the report when it carries one, else its run status.
    void apply(const FlightCheck::Progress& progress);
    void beginPolling(const FlightCheck::Session& session, const QUuid& generation);
    // Forgets the loaded check's run (its availability, session, report and consent) under a new
    // generation.
    void forgetRun();
    void clearMemory();

    // The failure view and the run controls (FlightCheckControls.cpp).
    void renderFailure(FlightCheck::Failure failure);
    static QString failureMessage(FlightCheck::Failure failure);
    void cancelRemote();
    void resumePolling();
    void recoverSubmission();
    void forgetRecovery();
    void startAnother();

    // What is shown and held (tests and screenshots read these).
    QWidget* window() const;
    QScrollArea* scrollView() const { return scrollView_; }
    QWidget* content() const { return content_; }
    FlightCheckText* statusLabel() const { return statusLabel_; }
    FlightCheckText* detailLabel() const { return detailLabel_; }
    FlightCheckText* addressLabel() const { return addressLabel_; }
    FlightCheckText* noteLabel() const { return noteLabel_; }
    PillButton* cancelButton() const { return cancelButton_; }
    PillButton* exportButton() const { return exportButton_; }
    PillButton* resumeButton() const { return resumeButton_; }
    PillButton* recoverButton() const { return recoverButton_; }
    PillButton* forgetRecoveryButton() const { return forgetRecoveryButton_; }
    PillButton* newCheckButton() const { return newCheckButton_; }
    PillButton* closeButton() const { return closeButton_; }
    // The conditional buttons offered by the action row on show (enabled and visible).
    Offers offered() const;

    const std::optional<std::string>& exactURL() const { return exactURL_; }
    const std::optional<FlightCheck::Availability>& availability() const { return availability_; }
    const std::optional<FlightCheck::Session>& session() const { return session_; }
    const std::optional<FlightCheck::Report>& report() const { return report_; }
    const std::optional<FlightCheck::Progress>& progress() const { return progress_; }
    bool consentGiven() const { return consentGiven_; }
    bool submissionInFlight() const { return submissionInFlight_; }
    bool unresolvedAdmission() const { return unresolvedAdmission_; }
    const QUuid& generation() const { return generation_; }
    // Whether a polling loop is waiting or polling.
    bool isPolling() const { return polling_; }

private:
    friend class FlightCheckWindowFrame;

    void buildWindow();
    void closeWindow();
    void windowWillClose();
    void addNote();

    // The run flow.
    bool flowIsCurrent(const QUuid& generation, std::uint64_t flow) const;
    void startRunFlow();
    void availabilityAnswered(const QUuid& generation, std::uint64_t flow,
                              FlightCheck::Outcome<FlightCheck::Availability> answer);
    void consentAnswered(const QUuid& generation, std::uint64_t flow, bool consented);
    void submitted(const QUuid& generation, std::uint64_t flow, FlightCheck::Outcome<FlightCheck::Session> answer,
                   bool recovery);
    void flowFailed(FlightCheck::Failure failure);
    void cancelFlow() { ++flowToken_; }

    // Polling.
    void schedulePoll(const FlightCheck::Session& session, const QUuid& generation, std::uint64_t token);
    void pollDue(const FlightCheck::Session& session, const QUuid& generation, std::uint64_t token);
    void polled(const FlightCheck::Session& session, const QUuid& generation, std::uint64_t token,
                FlightCheck::Outcome<FlightCheck::Progress> answer);
    void cancelPolling();

    // Controls (FlightCheckControls.cpp).
    void cancelAnswered(const FlightCheck::Session& session, const QUuid& generation,
                        FlightCheck::Outcome<FlightCheck::Progress> answer);
    void confirmForgetRecovery(const QUuid& generation);

    // The report view and its export (FlightCheckWindowReport.cpp).
    void renderReport(const FlightCheck::Report& report, const FlightCheck::Progress& progress);
    void exportReport();

    // Closes an alert of this window that is still open (its answer then comes back stale).
    void dismissOpenAlerts();

    FlightCheckServing& service_;
    Callbacks callbacks_;
    Sleep sleep_;
    std::function<QWidget*()> owner_;

    std::unique_ptr<FlightCheckWindowFrame> window_;
    QPointer<QScrollArea> scrollView_;
    QPointer<QWidget> content_;
    QVBoxLayout* stack_ = nullptr;
    QPointer<FlightCheckText> statusLabel_;
    QPointer<FlightCheckText> detailLabel_;
    // Whether the content is a status view (title, detail, buttons) that a newer status can
    // update in place instead of building it again.
    bool showsStatus_ = false;
    Offers statusOffers_;
    // The check whose report was last announced to assistive technology.
    QUuid announcedReport_;
    QPointer<FlightCheckText> addressLabel_;
    QPointer<FlightCheckText> noteLabel_;
    QPointer<PillButton> cancelButton_;
    QPointer<PillButton> exportButton_;
    QPointer<PillButton> resumeButton_;
    QPointer<PillButton> recoverButton_;
    QPointer<PillButton> forgetRecoveryButton_;
    QPointer<PillButton> newCheckButton_;
    QPointer<PillButton> closeButton_;
    std::vector<QPointer<QWidget>> openAlerts_;  // accessories of consent alerts still open

    std::optional<std::string> exactURL_;
    std::optional<FlightCheck::Availability> availability_;
    std::optional<FlightCheck::Session> session_;
    std::optional<FlightCheck::Report> report_;
    std::optional<FlightCheck::Progress> progress_;
    std::vector<FlightCheck::Artifact> artifacts_;
    std::vector<std::string> artifactFailures_;
    std::optional<FlightCheck::Provenance> provenance_;
    bool consentGiven_ = false;
    bool submissionInFlight_ = false;
    bool unresolvedAdmission_ = false;
    bool otherAddressRefused_ = false;  // begin() was asked for another address while this check was loaded
    QUuid generation_;
    std::uint64_t flowToken_ = 0;  // moves when the flow (or a recovery) is cancelled or replaced
    std::uint64_t pollToken_ = 0;  // moves when polling is cancelled or restarted
    bool polling_ = false;
};

}  // namespace gw
