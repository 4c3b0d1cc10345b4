#include "services/scanner/JobManager.h"

#include "services/common/ServiceLog.h"
#include "services/scanner/JobReceipts.h"
#include "services/scanner/ScannerText.h"

namespace gw::scanner {

namespace {

using Time = std::chrono::system_clock::time_point;
using FlightCheck::RunStatus;

std::string contactStateText(FlightCheck::ContactState state) {
    switch (state) {
    case FlightCheck::ContactState::notCommitted: return "not_committed";
    case FlightCheck::ContactState::navigationCommitted: return "navigation_committed";
    case FlightCheck::ContactState::contactObserved: return "contact_observed";
    }
    return "not_committed";
}

FlightCheck::ContactState contactStateOf(const std::string& text) {
    if (text == "contact_observed")
        return FlightCheck::ContactState::contactObserved;
    if (text == "navigation_committed")
        return FlightCheck::ContactState::navigationCommitted;
    return FlightCheck::ContactState::notCommitted;
}

// The binding orders acceptance, navigation, contact and report: a moment read by another clock
// is put no earlier than the acceptance and no later than `latest`.
std::string momentText(Time moment, std::int64_t acceptedEpoch, Time latest) {
    const Time accepted{std::chrono::seconds(acceptedEpoch)};
    const Time bound = std::max(Time(std::chrono::time_point_cast<std::chrono::seconds>(latest)), accepted);
    return internetTime(std::min(std::max(moment, accepted), bound));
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
    try {
        sweep();
    } catch (const services::DatabaseError&) {
        // The watcher tries again shortly; no visit starts before.
    }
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
                // It runs again at the next interval.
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
    // The visits stopped last: their results reach the store now, if it answers.
    try {
        saveUnsaved();
    } catch (const services::DatabaseError&) {
        services::ServiceLog::line("scanner: " + std::to_string(unsavedJobs()) + " finished visits could not be stored before stopping");
    }
}

void JobManager::storeFailed() {
    lastStoreFailure_ = epochOf(clock_());
    if (!storeAway_.exchange(true))
        services::ServiceLog::line("scanner: the store does not answer; finished visits wait in memory until it does");
}

void JobManager::storeAnswered() {
    if (storeAway_.exchange(false))
        services::ServiceLog::line("scanner: the store answers again");
}

void JobManager::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, limits_.watchInterval);
        if (stopping_)
            break;
        std::vector<std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> running(running_.begin(), running_.end());
        lock.unlock();
        try {
            if (!recovered_)
                recover(epochOf(clock_()));
            saveUnsaved();
            // A visit stops when its job was cancelled or erased through another scanner.
            for (const auto& [id, flag] : running) {
                const auto job = store_.byID(id);
                if (!job || job->cancelRequested)
                    *flag = true;
            }
            storeAnswered();
        } catch (const services::DatabaseError&) {
            // The store did not answer: the visits go on, and are checked again shortly.
            storeFailed();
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
        std::optional<JobRecord> row;
        if (auto held = heldFor(existing->jobID, row))
            return Admitted{*held, true};  // a result that waits for the store
        return Admitted{row ? *row : *existing, true};
    }
    if (store_.grantUsed(request.jti))
        return AdmissionRefusal::grantReused;
    if (store_.countActive() >= limits_.poolSize + limits_.queueSize)
        return AdmissionRefusal::capacityUnavailable;
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock_());
    JobRecord job;
    const auto jobID = randomText(16);
    if (!jobID)
        throw std::runtime_error("no random bytes for a job ID");
    job.jobID = *jobID;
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

std::optional<JobRecord> JobManager::job(const std::string& jobID) {
    std::optional<JobRecord> row;
    const auto held = heldFor(jobID, row);
    if (held)
        return held;
    return row;
}

