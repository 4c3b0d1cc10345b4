// The scanner's jobs in the services' store: one row per job with its lifecycle, the keys its
// requests are checked and its results sealed with, and the sealed result; one row per sealed
// artifact. Erasing a job deletes both, and nothing of a job lives anywhere else once its visit
// has ended (the browser's profile is removed with the browser).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    std::string runStatus = "queued";
    std::string contactState = "not_committed";
    std::string acceptedAt, queueExpiresAt, evidenceExpiresAt;  // the texts every answer repeats
    std::int64_t acceptedEpoch = 0, queueExpiresEpoch = 0, evidenceExpiresEpoch = 0;
    bool cancelRequested = false;
    std::optional<std::string> navigationCommittedAt, contactObservedAt, reportedAt;
    std::optional<std::string> resultEnvelope;
};

class JobStore {
public:
    explicit JobStore(services::Database& database);

    // Inserts a new job; false when its idempotency key or grant is already held.
    bool insert(const JobRecord& job);
    std::optional<JobRecord> byID(const std::string& jobID);
    std::optional<JobRecord> byIdempotencyKey(const std::string& key);
    bool grantUsed(const std::string& jti);
    std::vector<JobRecord> withStatus(const std::string& runStatus);
    int countActive();  // queued or running

    void setRunning(const std::string& jobID);
    void setCancelRequested(const std::string& jobID);
    // The terminal state with its sealed result and artifacts, in one transaction.
    void finish(const JobRecord& job, const std::vector<std::pair<std::string, std::string>>& artifacts);
    std::optional<std::string> artifact(const std::string& jobID, const std::string& artifactID);
    // Every row of the job; true when there was one.
    bool erase(const std::string& jobID);
    // Jobs whose evidence expired at or before `now`.
    std::vector<std::string> expiredBy(std::int64_t now);

private:
    services::Database& db_;
};

}  // namespace gw::scanner
