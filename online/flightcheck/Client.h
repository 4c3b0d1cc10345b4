// The one object that talks to the two Flight Check services: the application's server (the
// "site": availability, grant, reconciliation) and the scanner (the job requests).
//
// The client is serial: its calls run one after another, in the order they were made, on one
// worker thread of its own (started by the first call), and each completion is posted once to the thread that made the
// client (the main thread). Gated calls refuse a stopped client, an unusable configuration and a
// managed policy that forbids Flight Check, the policy being asked afresh on every call and once
// more just before a request goes out. stop() is final and bounded: it does not wait behind
// calls in flight (they end at once), and the remote deletions it makes share one short deadline.
// Nothing here writes a log line.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "online/flightcheck/Configuration.h"
#include "online/flightcheck/Exchange.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReportBinding.h"
#include "online/flightcheck/Serving.h"
#include "stores/SecureNetwork.h"

namespace gw {

class FlightCheckClient final : public FlightCheckServing {
public:
    using Policy = std::function<bool()>;
    using Clock = std::function<FlightCheck::Date()>;

    static constexpr std::string_view contract = "deep_inspection.v1";
    static constexpr std::string_view availabilityPath = "api/v1/deep-inspection/availability";
    static constexpr std::string_view reconcilePath = "api/v1/deep-inspection/reconcile";
    static constexpr std::size_t siteAnswerLimit = 65536;
    static constexpr double siteRequestTimeoutSeconds = 12;
    static constexpr double siteResourceTimeoutSeconds = 25;
    static constexpr double scannerRequestTimeoutSeconds = 12;
    static constexpr double scannerResourceTimeoutSeconds = 150;
    // All remote deletions of stop() together end by this time.
    static constexpr std::chrono::seconds stopDeadline{5};
    // A stored submission is resumed only within this many seconds of its creation.
    static constexpr std::int64_t pendingSubmissionLifetimeSeconds = 330;

    // Sessions left out are made here (no redirect is ever followed). The clock defaults to the
    // system clock. Completions are posted to the thread that runs this constructor.
    FlightCheckClient(FlightCheckConfiguration configuration, std::shared_ptr<NetworkSession> siteSession,
                      std::shared_ptr<NetworkSession> scannerSession, Policy policyAllowsDeepInspection,
                      Clock clock = {});
    // Ends the call in flight, drops the calls still queued (their completions never run) and
    // waits for the worker.
    ~FlightCheckClient() override;
    FlightCheckClient(const FlightCheckClient&) = delete;
    FlightCheckClient& operator=(const FlightCheckClient&) = delete;

    // Fixed at construction; safe to read from any thread.
    const FlightCheckConfiguration& configuration() const { return configuration_; }
    bool isStopped() const { return stopped_.load(); }

    void stop(std::function<void()> done) override;
    void availability(Completion<FlightCheck::Availability> completion) override;
    void submit(std::string exactURL, FlightCheck::Availability availability,
                Completion<FlightCheck::Session> completion) override;
    void poll(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) override;
    void cancel(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) override;
    void forget(FlightCheck::Session session, std::function<void()> done) override;
    // Forgets the stored submission (after an admission outcome that could not be told), ahead of
    // every queued call; `done` is posted afterwards. A call waiting on the network at that moment
    // stores nothing back when it ends.
    void discardPendingSubmission(std::function<void()> done = {}) override;

    // The reading of a 200 availability answer against the configuration's pins: the
    // availability, or `responseNotUnderstood`. Pure; never throws.
    static FlightCheck::Outcome<FlightCheck::Availability> parseAvailability(
        std::string_view body, const FlightCheckConfiguration& configuration);

    // The reading of a reconciliation answer: true only for a 200 with the strict four-member
    // object naming (when expected) exactly the reservation and the disposition expected.
    static bool acceptsReconciliation(long status, std::string_view body,
                                      const std::optional<std::string>& expectedReservationID,
                                      const std::optional<std::string>& expectedDisposition);

private:
    friend class FlightCheckClientProbe;  // tests reach the private operations through it

    // The one submission whose admission is not settled. Its keys are shared with the grant
    // context once the grant verifies.
    struct PendingSubmission {
        std::string exactURL;
        FlightCheck::Availability availability;
        std::string targetDigest;
        std::string reservationID;
        std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> proofKey;
        std::shared_ptr<const FlightCheckCrypto::X25519PrivateKey> reportKey;
        std::string grantURL;
        std::string grantBody;
        FlightCheck::Date createdAt;
        std::optional<FlightCheck::GrantContext> grant;
        std::optional<std::string> idempotencyKey;
        std::optional<std::string> admissionBody;
    };

    using Job = std::function<void()>;
    void enqueue(Job job, bool first = false);
    // Under mutex_.
    void startWorkerIfNeeded();
    void work();
    // Runs `action` on the thread that made the client, unless the client is gone by then.
    void post(std::function<void()> action);

