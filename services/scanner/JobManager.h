// The life of the scanner's jobs: admission (idempotent on the client's key, one job per grant,
// refused when the visit pool and its queue are full), a bounded pool of visits taking queued
// jobs in order, cancellation that ends a running visit within a second, sealing of what a visit
// produced, erasure on acknowledgement or deletion, and retention: a job's evidence is erased by
// itself once its evidence expiry (acceptance + 3600 s) has passed.
//
// A job left running by a scanner that was killed ends failed when the scanner starts again (the
// browser profiles it left are removed by the runtime), or when another scanner sharing the store
// finds it gone; a job left queued is visited by whichever scanner is free, or expires.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "services/scanner/JobStore.h"
#include "services/scanner/VisitRunner.h"

namespace gw::scanner {

struct AdmissionRequest {
    std::string idempotencyKey, requestDigest, jti, reservationID, targetURL, targetDigest;
    std::string proofPublicKey, reportPublicKey, reportKeyID;
    std::int64_t grantExpiresEpoch = 0;  // until when the grant must stay spent
};

enum class AdmissionRefusal {
    capacityUnavailable,  // the pool and its queue are full
    keyConflict,          // the idempotency key was used for another request
    grantReused,          // the grant admitted another job
};

struct Admitted {
    JobRecord job;
    bool replayed = false;
};

// What sealing a finished visit gives: the result envelope and each artifact's envelope by ID.
struct SealedJob {
    std::string resultEnvelope;
    std::vector<std::pair<std::string, std::string>> artifacts;
};

struct JobLimits {
    int poolSize = 1;
    int queueSize = 4;
    std::chrono::seconds queueWait{60};
    std::chrono::seconds retention{3600};
    std::chrono::milliseconds sweepInterval{std::chrono::seconds(15)};
    // How often the running visits are checked against the store (a cancellation or erasure by
    // another scanner sharing it), and queued jobs looked for.
    std::chrono::milliseconds watchInterval{200};
    // This scanner among those sharing the store; the same after a restart.
    std::string instance = "local";
    // A scanner not seen for this long is gone, and its running jobs end failed.
    std::chrono::seconds instanceTimeout{60};
};

class JobManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Visit = std::function<VisitOutcome(const JobRecord&, const std::atomic<bool>& cancel)>;
    using Seal = std::function<SealedJob(const JobRecord&, const VisitOutcome&)>;

    JobManager(JobStore& store, Visit visit, Seal seal, JobLimits limits, Clock clock);
    ~JobManager();

    // Ends what a killed scanner left, then starts the pool and the retention sweep.
    void start();
    // Cancels running visits and waits for the pool.
    void stop();

    std::variant<Admitted, AdmissionRefusal> admit(const AdmissionRequest& request);
    std::optional<JobRecord> job(const std::string& jobID);
    // Asks a queued or running job to stop; answers the job as it then stands.
    std::optional<JobRecord> cancel(const std::string& jobID);
    // Erases every byte of the job (a running visit is stopped first); true when it existed.
    bool erase(const std::string& jobID);
    std::optional<std::string> artifact(const std::string& jobID, const std::string& artifactID);
    // Erases jobs past their evidence expiry, and spent grants and proof nonces past theirs; the
    // sweep thread calls it.
    void sweep();
    // Told after a job's rows were erased (the store may then wipe what it keeps of them).
    void onErased(std::function<void()> erased);
    int runningVisits() const;

private:
    void work();
    void watch();
    void finish(JobRecord job, const VisitOutcome& outcome, const std::string& runStatus);

    JobStore& store_;
    Visit visit_;
    Seal seal_;
    JobLimits limits_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;  // job -> its cancel flag
    std::function<void()> erased_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::thread sweeper_;
    std::thread watcher_;
};

// A report for a job that never ran a visit (failed after a restart, expired in the queue,
// cancelled while queued), with every stage unavailable.
VisitOutcome visitThatNeverRan(const std::string& targetURL, std::chrono::system_clock::time_point now, bool canceled);

}  // namespace gw::scanner
