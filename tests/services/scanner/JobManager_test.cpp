#include "services/scanner/JobManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "services/common/SQLiteDatabase.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

using namespace gw::scanner;
using namespace std::chrono_literals;

namespace {

// The store as the manager sees it: the real one, where a test may make a statement fail as a
// store that stops answering would, or act just before it runs.
class FaultyDatabase final : public gw::services::Database {
public:
    explicit FaultyDatabase(gw::services::Database& inner) : inner_(inner) {}
    // Called before every statement with its text and values; it may throw DatabaseError.
    std::function<void(std::string_view, const std::vector<gw::services::DatabaseValue>&)> before;

    std::vector<gw::services::DatabaseRow> query(std::string_view sql, const std::vector<gw::services::DatabaseValue>& values) override {
        if (before)
            before(sql, values);
        return inner_.query(sql, values);
    }
    std::int64_t execute(std::string_view sql, const std::vector<gw::services::DatabaseValue>& values) override {
        if (before)
            before(sql, values);
        return inner_.execute(sql, values);
    }
    void transaction(const std::function<void()>& work) override { inner_.transaction(work); }

protected:
    gw::services::StoreCondition probe(const std::string&, const std::vector<std::string>&) override { return {}; }

private:
    gw::services::Database& inner_;
};

bool mentions(const std::vector<gw::services::DatabaseValue>& values, const std::string& text) {
    return std::any_of(values.begin(), values.end(), [&](const gw::services::DatabaseValue& value) { return gw::services::textOf(value) == text; });
}

// The visit stands in for the browser here (the cells have their own tests): it waits until it
// is released or cancelled, as a long visit would.
struct Harness {
    std::filesystem::path folder;
    std::unique_ptr<gw::services::SQLiteDatabase> database;
    std::unique_ptr<FaultyDatabase> faulty;
    std::unique_ptr<JobStore> store;
    std::atomic<std::int64_t> now{1'800'000'000};
    std::atomic<bool> release{false};
    std::atomic<int> visits{0};
    // A visit of the test's own making, when set; otherwise one that waits to be released.
    JobManager::Visit custom;
    std::mutex sealedMutex;
    std::vector<JobRecord> sealed;  // every job as it was sealed
    std::unique_ptr<JobManager> manager;

    explicit Harness(JobLimits limits = {}) {
        char name[] = "/tmp/gw-scanner-jobs-XXXXXX";
        folder = mkdtemp(name);
        reopen(limits);
    }
    ~Harness() {
        manager.reset();
        std::filesystem::remove_all(folder);
    }
    void reopen(JobLimits limits = {}) {
        manager.reset();
        store.reset();
        faulty.reset();
        database = std::make_unique<gw::services::SQLiteDatabase>(folder / "store.sqlite");
        faulty = std::make_unique<FaultyDatabase>(*database);
        store = std::make_unique<JobStore>(*faulty);
        limits.sweepInterval = 50ms;
        manager = std::make_unique<JobManager>(
            *store,
            [this](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress& progress) {
                ++visits;
                if (custom)
                    return custom(job, cancel, progress);
                while (!release && !cancel)
                    std::this_thread::sleep_for(5ms);
                VisitRecord record;
                record.targetURL = job.targetURL;
                record.reportedAt = clock();
                record.browserStarted = true;
                record.browser.launched = true;
                VisitOutcome outcome;
                outcome.composed = composeReport(record);
                return outcome;
            },
            [this](const JobRecord& job, const VisitOutcome&) {
                {
                    std::lock_guard lock(sealedMutex);
                    sealed.push_back(job);
                }
                return SealedJob{"sealed " + std::string(rawValue(job.runStatus)) + " " + job.reportedAt.value_or(""), {{"artifact-1", "sealed image"}}};
            },
            limits, [this] { return clock(); });
        manager->start();
    }
    std::chrono::system_clock::time_point clock() const { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); }