    // Worker-thread operations.
    std::optional<FlightCheck::Failure> entryGates() const;
    FlightCheck::Outcome<FlightCheckExchange::Answer> request(std::string_view method, const std::string& url,
                                                              const std::optional<std::string>& body,
                                                              const FlightCheckExchange::Headers& headers,
                                                              NetworkSession& session, std::size_t limit);
    FlightCheck::Outcome<FlightCheck::Availability> runAvailability();
    bool relayReconciliationReceipt(const std::string& receipt, const std::optional<std::string>& expectedReservationID,
                                    const std::optional<std::string>& expectedDisposition);
    FlightCheck::Failure scannerFailure(std::string_view body, long status, FlightCheck::Failure fallback,
                                        bool relayReceipt);
    void runStop();
    FlightCheck::Outcome<FlightCheck::Session> runSubmit(const std::string& exactURL,
                                                         const FlightCheck::Availability& availability);
    FlightCheck::Outcome<FlightCheck::Session> continuePendingSubmission();
    FlightCheck::Outcome<FlightCheckExchange::Answer> sendAdmission(const PendingSubmission& record);
    void deleteRemote(const FlightCheck::LiveSession& live);

    // Job operations (FlightCheckClientJobs.cpp).
    static constexpr std::size_t statusAnswerLimit = 4194304;
    static constexpr std::size_t statusBodyLimit = 65536;
    static constexpr std::chrono::seconds evidenceGrace{30};
    // A job still queued this long after its queue expiry is ended.
    static constexpr std::chrono::seconds queueGrace{30};
    // The reading of a job status answer against the live job: the exact job ID and the exact
    // three lifecycle texts, or `responseNotUnderstood`. The progress carries no report.
    static FlightCheck::Outcome<FlightCheck::Progress> parseStatus(std::string_view body,
                                                                   const FlightCheck::LiveSession& expected);
    // One proof-signed request for a job's own path.
    FlightCheck::Outcome<FlightCheckExchange::Answer> jobRequest(const FlightCheck::LiveSession& live,
                                                                 std::string_view method, const std::string& path,
                                                                 const std::optional<std::string>& body,
                                                                 std::size_t limit);
    FlightCheck::Outcome<FlightCheck::Progress> runPoll(const FlightCheck::Session& session);
    FlightCheck::Outcome<FlightCheck::Progress> runCancel(const FlightCheck::Session& session);

    static constexpr std::size_t resultAnswerLimit = 4194304;
    static constexpr std::size_t cleanupAnswerLimit = 4096;
    static constexpr std::int64_t artifactBudgetBytes = 31457280;  // declared sizes, all artifacts together
    struct RetrievedResult {
        FlightCheck::Report report;
        std::vector<FlightCheck::Artifact> artifacts;
        std::vector<std::string> artifactFailures;
        FlightCheck::Provenance provenance;
    };
    // The sealed report of a finished job, opened and verified, with its artifacts.
    FlightCheck::Outcome<RetrievedResult> retrieveResult(const FlightCheck::LiveSession& live);
    // A finished job's status answer carried through: the result retrieved and checked against the
    // status, then the job acknowledged and deleted (once, whoever gets there first).
    FlightCheck::Outcome<FlightCheck::Progress> finishJob(const QUuid& localID, const FlightCheck::LiveSession& live,
                                                          const FlightCheck::Progress& status);
    // One screenshot of an opened report, fetched under a proof and opened.
    FlightCheck::Outcome<FlightCheck::Artifact> retrieveArtifact(const FlightCheck::ArtifactDescriptor& descriptor,
                                                                 const FlightCheck::LiveSession& live,
                                                                 const FlightCheck::ReportBinding& reportBinding);
    void acknowledgeAndDelete(const QUuid& localID, const FlightCheck::LiveSession& live);
    void runForget(const FlightCheck::Session& session);

    const FlightCheckConfiguration configuration_;
    std::shared_ptr<NetworkSession> siteSession_;
    std::shared_ptr<NetworkSession> scannerSession_;
    Policy policyAllowsDeepInspection_;
    Clock clock_;
    std::atomic<bool> stopped_{false};

    // Worker-thread state.
    std::optional<PendingSubmission> pending_;
    std::map<QUuid, FlightCheck::LiveSession> sessions_;
    // Moves on every discard and stop: a call that took the record under an older value writes
    // nothing back.
    std::atomic<std::uint64_t> pendingEpoch_{0};
    // Submissions queued or running: one at a time, a second is refused at once.
    std::atomic<int> submissions_{0};

    std::unique_ptr<QObject> context_;  // lives on the thread that made the client
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool shuttingDown_ = false;
    bool stopRequested_ = false;
    CancellationToken current_;  // the call in flight; stop() cancels it
    std::thread worker_;
};

}  // namespace gw