std::optional<JobRecord> JobManager::heldFor(const std::string& jobID, std::optional<JobRecord>& row) {
    std::optional<JobRecord> held;
    RunStatus from = RunStatus::queued;
    {
        std::lock_guard lock(unsavedMutex_);
        if (const auto found = unsaved_.find(jobID); found != unsaved_.end()) {
            held = found->second.job;
            from = found->second.from;
        }
    }
    if (!held) {
        row = store_.byID(jobID);
        return std::nullopt;
    }
    try {
        row = store_.byID(jobID);
    } catch (const services::DatabaseError&) {
        return held;  // the store is away: the job's end waits here
    }
    if (row && row->runStatus == from)
        return held;
    // The row moved on without this result (erased, or ended or taken by another scanner
    // sharing the store): the store would never take it, and it says nothing true any more.
    std::lock_guard lock(unsavedMutex_);
    if (const auto found = unsaved_.find(jobID); found != unsaved_.end() && found->second.job.resultEnvelope == held->resultEnvelope)
        unsaved_.erase(found);
    return std::nullopt;
}

std::optional<JobRecord> JobManager::cancel(const std::string& jobID) {
    std::unique_lock lock(mutex_);
    auto found = job(jobID);
    if (!found)
        return std::nullopt;
    // Not started: it ends here, cancelled, with the report of a visit that never ran, but only
    // when the store still holds it queued as it is asked to stop; then no scanner takes it. One
    // that another scanner took meanwhile is stopped as a running one.
    if (found->runStatus == RunStatus::queued) {
        if (store_.cancelQueued(jobID)) {
            found->cancelRequested = true;
            lock.unlock();
            finish(*found, visitThatNeverRan(found->targetURL, clock_(), true), RunStatus::canceled, RunStatus::queued, Reached::nothing);
            return job(jobID);
        }
        found = store_.byID(jobID);
        if (!found)
            return std::nullopt;
    }
    if (found->runStatus == RunStatus::running) {
        store_.setCancelRequested(jobID);
        if (auto flag = running_.find(jobID); flag != running_.end())
            *flag->second = true;
        found->cancelRequested = true;
    }
    return found;
}

std::optional<Erased> JobManager::erase(const std::string& jobID) {
    std::unique_lock lock(mutex_);
    // The rows go first: a store that does not take the erasure leaves the job, and its visit,
    // as they were.
    const std::optional<ErasedJob> erased = store_.erase(jobID);
    std::optional<Unsaved> held;
    {
        std::lock_guard unsavedLock(unsavedMutex_);
        if (auto found = unsaved_.find(jobID); found != unsaved_.end()) {
            held = std::move(found->second);
            unsaved_.erase(found);
        }
    }
    if (!erased)
        return std::nullopt;
    if (auto flag = running_.find(jobID); flag != running_.end())
        *flag->second = true;  // its worker writes nothing back for an erased job
    if (erased_)
        erased_();
    // The result waiting in memory is the job's only when the row was still where that result
    // ends from: a row another scanner moved on says what happened instead.
    const bool heldIsTrue = held && held->from == erased->runStatus;
    return Erased{erased->reservationID, erasedDisposition(*erased, heldIsTrue ? &held->job : nullptr)};
}

void JobManager::onErased(std::function<void()> erased) {
    std::lock_guard lock(mutex_);
    erased_ = std::move(erased);
}

std::optional<std::string> JobManager::artifact(const std::string& jobID, const std::string& artifactID) {
    std::optional<JobRecord> row;
    if (heldFor(jobID, row)) {
        std::lock_guard lock(unsavedMutex_);
        if (const auto held = unsaved_.find(jobID); held != unsaved_.end()) {
            for (const auto& [id, envelope] : held->second.artifacts)
                if (id == artifactID)
                    return envelope;
            return std::nullopt;
        }
    }
    return store_.artifact(jobID, artifactID);
}