    static AdmissionRequest request(const std::string& key, const std::string& jti = {}) {
        return {key, "digest-of-" + key, jti.empty() ? "jti-" + key : jti, "reservation", "https://example.com/", "target-digest",
                "proof-key", "report-key", "report-a", 1'800'000'120};
    }
    JobRecord admitted(const std::string& key) {
        auto answer = manager->admit(request(key));
        EXPECT_TRUE(std::holds_alternative<Admitted>(answer));
        return std::get<Admitted>(answer).job;
    }
    std::string waitForStatus(const std::string& id, const std::string& status, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::string seen;
        while (std::chrono::steady_clock::now() < until) {
            const auto job = manager->job(id);
            seen = job ? std::string(rawValue(job->runStatus)) : "gone";
            if (seen == status)
                break;
            std::this_thread::sleep_for(5ms);
        }
        return seen;
    }
};

}  // namespace

TEST(ScannerJobManager, AdmissionIsIdempotentOnTheKeyAndAGrantAdmitsOneJob) {
    Harness h;
    const JobRecord first = h.admitted("key-1");
    EXPECT_EQ(first.jobID.size(), 22u);
    EXPECT_EQ(first.acceptedAt, "2027-01-15T08:00:00Z");
    EXPECT_EQ(first.queueExpiresAt, "2027-01-15T08:01:00Z");
    EXPECT_EQ(first.evidenceExpiresAt, "2027-01-15T09:00:00Z");

    const auto again = h.manager->admit(Harness::request("key-1"));
    ASSERT_TRUE(std::holds_alternative<Admitted>(again));
    EXPECT_TRUE(std::get<Admitted>(again).replayed);
    EXPECT_EQ(std::get<Admitted>(again).job.jobID, first.jobID);
    EXPECT_EQ(std::get<Admitted>(again).job.acceptedAt, first.acceptedAt);

    AdmissionRequest otherBody = Harness::request("key-1");
    otherBody.requestDigest = "another body";
    EXPECT_EQ(std::get<AdmissionRefusal>(h.manager->admit(otherBody)), AdmissionRefusal::keyConflict);
    EXPECT_EQ(std::get<AdmissionRefusal>(h.manager->admit(Harness::request("key-2", "jti-key-1"))), AdmissionRefusal::grantReused);

    // Once the job is erased its grant stays spent until the grant's own expiry.
    ASSERT_TRUE(h.manager->erase(first.jobID));
    EXPECT_EQ(std::get<AdmissionRefusal>(h.manager->admit(Harness::request("key-3", "jti-key-1"))), AdmissionRefusal::grantReused);
    // A grant refused with a receipt stays refused, and one that admitted a job is never refused.
    EXPECT_TRUE(h.store->refuseGrant("jti-refused", 1'800'000'120));
    EXPECT_TRUE(h.store->refuseGrant("jti-refused", 1'800'000'120));
    EXPECT_FALSE(h.store->refuseGrant("jti-key-1", 1'800'000'120));
    EXPECT_EQ(std::get<AdmissionRefusal>(h.manager->admit(Harness::request("key-4", "jti-refused"))), AdmissionRefusal::grantReused);
    h.now = 1'800'000'120;
    h.manager->sweep();
    EXPECT_FALSE(h.store->grantUsed("jti-key-1"));
    EXPECT_FALSE(h.store->grantUsed("jti-refused"));
    h.release = true;
}

TEST(ScannerJobManager, AProofNonceIsTakenOnceWhileItCanBeUsed) {
    Harness h;
    EXPECT_TRUE(h.store->rememberNonce("nonce-a", 1'800'000'300));
    EXPECT_FALSE(h.store->rememberNonce("nonce-a", 1'800'000'300));
    EXPECT_TRUE(h.store->rememberNonce("nonce-b", 1'800'000'600));
    h.now = 1'800'000'300;
    h.manager->sweep();
    EXPECT_TRUE(h.store->rememberNonce("nonce-a", 1'800'000'900));
    EXPECT_FALSE(h.store->rememberNonce("nonce-b", 1'800'000'600));
}

TEST(ScannerJobManager, AFullPoolAndQueueRefuseWithTheCapacityError) {
    Harness h(JobLimits{1, 1});
    const JobRecord running = h.admitted("a");
    EXPECT_EQ(h.waitForStatus(running.jobID, "running"), "running");
    h.admitted("b");  // queued
    EXPECT_EQ(std::get<AdmissionRefusal>(h.manager->admit(Harness::request("c"))), AdmissionRefusal::capacityUnavailable);
    h.release = true;
    EXPECT_EQ(h.waitForStatus(running.jobID, "complete"), "complete");
    const auto done = h.manager->job(running.jobID);
    EXPECT_EQ(done->resultEnvelope, "sealed complete 2027-01-15T08:00:00Z");
    EXPECT_EQ(h.manager->artifact(running.jobID, "artifact-1"), "sealed image");
}

TEST(ScannerJobManager, CancellationEndsARunningVisitWithinASecondAndAQueuedJobAtOnce) {
    Harness h(JobLimits{1, 2});
    const JobRecord running = h.admitted("a");
    const JobRecord queued = h.admitted("b");
    EXPECT_EQ(h.waitForStatus(running.jobID, "running"), "running");

    const auto queuedNow = h.manager->cancel(queued.jobID);
    ASSERT_TRUE(queuedNow);
    EXPECT_EQ(queuedNow->runStatus, RunStatus::canceled);
    EXPECT_TRUE(queuedNow->cancelRequested);

    const auto asked = std::chrono::steady_clock::now();
    const auto runningNow = h.manager->cancel(running.jobID);
    EXPECT_EQ(runningNow->runStatus, RunStatus::running);
    EXPECT_TRUE(runningNow->cancelRequested);
    EXPECT_EQ(h.waitForStatus(running.jobID, "canceled"), "canceled");
    // The first scanner learns of it from the store, which it looks at five times a second.
    const auto taken = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(taken, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms";
    EXPECT_EQ(h.visits, 1);  // the cancelled queued job never visited
    EXPECT_FALSE(h.manager->cancel("no-such-job"));
}

TEST(ScannerJobManager, ErasureAndRetentionLeaveNothingOfAJob) {
    Harness h(JobLimits{1, 2});
    h.release = true;
    const JobRecord acknowledged = h.admitted("a");
    EXPECT_EQ(h.waitForStatus(acknowledged.jobID, "complete"), "complete");
    EXPECT_TRUE(h.manager->erase(acknowledged.jobID));
    EXPECT_FALSE(h.manager->job(acknowledged.jobID));
    EXPECT_FALSE(h.manager->artifact(acknowledged.jobID, "artifact-1"));
    EXPECT_FALSE(h.manager->erase(acknowledged.jobID));

    const JobRecord kept = h.admitted("b");
    EXPECT_EQ(h.waitForStatus(kept.jobID, "complete"), "complete");
    h.now += 3599;
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(h.manager->job(kept.jobID));
    h.now += 1;  // the evidence expiry itself
    EXPECT_EQ(h.waitForStatus(kept.jobID, "gone"), "gone");
    EXPECT_FALSE(h.manager->artifact(kept.jobID, "artifact-1"));
    const auto rows = h.database->query("SELECT COUNT(*) FROM scanner_jobs");
    EXPECT_EQ(gw::services::integerOf(rows[0][0]), 0);
    EXPECT_EQ(gw::services::integerOf(h.database->query("SELECT COUNT(*) FROM scanner_artifacts")[0][0]), 0);
}

TEST(ScannerJobManager, AJobLeftRunningByAKilledScannerEndsFailedOnRestartAndAQueuedOneExpires) {
    {
        Harness h(JobLimits{1, 2});
        h.manager.reset();
        // The row as a scanner killed mid-visit leaves it: running, nothing sealed.
        JobRecord left;
        left.jobID = "AAAAAAAAAAAAAAAAAAAAAA";
        left.idempotencyKey = "left";
        left.jti = "jti-left";
        left.targetURL = "https://example.com/";
        left.runStatus = RunStatus::running;
        left.acceptedAt = "2027-01-15T07:59:00Z";
        left.acceptedEpoch = 1'800'000'000 - 60;
        left.evidenceExpiresEpoch = 1'800'000'000 + 3540;
        ASSERT_TRUE(h.store->insert(left, 0));
        h.reopen(JobLimits{1, 2});
        const auto job = h.manager->job(left.jobID);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->runStatus, RunStatus::failed);
        EXPECT_EQ(job->resultEnvelope, "sealed failed 2027-01-15T08:00:00Z");
        EXPECT_EQ(h.visits, 0);
    }
    Harness h(JobLimits{1, 2});
    const JobRecord blocking = h.admitted("x");
    EXPECT_EQ(h.waitForStatus(blocking.jobID, "running"), "running");
    const JobRecord waiting = h.admitted("y");
    h.now += 61;  // past its queue expiry before a visit could take it
    h.release = true;
    EXPECT_EQ(h.waitForStatus(waiting.jobID, "expired"), "expired");
    EXPECT_EQ(h.visits, 1);
}

// Scanners sharing one store: a second one starting leaves the first one's visit alone; a
// cancellation through it stops that visit within a second; a job is claimed by one scanner only;
// and a running job of a scanner that is gone ends failed.
TEST(ScannerJobManager, ScannersSharingAStoreLeaveEachOthersVisitsAlone) {
    JobLimits first;
    first.instance = "first";
    Harness h(first);
    const JobRecord running = h.admitted("a");
    EXPECT_EQ(h.waitForStatus(running.jobID, "running"), "running");

    gw::services::SQLiteDatabase database(h.folder / "store.sqlite");
    JobStore store(database);
    JobLimits second;
    second.instance = "second";
    second.sweepInterval = 50ms;
    std::atomic<int> secondVisits{0};
    JobManager other(
        store,
        [&](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress&) {
            ++secondVisits;
            while (!h.release && !cancel)
                std::this_thread::sleep_for(5ms);
            VisitRecord record;
            record.targetURL = job.targetURL;
            record.reportedAt = h.clock();
            record.browserStarted = true;
            record.browser.launched = true;
            VisitOutcome outcome;
            outcome.composed = composeReport(record);
            return outcome;
        },
        [](const JobRecord& job, const VisitOutcome&) { return SealedJob{"sealed by the second " + std::string(rawValue(job.runStatus)), {}}; },
        second, [&] { return h.clock(); });
    other.start();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.manager->job(running.jobID)->runStatus, RunStatus::running);

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.cancel(running.jobID));
    EXPECT_EQ(h.waitForStatus(running.jobID, "canceled"), "canceled");
    // The first scanner learns of it from the store, which it looks at five times a second.
    const auto taken = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(taken, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms";

    // A job admitted through either is visited by exactly one of them.
    const JobRecord next = h.admitted("b");
    EXPECT_EQ(h.waitForStatus(next.jobID, "running"), "running");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.visits + secondVisits, 2);
    h.release = true;
    EXPECT_EQ(h.waitForStatus(next.jobID, "complete"), "complete");

    // A scanner that is gone (no sign of life for a minute) leaves its running job to end failed.
    gw::services::SQLiteDatabase raw(h.folder / "store.sqlite");
    JobRecord left;
    left.jobID = "AAAAAAAAAAAAAAAAAAAAAA";
    left.idempotencyKey = "left";
    left.jti = "jti-left";
    left.targetURL = "https://example.com/";
    left.runStatus = RunStatus::complete;
    left.acceptedEpoch = 1'800'000'000;
    left.evidenceExpiresEpoch = 1'800'003'600;
    // The scanners sweep on their own five times a second: the job becomes a running one claimed by
    // a known instance in one step, never unclaimed or claimed by an unknown one in between.
    raw.execute("INSERT INTO scanner_instances (instance_id, seen_epoch) VALUES ('gone', ?)", {std::int64_t(1'800'000'000)});
    ASSERT_TRUE(store.insert(left, 0));
    raw.execute("UPDATE scanner_jobs SET run_status = 'running', claimed_by = 'gone' WHERE job_id = ?", {left.jobID});
    other.sweep();
    EXPECT_EQ(store.byID(left.jobID)->runStatus, RunStatus::running);  // seen just now
    h.now += 61;
    other.sweep();
    EXPECT_EQ(store.byID(left.jobID)->runStatus, RunStatus::failed);
    other.stop();
}

namespace {

// What a visit recorded: whether the browser committed its navigation, and how many connections
// the broker went on to make.
VisitOutcome recorded(const JobRecord& job, std::chrono::system_clock::time_point at, bool committed, int connections) {
    VisitRecord record;
    record.targetURL = job.targetURL;
    record.reportedAt = at;
    record.browserStarted = true;
    record.browser.launched = true;
    if (committed)
        record.browser.navigationCommittedAt = at;
    record.broker.connectionAttempts = connections;
    for (int i = 0; i < connections; ++i)
        record.broker.origins.push_back({"https", "example.com", 443, 1, 100, at});
    VisitOutcome outcome;
    outcome.composed = composeReport(record);
    outcome.broker = record.broker;
    return outcome;
}

}  // namespace

// Each way a job ends, and what a receipt for its reservation may then say.
TEST(ScannerJobManager, AnEndedJobKnowsWhatItsReceiptMaySay) {
    Harness h(JobLimits{1, 2});
    struct Case {
        const char* name;
        bool cancel;      // the client cancels the running visit
        bool committed;   // its navigation committed
        int connections;  // the broker went on to connect
        const char* runStatus;
        std::optional<std::string> disposition;
    };
    const std::vector<Case> cases = {
        {"a complete visit", false, true, 2, "complete", std::nullopt},
        {"a visit whose every connection was refused", false, false, 0, "complete", "accepted_never_contacted"},
        {"refused connections, whatever the browser showed", false, true, 0, "complete", "accepted_never_contacted"},
        {"cancelled before a connection", true, false, 0, "canceled", "accepted_never_contacted"},
        {"cancelled after its navigation committed", true, true, 1, "canceled", "navigation_committed"},
        {"cancelled after a connection, before a commit", true, false, 1, "canceled", std::nullopt},
    };
    int round = 0;
    for (const Case& c : cases) {
        h.custom = [&](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress&) {
            while (c.cancel && !cancel)
                std::this_thread::sleep_for(5ms);
            return recorded(job, h.clock(), c.committed, c.connections);
        };
        const JobRecord job = h.admitted("visit-" + std::to_string(++round));
        if (c.cancel) {
            ASSERT_EQ(h.waitForStatus(job.jobID, "running"), "running") << c.name;
            h.manager->cancel(job.jobID);
        }
        EXPECT_EQ(h.waitForStatus(job.jobID, c.runStatus), c.runStatus) << c.name;
        EXPECT_EQ(h.manager->job(job.jobID)->disposition, c.disposition) << c.name;
        const auto erased = h.manager->erase(job.jobID);
        ASSERT_TRUE(erased) << c.name;
        EXPECT_EQ(erased->disposition, c.disposition) << c.name;
        EXPECT_EQ(erased->reservationID, "reservation");
    }

    // Behind a visit that holds the pool: one job cancelled while queued, one that waits past its
    // queue expiry, and one erased while queued. None of them ever ran.
    h.custom = {};
    const JobRecord blocking = h.admitted("blocking");
    ASSERT_EQ(h.waitForStatus(blocking.jobID, "running"), "running");
    const JobRecord cancelled = h.admitted("cancelled");
    EXPECT_EQ(h.manager->cancel(cancelled.jobID)->disposition, "accepted_never_contacted");
    const JobRecord erased = h.admitted("erased");
    EXPECT_EQ(h.manager->erase(erased.jobID)->disposition, "accepted_never_contacted");
    const JobRecord expiring = h.admitted("expiring");
    h.now += 61;
    // The running visit's job erased: it may have reached its destination, so nothing is said.
    EXPECT_EQ(h.manager->erase(blocking.jobID)->disposition, std::nullopt);
    EXPECT_EQ(h.waitForStatus(expiring.jobID, "expired"), "expired");
    EXPECT_EQ(h.manager->job(expiring.jobID)->disposition, "accepted_never_contacted");

    // Jobs a scanner that is gone left running: known to have committed only when its status
    // said so while it ran.
    const auto left = [&](const std::string& name, bool committed) {
        JobRecord j;
        j.jobID = name + std::string(22 - name.size(), 'A');
        j.idempotencyKey = j.jti = name;
        j.reservationID = "reservation";
        j.targetURL = "https://example.com/";
        j.acceptedAt = "2027-01-15T08:00:00Z";
        j.acceptedEpoch = h.now - 100;
        j.evidenceExpiresEpoch = h.now + 3000;
        EXPECT_TRUE(h.store->insert(j, 0));
        h.database->execute("UPDATE scanner_jobs SET run_status = 'running', claimed_by = 'gone' WHERE job_id = ?", {j.jobID});
        if (committed)
            h.store->progress(j.jobID, "navigation_committed", "2027-01-15T08:00:05Z", std::nullopt);
        return j.jobID;
    };
    const std::string unknown = left("unknown", false);
    const std::string committed = left("committed", true);
    h.database->execute("INSERT INTO scanner_instances (instance_id, seen_epoch) VALUES ('gone', ?)", {std::int64_t(h.now - 600)});
    h.manager->sweep();
    EXPECT_EQ(h.manager->job(unknown)->runStatus, RunStatus::failed);
    EXPECT_EQ(h.manager->job(unknown)->disposition, std::nullopt);
    const auto failed = h.manager->job(committed);
    EXPECT_EQ(failed->runStatus, RunStatus::failed);
    EXPECT_EQ(failed->disposition, "navigation_committed");
    // Its report says as much as its status did, at the moment the status gave.
    EXPECT_EQ(failed->contactState, "navigation_committed");
    EXPECT_EQ(failed->navigationCommittedAt, "2027-01-15T08:00:05Z");
}

// While a visit runs, its job's status follows it to its destination; the sealed report binds
// the moments the status showed, and says no less.
TEST(ScannerJobManager, TheStatusFollowsTheVisitAndTheSealBindsWhatItShowed) {
    Harness h;
    std::atomic<int> step{0};
    const auto at = [accepted = h.clock()](int seconds) { return accepted + std::chrono::seconds(seconds); };
    h.custom = [&](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress& progress) {
        const auto waitFor = [&](int wanted) {
            while (step < wanted && !cancel)
                std::this_thread::sleep_for(5ms);
        };
        waitFor(1);
        Reach reach;
        reach.state = gw::FlightCheck::ContactState::navigationCommitted;
        reach.navigationCommittedAt = at(2);
        progress(reach);
        waitFor(2);
        reach.state = gw::FlightCheck::ContactState::contactObserved;
        reach.contactObservedAt = at(3);
        progress(reach);
        waitFor(3);
        // The visit's own record ends with the same moments.
        VisitOutcome outcome = recorded(job, h.clock(), true, 1);
        outcome.composed.navigationCommittedAt = reach.navigationCommittedAt;
        outcome.composed.contactObservedAt = reach.contactObservedAt;
        outcome.composed.report.contactState = gw::FlightCheck::ContactState::contactObserved;
        return outcome;
    };
    const JobRecord job = h.admitted("a");
    const auto seen = [&] {
        const auto now = h.manager->job(job.jobID);
        return now ? std::string(rawValue(now->runStatus)) + " " + now->contactState : "gone";
    };
    const auto waitToSee = [&](const std::string& wanted) {
        for (auto until = std::chrono::steady_clock::now() + 10s; seen() != wanted && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        return seen();
    };
    EXPECT_EQ(waitToSee("running not_committed"), "running not_committed");
    h.now += 10;
    step = 1;
    EXPECT_EQ(waitToSee("running navigation_committed"), "running navigation_committed");
    const auto committed = h.manager->job(job.jobID)->navigationCommittedAt;
    EXPECT_EQ(committed, "2027-01-15T08:00:02Z");
    step = 2;
    EXPECT_EQ(waitToSee("running contact_observed"), "running contact_observed");
    const auto observed = h.manager->job(job.jobID)->contactObservedAt;
    EXPECT_EQ(observed, "2027-01-15T08:00:03Z");
    step = 3;
    EXPECT_EQ(waitToSee("complete contact_observed"), "complete contact_observed");
    std::lock_guard lock(h.sealedMutex);
    ASSERT_EQ(h.sealed.size(), 1u);
    EXPECT_EQ(h.sealed[0].navigationCommittedAt, committed);
    EXPECT_EQ(h.sealed[0].contactObservedAt, observed);
    EXPECT_EQ(h.sealed[0].contactState, "contact_observed");
}

// A visit or its sealing that throws ends that job failed, with the receipt its status allows,
// and the scanner goes on visiting.
TEST(ScannerJobManager, AnExceptionInAVisitEndsOnlyThatVisit) {
    Harness h(JobLimits{1, 4});
    std::atomic<int> sealings{0};
    std::atomic<bool> sealFails{false}, sealAlwaysFails{false};
    h.manager.reset();
    h.manager = std::make_unique<JobManager>(
        *h.store,
        [&](const JobRecord& job, const std::atomic<bool>&, const VisitProgress& progress) -> VisitOutcome {
            ++h.visits;
            if (job.targetURL == "https://throws.example/")
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            if (job.targetURL == "https://throws-after-commit.example/") {
                Reach reach;
                reach.state = gw::FlightCheck::ContactState::navigationCommitted;
                reach.navigationCommittedAt = h.clock();
                progress(reach);
                throw std::bad_alloc();
            }
            return recorded(job, h.clock(), true, 1);
        },
        [&](const JobRecord& job, const VisitOutcome&) {
            ++sealings;
            if (sealAlwaysFails || (sealFails.exchange(false)))
                throw std::runtime_error("sealing failed");
            if (job.runStatus != RunStatus::complete)
                return SealedJob{"sealed " + std::string(rawValue(job.runStatus)), {}};
            return SealedJob{"sealed " + std::string(rawValue(job.runStatus)), {{"artifact-1", "sealed image"}}};
        },
        JobLimits{1, 4}, [&] { return h.clock(); });
    h.manager->start();

    const auto admit = [&](const std::string& key, const std::string& target) {
        AdmissionRequest request = Harness::request(key);
        request.targetURL = target;
        const auto answer = h.manager->admit(request);
        EXPECT_TRUE(std::holds_alternative<Admitted>(answer));
        return std::get<Admitted>(answer).job.jobID;
    };
    struct Case {
        const char* name;
        const char* target;
        bool sealFails, sealAlwaysFails;
        std::optional<std::string> envelope, disposition;
        bool artifact;
    };
    const std::vector<Case> cases = {
        {"a visit that throws", "https://throws.example/", false, false, "sealed failed", std::nullopt, false},
        {"a visit that throws after its navigation committed", "https://throws-after-commit.example/", false, false,
         "sealed failed", "navigation_committed", false},
        {"a visit whose sealing throws once", "https://example.com/", true, false, "sealed failed", "navigation_committed", false},
        {"a visit that cannot be sealed at all", "https://example.com/", false, true, "", "navigation_committed", false},
        {"an ordinary visit after them", "https://example.com/", false, false, "sealed complete", std::nullopt, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        sealFails = c.sealFails;
        sealAlwaysFails = c.sealAlwaysFails;
        const std::string id = admit("visit-" + std::to_string(++round), c.target);
        const std::string ending = c.artifact ? "complete" : "failed";
        EXPECT_EQ(h.waitForStatus(id, ending), ending) << c.name;
        const auto job = h.manager->job(id);
        ASSERT_TRUE(job) << c.name;
        EXPECT_EQ(job->resultEnvelope, c.envelope) << c.name;
        EXPECT_EQ(job->disposition, c.disposition) << c.name;
        EXPECT_EQ(h.manager->artifact(id, "artifact-1").has_value(), c.artifact) << c.name;
        const auto erased = h.manager->erase(id);
        ASSERT_TRUE(erased) << c.name;
        EXPECT_EQ(erased->disposition, c.disposition) << c.name;
    }
    EXPECT_EQ(h.visits, 5);
    EXPECT_EQ(h.manager->runningVisits(), 0);
}

// Another scanner sharing the store takes a queued job at the moment a cancellation reads it as
// queued, and the store then fails to take the cancelled end: the visit that ran is never said to
// have had no contact.
TEST(ScannerJobManager, ACancelThatLosesItsJobToAnotherScannerSignsNoFalseReceipt) {
    Harness h(JobLimits{1, 2});
    const JobRecord blocking = h.admitted("blocking");
    ASSERT_EQ(h.waitForStatus(blocking.jobID, "running"), "running");
    const JobRecord target = h.admitted("target");

    gw::services::SQLiteDatabase otherDatabase(h.folder / "store.sqlite");
    JobStore other(otherDatabase);
    std::atomic<bool> taken{false};
    h.faulty->before = [&](std::string_view sql, const std::vector<gw::services::DatabaseValue>& values) {
        if (sql.find("cancel_requested = 1") != std::string_view::npos && !taken.exchange(true)) {
            // The other scanner claims it and its visit commits its navigation.
            other.heartbeat("second", h.now);
            const auto claimed = other.claimNext("second");
            ASSERT_TRUE(claimed);
            ASSERT_EQ(claimed->jobID, target.jobID);
            other.progress(target.jobID, "navigation_committed", "2027-01-15T08:00:01Z", std::nullopt);
        }
        if (sql.find("SET run_status = ?") != std::string_view::npos && mentions(values, target.jobID))
            throw gw::services::DatabaseError("the store does not answer");
    };
    const auto answered = h.manager->cancel(target.jobID);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(taken);
    EXPECT_EQ(answered->runStatus, RunStatus::running);
    EXPECT_TRUE(answered->cancelRequested);
    EXPECT_EQ(h.manager->job(target.jobID)->runStatus, RunStatus::running);

    const auto erased = h.manager->erase(target.jobID);
    ASSERT_TRUE(erased);
    EXPECT_EQ(erased->disposition, "navigation_committed");
    h.faulty->before = {};
    h.release = true;
}

// A deletion the store did not take is answered "the job is kept": its visit goes on to its end.
TEST(ScannerJobManager, AnErasureTheStoreDidNotTakeLeavesTheVisitRunning) {
    Harness h(JobLimits{1, 2});
    std::atomic<const std::atomic<bool>*> visitCancel{nullptr};
    h.custom = [&](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress&) {
        visitCancel = &cancel;
        while (!h.release && !cancel)
            std::this_thread::sleep_for(5ms);
        return recorded(job, h.clock(), true, 1);
    };
    const JobRecord job = h.admitted("a");
    ASSERT_EQ(h.waitForStatus(job.jobID, "running"), "running");
    while (!visitCancel)
        std::this_thread::sleep_for(5ms);
    h.faulty->before = [](std::string_view sql, const std::vector<gw::services::DatabaseValue>&) {
        if (sql.rfind("DELETE", 0) == 0)
            throw gw::services::DatabaseError("the store does not answer");
    };
    EXPECT_THROW(h.manager->erase(job.jobID), gw::services::DatabaseError);
    EXPECT_FALSE(visitCancel.load()->load());
    h.faulty->before = {};
    EXPECT_EQ(h.manager->job(job.jobID)->runStatus, RunStatus::running);
    h.release = true;
    EXPECT_EQ(h.waitForStatus(job.jobID, "complete"), "complete");
}
