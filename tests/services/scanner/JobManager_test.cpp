#include "services/scanner/JobManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "services/common/SQLiteDatabase.h"
#include "tests/services/scanner/JobHarness.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

using namespace gw::scanner;
using namespace std::chrono_literals;

using namespace gw::scanner::test;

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