void JobManager::recover(std::int64_t now) {
    std::lock_guard lock(recoverMutex_);
    if (recovered_)
        return;
    // The visits this scanner ran before it was killed are gone with it: their jobs end failed.
    // So do those of other scanners not seen for a while, unless the store was away lately.
    const bool judgeOthers = now - lastStoreFailure_ >= limits_.instanceTimeout.count();
    store_.heartbeat(limits_.instance, now);
    const std::int64_t staleBefore = judgeOthers ? now - limits_.instanceTimeout.count() : std::numeric_limits<std::int64_t>::min();
    for (JobRecord job : store_.orphaned(limits_.instance, staleBefore))
        finish(job, visitThatNeverRan(job.targetURL, clock_(), false), RunStatus::failed, RunStatus::running, Reached::unknown);
    recovered_ = true;
    changed_.notify_all();
}

void JobManager::sweep() {
    const std::int64_t now = epochOf(clock_());
    try {
        recover(now);
        store_.heartbeat(limits_.instance, now);
        // The running jobs of a scanner that is gone end failed. After the store was away nobody
        // could say they were alive, so none is judged gone until it answered for a while.
        if (now - lastStoreFailure_ >= limits_.instanceTimeout.count())
            for (JobRecord job : store_.orphaned("", now - limits_.instanceTimeout.count()))
                finish(job, visitThatNeverRan(job.targetURL, clock_(), false), RunStatus::failed, RunStatus::running, Reached::unknown);
        for (const std::string& id : store_.expiredBy(now))
            erase(id);
        store_.forgetExpired(now);
        storeAnswered();
    } catch (const services::DatabaseError&) {
        storeFailed();
        throw;
    }
}

int JobManager::runningVisits() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(running_.size());
}

int JobManager::unsavedJobs() const {
    std::lock_guard lock(unsavedMutex_);
    return static_cast<int>(unsaved_.size());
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
                // Nothing is taken before what a killed instance of this scanner left has ended.
                if (!recovered_)
                    return false;
                // The claim marks the job running for this scanner; jobs it is cancelling are
                // passed over, and on a shared store so are those another scanner is taking.
                std::set<std::string> passOver;
                for (const auto& [id, flag] : running_)
                    passOver.insert(id);
                try {
                    next = store_.claimNext(limits_.instance, passOver);
                } catch (const services::DatabaseError&) {
                    storeFailed();
                    return false;  // asked again when the watcher next looks
                }
                storeAnswered();
                return next.has_value();
            });
            if (stopping_)
                return;
            job = *next;
            if (epochOf(clock_()) > job.queueExpiresEpoch) {
                lock.unlock();
                finish(job, visitThatNeverRan(job.targetURL, clock_(), false), RunStatus::expired, RunStatus::running, Reached::nothing);
                continue;
            }
            running_[job.jobID] = cancel;
        }
        // How far the visit has reached its destination, in the job's status while it runs; the
        // sealed report binds the same moments.
        JobRecord shown = job;
        const VisitProgress progress = [&](const Reach& reach) {
            if (reach.navigationCommittedAt && !shown.navigationCommittedAt)
                shown.navigationCommittedAt = momentText(*reach.navigationCommittedAt, job.acceptedEpoch, clock_());
            if (reach.contactObservedAt && shown.navigationCommittedAt && !shown.contactObservedAt)
                shown.contactObservedAt = momentText(*reach.contactObservedAt, job.acceptedEpoch, clock_());
            shown.contactState = contactStateText(std::max(contactStateOf(shown.contactState), reach.state));
            try {
                store_.progress(job.jobID, shown.contactState, shown.navigationCommittedAt, shown.contactObservedAt);
                storeAnswered();
            } catch (const services::DatabaseError&) {
                storeFailed();  // the status says it once the job ends
            }
        };
        std::optional<VisitOutcome> outcome;
        try {
            outcome = visit_(job, *cancel, progress);
        } catch (...) {
            // Whatever failed (a thread that could not be had, memory), it ends this visit only,
            // as a visit whose record is lost: its status tells what it had reached.
            services::ServiceLog::line("scanner: a visit failed unexpectedly and ended failed");
        }
        if (outcome) {
            const RunStatus status = *cancel ? RunStatus::canceled
                                     : outcome->composed.report.runStatus == RunStatus::failed ? RunStatus::failed
                                                                                               : RunStatus::complete;
            finish(shown, *outcome, status, RunStatus::running, Reached::asRecorded);
        } else {
            finish(shown, visitThatNeverRan(job.targetURL, clock_(), false), RunStatus::failed, RunStatus::running, Reached::unknown);
        }
        {
            std::lock_guard lock(mutex_);
            running_.erase(job.jobID);
        }
        changed_.notify_all();
    }
}

