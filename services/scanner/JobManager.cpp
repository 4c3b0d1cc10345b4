#include "services/scanner/JobManager.h"

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckRequestProof.h"
#include "services/common/ServiceLog.h"

namespace gw::scanner {

namespace {

std::int64_t epochOf(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string contactStateText(FlightCheck::ContactState state) {
    switch (state) {
    case FlightCheck::ContactState::notCommitted: return "not_committed";
    case FlightCheck::ContactState::navigationCommitted: return "navigation_committed";
    case FlightCheck::ContactState::contactObserved: return "contact_observed";
    }
    return "not_committed";
}

}  // namespace

VisitOutcome visitThatNeverRan(const std::string& targetURL, std::chrono::system_clock::time_point now, bool canceled) {
    VisitRecord record;
    record.targetURL = targetURL;
    record.reportedAt = now;
    record.browser.canceled = canceled;
    VisitOutcome outcome;
    outcome.composed = composeReport(record);
    return outcome;
}

JobManager::JobManager(JobStore& store, Visit visit, Seal seal, JobLimits limits, Clock clock)
    : store_(store), visit_(std::move(visit)), seal_(std::move(seal)), limits_(limits), clock_(std::move(clock)) {}

JobManager::~JobManager() { stop(); }

void JobManager::start() {
    // The visits this scanner ran before it was killed are gone with it: their jobs end failed.
    const std::int64_t now = epochOf(clock_());
    store_.heartbeat(limits_.instance, now);
    for (JobRecord job : store_.orphaned(limits_.instance, now - limits_.instanceTimeout.count()))
        finish(job, visitThatNeverRan(job.targetURL, clock_(), false), "failed");
    sweep();
    for (int i = 0; i < limits_.poolSize; ++i)
        workers_.emplace_back([this] { work(); });
    watcher_ = std::thread([this] { watch(); });
    sweeper_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        auto next = std::chrono::steady_clock::now() + limits_.sweepInterval;
        while (!changed_.wait_until(lock, next, [this] { return stopping_; })) {
            next += limits_.sweepInterval;
            lock.unlock();
            try {
                sweep();
            } catch (const services::DatabaseError&) {
                services::ServiceLog::line("scanner: the sweep failed; it runs again later");
            }
            lock.lock();
        }
    });
}

void JobManager::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        for (auto& [id, flag] : running_)
            *flag = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    if (sweeper_.joinable())
        sweeper_.join();
    if (watcher_.joinable())
        watcher_.join();
}

void JobManager::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, limits_.watchInterval);
        if (stopping_)
            break;
        std::vector<std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> running(running_.begin(), running_.end());
        lock.unlock();
        // A visit stops when its job was cancelled or erased through another scanner.
        try {
            for (const auto& [id, flag] : running) {
                const auto job = store_.byID(id);
                if (!job || job->cancelRequested)
                    *flag = true;
            }
        } catch (const services::DatabaseError&) {
            // The store did not answer: the visits go on, and are checked again shortly.
        }
        lock.lock();
        // Jobs admitted by another scanner wait in the store for a free visit here too.
        changed_.notify_all();
    }
}

std::variant<Admitted, AdmissionRefusal> JobManager::admit(const AdmissionRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto existing = store_.byIdempotencyKey(request.idempotencyKey)) {
        if (existing->requestDigest != request.requestDigest)
            return AdmissionRefusal::keyConflict;
        return Admitted{*existing, true};
    }
    if (store_.grantUsed(request.jti))
        return AdmissionRefusal::grantReused;
    if (store_.countActive() >= limits_.poolSize + limits_.queueSize)
        return AdmissionRefusal::capacityUnavailable;
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock_());
    JobRecord job;
    const auto jobBytes = FlightCheck::randomBytes(16);
    if (!jobBytes)
        throw std::runtime_error("no random bytes for a job ID");
    job.jobID = FlightCheckBase64URL::encode(*jobBytes);
    job.idempotencyKey = request.idempotencyKey;
    job.requestDigest = request.requestDigest;
    job.jti = request.jti;
    job.reservationID = request.reservationID;
    job.targetURL = request.targetURL;
    job.targetDigest = request.targetDigest;
    job.proofPublicKey = request.proofPublicKey;
    job.reportPublicKey = request.reportPublicKey;
    job.reportKeyID = request.reportKeyID;
    job.acceptedAt = internetTime(now);
    job.queueExpiresAt = internetTime(now + limits_.queueWait);
    job.evidenceExpiresAt = internetTime(now + limits_.retention);
    job.acceptedEpoch = epochOf(now);
    job.queueExpiresEpoch = epochOf(now + limits_.queueWait);
    job.evidenceExpiresEpoch = epochOf(now + limits_.retention);
    if (!store_.insert(job, request.grantExpiresEpoch)) {
        // Another scanner sharing the store admitted the same request meanwhile: a replay.
        if (auto existing = store_.byIdempotencyKey(request.idempotencyKey); existing && existing->requestDigest == request.requestDigest)
            return Admitted{*existing, true};
        return AdmissionRefusal::grantReused;
    }
    changed_.notify_all();
    return Admitted{job, false};
}

