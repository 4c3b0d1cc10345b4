/*
 * Keeps jobs, their sealed artifacts, spent grants, proof nonces and scanner heartbeats in a
 * database that several scanners may share. A job's row enters through insert, turns to running in
 * claimNext or claim, takes progress while it runs, gets its end from finish and goes with erase.
 * Changes of run status start only from the status they expect, so when scanners compete for a job
 * one wins and the others learn from the return value that they changed nothing. Spent grants are
 * kept apart from the jobs, so erasing a job does not free its grant.
 */
#include "services/scanner/JobStore.h"

namespace gw::scanner {

using services::DatabaseRow;
using services::DatabaseValue;
using services::integerOf;

namespace {

// Thrown inside a transaction to end it without a change when another scanner wrote first.
struct LostRace {};

// The order is a contract: fromRow reads these 24 columns by position, 0 to 23, and insert binds
// its values in the same order. A column added in the middle shifts both. claimed_by and
// admission_order are left out because JobRecord is not filled from them.
constexpr const char* columns =
    "job_id, idempotency_key, request_digest, jti, reservation_id, target_url, target_digest, proof_public_key, "
    "report_public_key, report_key_id, run_status, contact_state, accepted_at, queue_expires_at, evidence_expires_at, "
    "accepted_epoch, queue_expires_epoch, evidence_expires_epoch, cancel_requested, navigation_committed_at, "
    "contact_observed_at, reported_at, result_envelope, disposition";

// An absent value is stored as NULL, not as empty text; erase relies on this when it takes the
// mere presence of navigation_committed_at as proof that the navigation committed.
DatabaseValue optional(const std::optional<std::string>& text) {
    return text ? DatabaseValue(*text) : DatabaseValue(nullptr);
}

std::string textOf(FlightCheck::RunStatus status) { return std::string(FlightCheck::rawValue(status)); }

// A run status the store holds; a text no scanner writes reads as failed.
FlightCheck::RunStatus runStatusOf(const std::optional<std::string>& text) {
    return FlightCheck::fromRawValue<FlightCheck::RunStatus>(text.value_or("")).value_or(FlightCheck::RunStatus::failed);
}

JobRecord fromRow(const DatabaseRow& row) {
    JobRecord job;
    std::string runStatus;
    // One target for each of the first fifteen columns, in their order. The run status goes
    // through a local text because the record holds it as an enum.
    std::string* texts[] = {&job.jobID, &job.idempotencyKey, &job.requestDigest, &job.jti, &job.reservationID,
                            &job.targetURL, &job.targetDigest, &job.proofPublicKey, &job.reportPublicKey, &job.reportKeyID,
                            &runStatus, &job.contactState, &job.acceptedAt, &job.queueExpiresAt, &job.evidenceExpiresAt};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        *texts[i] = services::textOf(row[i]).value_or("");
    job.runStatus = runStatusOf(runStatus);
    job.acceptedEpoch = integerOf(row[15]).value_or(0);
    job.queueExpiresEpoch = integerOf(row[16]).value_or(0);
    job.evidenceExpiresEpoch = integerOf(row[17]).value_or(0);
    job.cancelRequested = integerOf(row[18]).value_or(0) != 0;
    job.navigationCommittedAt = services::textOf(row[19]);
    job.contactObservedAt = services::textOf(row[20]);
    job.reportedAt = services::textOf(row[21]);
    job.resultEnvelope = services::textOf(row[22]);
    job.disposition = services::textOf(row[23]);
    return job;
}

}  // namespace

// Later groups build on earlier ones: the ALTER statements extend the table the first group
// creates, and rows already there get NULL in the new columns. The UNIQUE constraints on
// idempotency_key and jti are what make the ON CONFLICT clauses in insert settle a race between
// scanners.
JobStore::JobStore(services::Database& database) : db_(database) {
    db_.migrate("scanner", {{
        "CREATE TABLE scanner_jobs (job_id TEXT PRIMARY KEY, idempotency_key TEXT NOT NULL UNIQUE, "
        "request_digest TEXT NOT NULL, jti TEXT NOT NULL UNIQUE, reservation_id TEXT NOT NULL, target_url TEXT NOT NULL, "
        "target_digest TEXT NOT NULL, proof_public_key TEXT NOT NULL, report_public_key TEXT NOT NULL, "
        "report_key_id TEXT NOT NULL, run_status TEXT NOT NULL, contact_state TEXT NOT NULL, accepted_at TEXT NOT NULL, "
        "queue_expires_at TEXT NOT NULL, evidence_expires_at TEXT NOT NULL, accepted_epoch INTEGER NOT NULL, "
        "queue_expires_epoch INTEGER NOT NULL, evidence_expires_epoch INTEGER NOT NULL, cancel_requested INTEGER NOT NULL, "
        "navigation_committed_at TEXT, contact_observed_at TEXT, reported_at TEXT, result_envelope TEXT, "
        "admission_order INTEGER NOT NULL)",
        "CREATE TABLE scanner_artifacts (job_id TEXT NOT NULL, artifact_id TEXT NOT NULL, envelope TEXT NOT NULL, "
        "PRIMARY KEY (job_id, artifact_id))",
        "CREATE INDEX scanner_jobs_expiry ON scanner_jobs (evidence_expires_epoch)",
    }, {
        "CREATE TABLE scanner_spent_grants (jti TEXT PRIMARY KEY, expires_epoch INTEGER NOT NULL, admitted INTEGER NOT NULL)",
        "CREATE TABLE scanner_proof_nonces (nonce TEXT PRIMARY KEY, expires_epoch INTEGER NOT NULL)",
    }, {
        "ALTER TABLE scanner_jobs ADD COLUMN claimed_by TEXT",
        "CREATE TABLE scanner_instances (instance_id TEXT PRIMARY KEY, seen_epoch INTEGER NOT NULL)",
    }, {
        "ALTER TABLE scanner_jobs ADD COLUMN disposition TEXT",
    }});
}

// Spends the grant and stores the job in one transaction, or does neither. False means that the
// idempotency key or the grant was already known, or that another scanner got there first; the
// caller can then look the job up by its key.
bool JobStore::insert(const JobRecord& job, std::int64_t grantExpiresEpoch) {
    bool inserted = false;
    try {
        db_.transaction([&] {
            if (!db_.query("SELECT 1 FROM scanner_jobs WHERE idempotency_key = ? OR jti = ?", {job.idempotencyKey, job.jti}).empty() ||
                !db_.query("SELECT 1 FROM scanner_spent_grants WHERE jti = ?", {job.jti}).empty())
                return;
            // Another scanner sharing the store may spend the grant or take the key after the look
            // above: then this one does not (each statement waits for that scanner's transaction,
            // then changes nothing).
            if (db_.execute("INSERT INTO scanner_spent_grants (jti, expires_epoch, admitted) VALUES (?, ?, 1) "
                            "ON CONFLICT (jti) DO NOTHING",
                            {job.jti, grantExpiresEpoch}) == 0)
                throw LostRace{};
            // Jobs are visited in the order they were admitted.
            const auto last = db_.query("SELECT MAX(admission_order) FROM scanner_jobs");
            // With no jobs stored there is no maximum, so the first job gets 1; after a highest
            // order of 7 the next gets 8. If the newest job is erased its number is used again,
            // which still sorts after the jobs that remain.
            const std::int64_t order = integerOf(last.front()[0]).value_or(0) + 1;
            // The conflict clause names no column, so a clash on the job id, the idempotency key
            // or the jti all count as a lost race. Throwing, rather than returning, also undoes
            // the spent grant written just above.
            if (db_.execute(std::string("INSERT INTO scanner_jobs (") + columns +
                                ", admission_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                "ON CONFLICT DO NOTHING",
                            {job.jobID, job.idempotencyKey, job.requestDigest, job.jti, job.reservationID, job.targetURL,
                             job.targetDigest, job.proofPublicKey, job.reportPublicKey, job.reportKeyID, textOf(job.runStatus),
                             job.contactState, job.acceptedAt, job.queueExpiresAt, job.evidenceExpiresAt, job.acceptedEpoch,
                             job.queueExpiresEpoch, job.evidenceExpiresEpoch, std::int64_t(job.cancelRequested ? 1 : 0),
                             optional(job.navigationCommittedAt), optional(job.contactObservedAt), optional(job.reportedAt),
                             optional(job.resultEnvelope), optional(job.disposition), order}) == 0)
                throw LostRace{};
            inserted = true;
        });
    } catch (const LostRace&) {
        return false;
    }
    return inserted;
}

// Takes the oldest queued job whose id is not in `passOver` and marks it running for `instance`.
// The limit is one more than the ids passed over, so they cannot fill the whole selection: with A
// and B passed over and A, B, C queued, three rows are read and C is taken. Jobs with a
// cancellation requested are not started.
std::optional<JobRecord> JobStore::claimNext(const std::string& instance, const std::set<std::string>& passOver) {
    std::optional<JobRecord> claimed;
    db_.transaction([&] {
        // The oldest queued job no other scanner is taking at this moment: on a shared store the
        // rows other transactions hold are passed over, not waited for.
        const auto rows = db_.query(std::string("SELECT ") + columns +
                                        " FROM scanner_jobs WHERE run_status = 'queued' AND cancel_requested = 0 ORDER BY admission_order LIMIT ?" +
                                        std::string(db_.rowLockSkippingLocked()),
                                    {static_cast<std::int64_t>(passOver.size() + 1)});
        for (const auto& row : rows) {
            JobRecord job = fromRow(row);
            if (passOver.count(job.jobID))
                continue;
            // The row was selected as queued in this same transaction, so the status is not tested
            // again here, as claim has to do.
            db_.execute("UPDATE scanner_jobs SET run_status = 'running', claimed_by = ? WHERE job_id = ?", {instance, job.jobID});
            // The record was read before the update, so its status is brought in line by hand.
            job.runStatus = FlightCheck::RunStatus::running;
            claimed = std::move(job);
            return;
        }
    });
    return claimed;
}

std::optional<JobRecord> JobStore::byID(const std::string& jobID) {
    const auto rows = db_.query(std::string("SELECT ") + columns + " FROM scanner_jobs WHERE job_id = ?", {jobID});
    if (rows.empty())
        return std::nullopt;
    return fromRow(rows.front());
}

std::optional<JobRecord> JobStore::byIdempotencyKey(const std::string& key) {
    const auto rows = db_.query(std::string("SELECT ") + columns + " FROM scanner_jobs WHERE idempotency_key = ?", {key});
    if (rows.empty())
        return std::nullopt;
    return fromRow(rows.front());
}

// Both tables are needed: a spent grant's row outlasts an erased job, and a job's row may outlast
// the grant's once forgetExpired has removed it.
bool JobStore::grantUsed(const std::string& jti) {
    return !db_.query("SELECT 1 FROM scanner_jobs WHERE jti = ?", {jti}).empty() ||
           !db_.query("SELECT 1 FROM scanner_spent_grants WHERE jti = ?", {jti}).empty();
}

// Spends a grant without a job and tells whether it stands as never having admitted one. Refusing
// the same grant twice answers true both times, while a grant that insert has spent answers false,
// even after its job was erased, as long as its row is remembered.
bool JobStore::refuseGrant(const std::string& jti, std::int64_t grantExpiresEpoch) {
    bool refused = false;
    db_.transaction([&] {
        if (!db_.query("SELECT 1 FROM scanner_jobs WHERE jti = ?", {jti}).empty())
            return;
        db_.execute("INSERT INTO scanner_spent_grants (jti, expires_epoch, admitted) VALUES (?, ?, 0) ON CONFLICT (jti) DO NOTHING",
                    {jti, grantExpiresEpoch});
        // The insert leaves an existing row as it was, so the row is read back to learn which kind
        // it is. A value that cannot be read counts as admitted, which keeps the answer from
        // claiming too much.
        const auto rows = db_.query("SELECT admitted FROM scanner_spent_grants WHERE jti = ?", {jti});
        refused = !rows.empty() && integerOf(rows.front()[0]).value_or(1) == 0;
    });
    return refused;
}

// True only for the first use of a nonce while it is remembered. Look and write are a single
// statement, so two scanners given the same nonce cannot both get true.
bool JobStore::rememberNonce(const std::string& nonce, std::int64_t expiresEpoch) {
    return db_.execute("INSERT INTO scanner_proof_nonces (nonce, expires_epoch) VALUES (?, ?) ON CONFLICT (nonce) DO NOTHING",
                       {nonce, expiresEpoch}) == 1;
}

// The bound is inclusive: a row expiring at 1000 goes when now is 1000. A nonce removed here would
// be accepted as new again, so the expiry passed in must lie beyond the time its proof can be
// taken.
void JobStore::forgetExpired(std::int64_t now) {
    db_.execute("DELETE FROM scanner_spent_grants WHERE expires_epoch <= ?", {now});
    db_.execute("DELETE FROM scanner_proof_nonces WHERE expires_epoch <= ?", {now});
}

std::vector<JobRecord> JobStore::withStatus(FlightCheck::RunStatus runStatus) {
    std::vector<JobRecord> jobs;
    for (const auto& row : db_.query(std::string("SELECT ") + columns + " FROM scanner_jobs WHERE run_status = ? ORDER BY admission_order",
                                     {textOf(runStatus)}))
        jobs.push_back(fromRow(row));
    return jobs;
}

// A count always yields one row, so front() is there even with no jobs. Queued jobs whose
// cancellation was requested still count until they are ended or erased.
int JobStore::countActive() {
    const auto rows = db_.query("SELECT COUNT(*) FROM scanner_jobs WHERE run_status IN ('queued', 'running')");
    return static_cast<int>(integerOf(rows.front()[0]).value_or(0));
}

// Takes one particular job, and only while it is queued: of two scanners claiming it, the second
// changes no row and gets false. Unlike claimNext, it does not look at cancel_requested.
bool JobStore::claim(const std::string& jobID, const std::string& instance) {
    return db_.execute("UPDATE scanner_jobs SET run_status = 'running', claimed_by = ? WHERE job_id = ? AND run_status = 'queued'",
                       {instance, jobID}) == 1;
}

// Adds the instance on its first beat and moves its time on later ones. An instance that stops
// calling this has its running jobs listed by orphaned once its last beat is older than the limit.
void JobStore::heartbeat(const std::string& instance, std::int64_t now) {
    db_.execute("INSERT INTO scanner_instances (instance_id, seen_epoch) VALUES (?, ?) "
                "ON CONFLICT (instance_id) DO UPDATE SET seen_epoch = excluded.seen_epoch",
                {instance, now});
}

// Lists running jobs without a live owner: never attributed, claimed by `restarted`, or claimed by
// an instance with no recent beat. With staleBefore at 1000, a beat at 1000 keeps the jobs and one
// at 999 gives them up. Jobs of `restarted` are listed however fresh its beat is, so an instance
// must not pass its own id while its visits run. Nothing is changed here; finish decides who ends
// a job.
std::vector<JobRecord> JobStore::orphaned(const std::string& restarted, std::int64_t staleBefore) {
    std::vector<JobRecord> jobs;
    for (const auto& row : db_.query(std::string("SELECT ") + columns +
                                         " FROM scanner_jobs WHERE run_status = 'running' AND (claimed_by IS NULL OR "
                                         "claimed_by = ? OR claimed_by NOT IN (SELECT instance_id FROM scanner_instances "
                                         "WHERE seen_epoch >= ?)) ORDER BY admission_order",
                                     {restarted, staleBefore}))
        jobs.push_back(fromRow(row));
    return jobs;
}

// Sets only the flag, whatever the run status; a running job stays running until finish ends it.
void JobStore::setCancelRequested(const std::string& jobID) {
    db_.execute("UPDATE scanner_jobs SET cancel_requested = 1 WHERE job_id = ?", {jobID});
}

// True when the job was still queued, after which claimNext no longer picks it. The run status
// stays queued, so ending the job is a separate call to finish from that status.
bool JobStore::cancelQueued(const std::string& jobID) {
    return db_.execute("UPDATE scanner_jobs SET cancel_requested = 1 WHERE job_id = ? AND run_status = 'queued'", {jobID}) == 1;
}

// A report arriving after the job ended or was erased matches no row and is dropped. All three
// columns are overwritten, so the caller passes moments already known again; an absent one would
// clear what was stored.
void JobStore::progress(const std::string& jobID, const std::string& contactState,
                        const std::optional<std::string>& navigationCommittedAt, const std::optional<std::string>& contactObservedAt) {
    db_.execute("UPDATE scanner_jobs SET contact_state = ?, navigation_committed_at = ?, contact_observed_at = ? "
                "WHERE job_id = ? AND run_status = 'running'",
                {contactState, optional(navigationCommittedAt), optional(contactObservedAt), jobID});
}

// `from` is the run status the caller believes the row still has. If two scanners end the same
// running job, the first changes one row and gets true; the second finds it no longer running,
// stores no artifacts and gets false.
bool JobStore::finish(const JobRecord& job, const std::vector<std::pair<std::string, std::string>>& artifacts,
                      FlightCheck::RunStatus from) {
    bool finished = false;
    db_.transaction([&] {
        // A job ends once: one erased while it ran, or ended meanwhile by another scanner sharing
        // the store, keeps what it has.
        const auto changed = db_.execute(
            "UPDATE scanner_jobs SET run_status = ?, contact_state = ?, navigation_committed_at = ?, contact_observed_at = ?, "
            "reported_at = ?, result_envelope = ?, disposition = ? WHERE job_id = ? AND run_status = ?",
            {textOf(job.runStatus), job.contactState, optional(job.navigationCommittedAt), optional(job.contactObservedAt),
             optional(job.reportedAt), optional(job.resultEnvelope), optional(job.disposition), job.jobID, textOf(from)});
        if (changed == 0)
            return;
        // Written only after the row was won and in the same transaction, so a loser's artifacts
        // never mix with the winner's.
        for (const auto& [artifactID, envelope] : artifacts)
            db_.execute("INSERT INTO scanner_artifacts (job_id, artifact_id, envelope) VALUES (?, ?, ?)",
                        {job.jobID, artifactID, envelope});
        finished = true;
    });
    return finished;
}

std::optional<std::string> JobStore::artifact(const std::string& jobID, const std::string& artifactID) {
    const auto rows = db_.query("SELECT envelope FROM scanner_artifacts WHERE job_id = ? AND artifact_id = ?", {jobID, artifactID});
    if (rows.empty())
        return std::nullopt;
    return services::textOf(rows.front()[0]);
}

// Removes the job and its artifacts together and returns what a receipt needs from the deleted
// row, or nothing when there was no such job. The spent grant is left in place, so the grant
// cannot admit another job while it is remembered.
std::optional<ErasedJob> JobStore::erase(const std::string& jobID) {
    std::optional<ErasedJob> erased;
    db_.transaction([&] {
        db_.execute("DELETE FROM scanner_artifacts WHERE job_id = ?", {jobID});
        // The row as it was when it went: a scanner sharing the store cannot take it in between.
        const auto rows = db_.query("DELETE FROM scanner_jobs WHERE job_id = ? "
                                    "RETURNING reservation_id, run_status, disposition, navigation_committed_at",
                                    {jobID});
        if (rows.empty())
            return;
        const auto& row = rows.front();
        erased = ErasedJob{services::textOf(row[0]).value_or(""), runStatusOf(services::textOf(row[1])), services::textOf(row[2]),
                           services::textOf(row[3]).has_value()};
    });
    return erased;
}

// Goes by the evidence expiry alone, so queued and running jobs are listed too. It only names the
// jobs; removing them is left to erase.
std::vector<std::string> JobStore::expiredBy(std::int64_t now) {
    std::vector<std::string> ids;
    for (const auto& row : db_.query("SELECT job_id FROM scanner_jobs WHERE evidence_expires_epoch <= ?", {now}))
        ids.push_back(services::textOf(row[0]).value_or(""));
    return ids;
}

}  // namespace gw::scanner
