// The job manager when a visit, its sealing or the store fails at the worst moment: only that job
// ends, and no receipt says more than is known.
#include <gtest/gtest.h>

#include <system_error>

#include "tests/services/scanner/JobHarness.h"

using namespace gw::scanner;
using namespace gw::scanner::test;

// A visit or its sealing that throws ends that job failed, with the receipt its status allows,
// and the scanner goes on visiting.
TEST(ScannerJobManager, AnExceptionInAVisitEndsOnlyThatVisit) {
    // With a pool of one, the rounds below run strictly one after another, so each case's flags
    // and outcome belong to a single visit.
    Harness h(JobLimits{1, 4});
    std::atomic<int> sealings{0};
    std::atomic<bool> sealFails{false}, sealAlwaysFails{false};
    // The harness's own manager is destroyed before its replacement is built, so two managers
    // never work on the one store and the harness's visit function cannot take a job meant for
    // this one.
    h.manager.reset();
    h.manager = std::make_unique<JobManager>(
        *h.store,
        [&](const JobRecord& job, const std::atomic<bool>&, const VisitProgress& progress) -> VisitOutcome {
            ++h.visits;
            // Nothing was reported through progress before this throw, so the job's contact is
            // unknown: its disposition stays empty and does not claim that there was no contact.
            if (job.targetURL == "https://throws.example/")
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            if (job.targetURL == "https://throws-after-commit.example/") {
                Reach reach;
                reach.state = gw::FlightCheck::ContactState::navigationCommitted;
                reach.navigationCommittedAt = h.clock();
                // The commit is reported before the exception, and the outcome is never returned.
                // What progress passed on is therefore all that the failed job's disposition can
                // rest on.
                progress(reach);
                throw std::bad_alloc();
            }
            return recorded(job, h.clock(), true, 1);
        },
        [&](const JobRecord& job, const VisitOutcome&) {
            ++sealings;
            // The exchange makes sealFails good for one throw: the complete ending fails to seal,
            // and the next call, for the failed ending, succeeds and gives "sealed failed".
            // sealAlwaysFails stays set, so that second call throws too.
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
        // EXPECT does not stop the lambda: on a refusal the std::get below throws and ends the
        // test there.
        EXPECT_TRUE(std::holds_alternative<Admitted>(answer));
        return std::get<Admitted>(answer).job.jobID;
    };
    struct Case {
        const char* name;
        const char* target;
        bool sealFails, sealAlwaysFails;
        // An empty optional and an empty string differ here: a job that could not be sealed at all
        // has "" as its envelope, while an empty disposition means that no receipt statement can
        // be made.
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
        // Both flags are set before the admission, because the idle pool may start the visit and
        // reach its sealing as soon as the job is in.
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
        // The erased record must carry the same disposition as the job did, since after this call
        // the job can no longer be asked.
        const auto erased = h.manager->erase(id);
        ASSERT_TRUE(erased) << c.name;
        EXPECT_EQ(erased->disposition, c.disposition) << c.name;
    }
    // Five cases, five visits: a sealing that throws is tried again without visiting the target a
    // second time.
    EXPECT_EQ(h.visits, 5);
    EXPECT_EQ(h.manager->runningVisits(), 0);
}

// Another scanner sharing the store takes a queued job at the moment a cancellation reads it as
// queued, and the store then fails to take the cancelled end: the visit that ran is never said to
// have had no contact.
TEST(ScannerJobManager, ACancelThatLosesItsJobToAnotherScannerSignsNoFalseReceipt) {
    Harness h(JobLimits{1, 2});
    // This visit fills the pool of one, so the target admitted next stays queued until the other
    // scanner claims it.
    const JobRecord blocking = h.admitted("blocking");
    ASSERT_EQ(h.waitForStatus(blocking.jobID, "running"), "running");
    const JobRecord target = h.admitted("target");

    // A separate connection to the same file, so what the other scanner does bypasses the hook on
    // h.faulty and cannot set it off again.
    gw::services::SQLiteDatabase otherDatabase(h.folder / "store.sqlite");
    JobStore other(otherDatabase);
    std::atomic<bool> taken{false};
    h.faulty->before = [&](std::string_view sql, const std::vector<gw::services::DatabaseValue>& values) {
        // The manager has already read the job as queued when it writes the cancel flag. Taking
        // the job at this statement puts the claim between that read and the cancelled end, and
        // the exchange lets it happen once.
        if (sql.find("cancel_requested = 1") != std::string_view::npos && !taken.exchange(true)) {
            // The other scanner claims it and its visit commits its navigation.
            other.heartbeat("second", h.now);
            const auto claimed = other.claimNext("second");
            ASSERT_TRUE(claimed);
            ASSERT_EQ(claimed->jobID, target.jobID);
            other.progress(target.jobID, "navigation_committed", "2027-01-15T08:00:01Z", std::nullopt);
        }
        // Only status writes that name the target fail, so the blocking job's own writes still go
        // through.
        if (sql.find("SET run_status = ?") != std::string_view::npos && mentions(values, target.jobID))
            throw gw::services::DatabaseError("the store does not answer");
    };
    const auto answered = h.manager->cancel(target.jobID);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(taken);
    // The answer shows what the store holds: the request is recorded, but the job is neither
    // canceled nor given a disposition that denies contact.
    EXPECT_EQ(answered->runStatus, RunStatus::running);
    EXPECT_TRUE(answered->cancelRequested);
    EXPECT_EQ(h.manager->job(target.jobID)->runStatus, RunStatus::running);

    const auto erased = h.manager->erase(target.jobID);
    ASSERT_TRUE(erased);
    EXPECT_EQ(erased->disposition, "navigation_committed");
    // The hook refers to other, taken and target, which are destroyed before h. It is removed
    // before the blocking visit is released and writes its ending.
    h.faulty->before = {};
    h.release = true;
}

// A deletion the store did not take is answered "the job is kept": its visit goes on to its end.
TEST(ScannerJobManager, AnErasureTheStoreDidNotTakeLeavesTheVisitRunning) {
    Harness h(JobLimits{1, 2});
    std::atomic<const std::atomic<bool>*> visitCancel{nullptr};
    h.custom = [&](const JobRecord& job, const std::atomic<bool>& cancel, const VisitProgress&) {
        // The address of the visit's own flag lets the test see directly whether a cancellation
        // reached it. It may be read only while the visit runs, which h.release ensures.
        visitCancel = &cancel;
        while (!h.release && !cancel)
            std::this_thread::sleep_for(5ms);
        return recorded(job, h.clock(), true, 1);
    };
    const JobRecord job = h.admitted("a");
    ASSERT_EQ(h.waitForStatus(job.jobID, "running"), "running");
    // The status can turn to running before the visit function has been entered, so the pointer
    // needs a wait of its own.
    while (!visitCancel)
        std::this_thread::sleep_for(5ms);
    h.faulty->before = [](std::string_view sql, const std::vector<gw::services::DatabaseValue>&) {
        if (sql.rfind("DELETE", 0) == 0)
            throw gw::services::DatabaseError("the store does not answer");
    };
    EXPECT_THROW(h.manager->erase(job.jobID), gw::services::DatabaseError);
    // Had the erasure raised the flag before the store took the deletion, the visit would be
    // stopping although its job is kept.
    EXPECT_FALSE(visitCancel.load()->load());
    h.faulty->before = {};
    EXPECT_EQ(h.manager->job(job.jobID)->runStatus, RunStatus::running);
    h.release = true;
    EXPECT_EQ(h.waitForStatus(job.jobID, "complete"), "complete");
}