std::optional<JobRecord> JobManager::job(const std::string& jobID) { return store_.byID(jobID); }

std::optional<JobRecord> JobManager::cancel(const std::string& jobID) {
    std::unique_lock lock(mutex_);
    auto job = store_.byID(jobID);
    if (!job)
        return std::nullopt;
    if (job->runStatus == "queued") {
        // Not started: it ends here, cancelled, with the report of a visit that never ran.
        store_.setCancelRequested(jobID);
        job->cancelRequested = true;
        running_[jobID] = std::make_shared<std::atomic<bool>>(true);  // no worker takes it now
        lock.unlock();
        finish(*job, visitThatNeverRan(job->targetURL, clock_(), true), "canceled");
        lock.lock();
        running_.erase(jobID);
        return store_.byID(jobID);
    }
    if (job->runStatus == "running") {
        store_.setCancelRequested(jobID);
        if (auto flag = running_.find(jobID); flag != running_.end())
            *flag->second = true;
        job->cancelRequested = true;
    }
    return job;
}

bool JobManager::erase(const std::string& jobID) {
    std::unique_lock lock(mutex_);
    if (auto flag = running_.find(jobID); flag != running_.end())
        *flag->second = true;  // its worker writes nothing back for an erased job
    const bool erased = store_.erase(jobID);
    if (erased && erased_)
        erased_();
    return erased;
}

void JobManager::onErased(std::function<void()> erased) {
    std::lock_guard lock(mutex_);
    erased_ = std::move(erased);
}

std::optional<std::string> JobManager::artifact(const std::string& jobID, const std::string& artifactID) {
    return store_.artifact(jobID, artifactID);
}

void JobManager::sweep() {
    const std::int64_t now = epochOf(clock_());
    store_.heartbeat(limits_.instance, now);
    // The running jobs of a scanner that is gone end failed.
    for (JobRecord job : store_.orphaned("", now - limits_.instanceTimeout.count()))
        finish(job, visitThatNeverRan(job.targetURL, clock_(), false), "failed");
    for (const std::string& id : store_.expiredBy(now))
        erase(id);
    store_.forgetExpired(now);
}

int JobManager::runningVisits() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(running_.size());
}

void JobManager::work() {
    while (true) {
        JobRecord job;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        {
            std::unique_lock lock(mutex_);
            std::optional<JobRecord> next;
            changed_.wait(lock, [&] {
                if (stopping_)
                    return true;
                // The claim marks the job running for this scanner; jobs it is cancelling are
                // passed over, and on a shared store so are those another scanner is taking.
                std::set<std::string> passOver;
                for (const auto& [id, flag] : running_)
                    passOver.insert(id);
                next = store_.claimNext(limits_.instance, passOver);
                return next.has_value();
            });
            if (stopping_)
                return;
            job = *next;
            if (epochOf(clock_()) > job.queueExpiresEpoch) {
                lock.unlock();
                finish(job, visitThatNeverRan(job.targetURL, clock_(), false), "expired");
                continue;
            }
            running_[job.jobID] = cancel;
        }
        const VisitOutcome outcome = visit_(job, *cancel);
        const std::string status = *cancel ? "canceled" : outcome.composed.report.runStatus == FlightCheck::RunStatus::failed ? "failed" : "complete";
        finish(job, outcome, status);
        {
            std::lock_guard lock(mutex_);
            running_.erase(job.jobID);
        }
        changed_.notify_all();
    }
}

void JobManager::finish(JobRecord job, const VisitOutcome& given, const std::string& runStatus) {
    VisitOutcome outcome = given;
    FlightCheck::Report& report = outcome.composed.report;
    report.runStatus = runStatus == "complete"   ? FlightCheck::RunStatus::complete
                       : runStatus == "canceled" ? FlightCheck::RunStatus::canceled
                       : runStatus == "expired"  ? FlightCheck::RunStatus::expired
                                                 : FlightCheck::RunStatus::failed;
    job.runStatus = runStatus;
    job.contactState = contactStateText(report.contactState);
    // The binding orders acceptance, navigation, contact and report; a clock read in between
    // cannot put a moment before the acceptance.
    const auto accepted = std::chrono::system_clock::time_point(std::chrono::seconds(job.acceptedEpoch));
    const auto atLeastAccepted = [&](std::chrono::system_clock::time_point time) { return std::max(time, accepted); };
    const auto reported = atLeastAccepted(std::chrono::time_point_cast<std::chrono::seconds>(clock_()));
    job.reportedAt = internetTime(reported);
    if (outcome.composed.navigationCommittedAt)
        job.navigationCommittedAt = internetTime(std::min(atLeastAccepted(*outcome.composed.navigationCommittedAt), reported));
    if (outcome.composed.contactObservedAt)
        job.contactObservedAt = internetTime(std::min(atLeastAccepted(*outcome.composed.contactObservedAt), reported));
    SealedJob sealed = seal_(job, outcome);
    job.resultEnvelope = std::move(sealed.resultEnvelope);
    store_.finish(job, sealed.artifacts);
}

}  // namespace gw::scanner
