// The scanner's jobs in the services' store: one row per job with its lifecycle, the keys its
// requests are checked and its results sealed with, and the sealed result; one row per sealed
// artifact. Erasing a job deletes both, and nothing of a job lives anywhere else once its visit
// has ended (the browser's profile is removed with the browser).
//
// Several scanners may share one store: each visits the jobs it claimed and says it is alive, and
// a running job whose scanner is gone ends failed.
//
// Beside the jobs: the grants already spent (admitted, or refused with a receipt), kept until
// well after they could no longer be presented, so that a grant is used once even after its job
// is erased and a grant that admitted a job is never said to have been refused; and the nonces of
// request proofs, kept while their proofs could still be accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "services/common/Database.h"

namespace gw::scanner {

struct JobRecord {
    std::string jobID;           // unpadded base64url of 16 random bytes
    std::string idempotencyKey;  // the client's, unique
    std::string requestDigest;   // of the admission body: a key reused with another body is refused
    std::string jti;             // the grant's, single use
    std::string reservationID;
    std::string targetURL;
    std::string targetDigest;
    std::string proofPublicKey;   // base64url, 32 bytes
    std::string reportPublicKey;  // base64url, 32 bytes
    std::string reportKeyID;
    FlightCheck::RunStatus runStatus = FlightCheck::RunStatus::queued;
    std::string contactState = "not_committed";
    std::string acceptedAt, queueExpiresAt, evidenceExpiresAt;  // the texts every answer repeats
    std::int64_t acceptedEpoch = 0, queueExpiresEpoch = 0, evidenceExpiresEpoch = 0;
    bool cancelRequested = false;
    std::optional<std::string> navigationCommittedAt, contactObservedAt, reportedAt;
    std::optional<std::string> resultEnvelope;
    // Once it ended: what a receipt for its reservation may say ("accepted_never_contacted" or
    // "navigation_committed"), or nothing when neither is known to be true.
    std::optional<std::string> disposition;
};

// What erasing a job found: its reservation and what a receipt for it may say.
struct ErasedJob {
    std::string reservationID;
    FlightCheck::RunStatus runStatus = FlightCheck::RunStatus::queued;
    std::optional<std::string> disposition;
    bool navigationCommitted = false;
};

class JobStore {
public:
    explicit JobStore(services::Database& database);

    // Inserts a new job and spends its grant (kept until grantExpiresEpoch); false when its
    // idempotency key or grant is already held.
    bool insert(const JobRecord& job, std::int64_t grantExpiresEpoch);
    std::optional<JobRecord> byID(const std::string& jobID);
    std::optional<JobRecord> byIdempotencyKey(const std::string& key);
    // Whether the grant admitted a job or was refused with a receipt.
    bool grantUsed(const std::string& jti);
    // Spends a grant that admits no job, so that it never will: true when it is now spent without
    // a job (a receipt saying so may be given), false when it admitted one.
    bool refuseGrant(const std::string& jti, std::int64_t grantExpiresEpoch);
    // Remembers a proof nonce until expiresEpoch; false when it is already remembered (a replay).
    bool rememberNonce(const std::string& nonce, std::int64_t expiresEpoch);
    // Forgets spent grants and nonces whose time ended at or before `now`.
    void forgetExpired(std::int64_t now);
    std::vector<JobRecord> withStatus(FlightCheck::RunStatus runStatus);
    // Takes the oldest queued job for an instance's visit (running, claimed by it), skipping the
    // jobs in passOver and those asked to stop; none when no other is queued. On a store several
    // scanners share, no two take the same job, and none waits for a job another is taking.
    std::optional<JobRecord> claimNext(const std::string& instance, const std::set<std::string>& passOver = {});
    int countActive();  // queued or running

    // Takes a queued job for an instance's pool; false when another instance took it first.
    bool claim(const std::string& jobID, const std::string& instance);
    // Records that an instance is alive at `now` (seconds since 1970).
    void heartbeat(const std::string& instance, std::int64_t now);
    // Running jobs whose visit is gone: claimed by none, by an instance not seen since staleBefore,
    // or by `restarted` (an instance starting again; empty for none).
    std::vector<JobRecord> orphaned(const std::string& restarted, std::int64_t staleBefore);
    void setCancelRequested(const std::string& jobID);
    // Asks a job to stop only while it is queued, so that no scanner takes it; false when it is
    // not queued (another scanner took it meanwhile, or it ended).
    bool cancelQueued(const std::string& jobID);
    // How far a running job's visit has reached its destination; nothing when it is not running.
    void progress(const std::string& jobID, const std::string& contactState,
                  const std::optional<std::string>& navigationCommittedAt, const std::optional<std::string>& contactObservedAt);
    // The terminal state with its sealed result and artifacts, in one transaction, when the job
    // still has the run status `from`; false when it does not (erased, or ended otherwise).
    bool finish(const JobRecord& job, const std::vector<std::pair<std::string, std::string>>& artifacts,
                FlightCheck::RunStatus from);
    std::optional<std::string> artifact(const std::string& jobID, const std::string& artifactID);
    // Every row of the job, and what it was at that moment; nothing when there was none.
    std::optional<ErasedJob> erase(const std::string& jobID);
    // Jobs whose evidence expired at or before `now`.
    std::vector<std::string> expiredBy(std::int64_t now);

private:
    services::Database& db_;
};

}  // namespace gw::scanner