bool JobManager::finish(JobRecord job, const VisitOutcome& given, RunStatus runStatus, RunStatus from, Reached reached) {
    VisitOutcome outcome = given;
    FlightCheck::Report& report = outcome.composed.report;
    report.runStatus = runStatus;
    job.runStatus = runStatus;
    const Time reported =
        std::max(Time(std::chrono::time_point_cast<std::chrono::seconds>(clock_())), Time(std::chrono::seconds(job.acceptedEpoch)));
    job.reportedAt = internetTime(reported);
    // What the job's status showed while the visit ran is never taken back: the report says at
    // least as much, at the same moments.
    if (!job.navigationCommittedAt && outcome.composed.navigationCommittedAt)
        job.navigationCommittedAt = momentText(*outcome.composed.navigationCommittedAt, job.acceptedEpoch, reported);
    if (job.navigationCommittedAt && !job.contactObservedAt && outcome.composed.contactObservedAt)
        job.contactObservedAt = momentText(*outcome.composed.contactObservedAt, job.acceptedEpoch, reported);
    report.contactState = std::max(report.contactState, contactStateOf(job.contactState));
    job.contactState = contactStateText(report.contactState);

    job.disposition = endedDisposition(runStatus, reached, outcome.broker, job.navigationCommittedAt.has_value());

    SealedJob sealed;
    try {
        sealed = seal_(job, outcome);
    } catch (...) {
        // What the visit made cannot be sealed: the job ends failed, with the report of a visit
        // whose record is lost when even that can be sealed, and with none otherwise.
        services::ServiceLog::line("scanner: a finished visit could not be sealed and ended failed");
        job.runStatus = RunStatus::failed;
        job.disposition = endedDisposition(RunStatus::failed, reached, outcome.broker, job.navigationCommittedAt.has_value());
        VisitOutcome lost = visitThatNeverRan(job.targetURL, reported, false);
        lost.composed.report.runStatus = RunStatus::failed;
        lost.composed.report.contactState = contactStateOf(job.contactState);
        try {
            sealed = seal_(job, lost);
        } catch (...) {
            sealed = {};
        }
        sealed.artifacts.clear();
    }
    job.resultEnvelope = std::move(sealed.resultEnvelope);
    return store(Unsaved{std::move(job), std::move(sealed.artifacts), from});
}

bool JobManager::store(const Unsaved& unsaved) {
    try {
        const bool finished = store_.finish(unsaved.job, unsaved.artifacts, unsaved.from);
        storeAnswered();
        std::lock_guard lock(unsavedMutex_);
        unsaved_.erase(unsaved.job.jobID);
        return finished;
    } catch (const services::DatabaseError&) {
        storeFailed();
        std::lock_guard lock(unsavedMutex_);
        unsaved_[unsaved.job.jobID] = unsaved;
        return true;
    }
}

void JobManager::saveUnsaved() {
    std::vector<Unsaved> waiting;
    {
        std::lock_guard lock(unsavedMutex_);
        for (const auto& [id, unsaved] : unsaved_)
            waiting.push_back(unsaved);
    }
    for (const Unsaved& unsaved : waiting) {
        store_.finish(unsaved.job, unsaved.artifacts, unsaved.from);  // throws while the store is away
        std::lock_guard lock(unsavedMutex_);
        if (const auto held = unsaved_.find(unsaved.job.jobID);
            held != unsaved_.end() && held->second.job.resultEnvelope == unsaved.job.resultEnvelope)
            unsaved_.erase(held);
    }
}

}  // namespace gw::scanner
