// The life of the scanner's jobs: admission (idempotent on the client's key, one job per grant,
// refused when the visit pool and its queue are full), a bounded pool of visits taking queued
// jobs in order, cancellation that ends a running visit within a second, sealing of what a visit
// produced, erasure on acknowledgement or deletion, and retention: a job's evidence is erased by
// itself once its evidence expiry (acceptance + 3600 s) has passed.
//
// While a visit runs, its job says how far it has reached the destination (navigation committed,
// contact observed), with the moments the sealed report then binds. A job that ends knows what a
// receipt for its reservation may truthfully say (JobReceipts).
//
// A job left running by a scanner that was killed ends failed when the scanner starts again (the
// browser profiles it left are removed by the runtime), or when another scanner sharing the store
// finds it gone; a job left queued is visited by whichever scanner is free, or expires.
//
// The store may stop answering. Every thread here goes on: no new visit starts, a visit that ends
// meanwhile keeps its sealed result in memory (the job answers from there) until the store takes
// it, and once the store answers again everything goes on by itself. Other scanners sharing the
// store could not say they were alive meanwhile either: their running jobs are judged gone only
// once the store has answered for a whole instance timeout.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "services/scanner/JobReceipts.h"
#include "services/scanner/JobStore.h"
#include "services/scanner/VisitRunner.h"

namespace gw::scanner {

struct AdmissionRequest {
    std::string idempotencyKey, requestDigest, jti, reservationID, targetURL, targetDigest;
    std::string proofPublicKey, reportPublicKey, reportKeyID;
    std::int64_t grantExpiresEpoch = 0;  // until when the grant must be remembered as spent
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

// What an erasure found: the job's reservation, and what a receipt for it may say.
struct Erased {
    std::string reservationID;
    std::optional<std::string> disposition;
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
    using Visit = std::function<VisitOutcome(const JobRecord&, const std::atomic<bool>& cancel, const VisitProgress& progress)>;
    using Seal = std::function<SealedJob(const JobRecord&, const VisitOutcome&)>;

    JobManager(JobStore& store, Visit visit, Seal seal, JobLimits limits, Clock clock);
    ~JobManager();

    // Ends what a killed scanner left, then starts the pool and the retention sweep. A store
    // that does not answer now is waited for: the pool starts visiting once that is done.
    void start();
    // Cancels running visits and waits for the pool.
    void stop();

    std::variant<Admitted, AdmissionRefusal> admit(const AdmissionRequest& request);
    std::optional<JobRecord> job(const std::string& jobID);
    // Asks a queued or running job to stop; answers the job as it then stands. A job another
    // scanner took after it was read as queued is stopped as a running one.
    std::optional<JobRecord> cancel(const std::string& jobID);
    // Erases every byte of the job, then stops its running visit; nothing when it did not exist.
    // Once erased, a queued job never runs; a running one may have reached its destination. When
    // the store does not take the erasure (DatabaseError), the job and its visit go on unchanged.
    std::optional<Erased> erase(const std::string& jobID);
    std::optional<std::string> artifact(const std::string& jobID, const std::string& artifactID);
    // Erases jobs past their evidence expiry, and spent grants and proof nonces past theirs; the
    // sweep thread calls it.
    void sweep();
    // Told after a job's rows were erased (the store may then wipe what it keeps of them).
    void onErased(std::function<void()> erased);
    int runningVisits() const;
    // Finished jobs whose results wait in memory for the store.
    int unsavedJobs() const;

private:
    struct Unsaved {
        JobRecord job;
        std::vector<std::pair<std::string, std::string>> artifacts;
        FlightCheck::RunStatus from;  // the run status it ends from
    };

    // The job's end that waits in memory for the store, when it is still true: the store does
    // not answer, or its row still has the run status that end is from. `row` is the job's row
    // as the store answered it.
    std::optional<JobRecord> heldFor(const std::string& jobID, std::optional<JobRecord>& row);
    void work();
    void watch();
    // Seals and stores the job's end from the run status `from`; while the store does not
    // answer, the result waits in memory. False when the job had left `from` (nothing changes).
    bool finish(JobRecord job, const VisitOutcome& outcome, FlightCheck::RunStatus runStatus, FlightCheck::RunStatus from,
                Reached reached);
    bool store(const Unsaved& unsaved);
    // Stores the results waiting in memory, as far as the store takes them.
    void saveUnsaved();
    // Ends the running jobs a killed instance of this scanner left (once, at the start).
    void recover(std::int64_t now);
    void storeAnswered();
    void storeFailed();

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
    std::mutex recoverMutex_;
    std::atomic<bool> recovered_{false};  // what a killed instance of this scanner left has ended
    std::vector<std::thread> workers_;
    std::thread sweeper_;
    std::thread watcher_;

    mutable std::mutex unsavedMutex_;
    std::map<std::string, Unsaved> unsaved_;
    std::atomic<bool> storeAway_{false};
    std::atomic<std::int64_t> lastStoreFailure_{std::numeric_limits<std::int64_t>::min() / 2};
};

// A report for a job that never ran a visit (failed after a restart, expired in the queue,
// cancelled while queued), with every stage unavailable.
VisitOutcome visitThatNeverRan(const std::string& targetURL, std::chrono::system_clock::time_point now, bool canceled);

}  // namespace gw::scanner
