// The scanner's jobs on PostgreSQL: the store does what it does on SQLite, and two scanners
// sharing one store visit every job exactly once.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "services/common/PostgreSQLDatabase.h"
#include "services/common/SQLiteDatabase.h"
#include "services/scanner/JobManager.h"
#include "tests/services/common/PostgresTestCluster.h"
#include "tests/services/common/ServicesTestFiles.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

using namespace gw::scanner;
using namespace std::chrono_literals;

namespace {

// Every identifying field comes from the key, so two keys share neither job, idempotency key nor
// grant. The expiries follow from accepted: 1'800'000'000 gives a queue expiry of 1'800'000'060
// and an evidence expiry of 1'800'003'600.
JobRecord job(const std::string& key, std::int64_t accepted) {
    JobRecord j;
    j.jobID = "job-" + key;
    j.idempotencyKey = "key-" + key;
    j.requestDigest = "digest-" + key;
    j.jti = "jti-" + key;
    j.reservationID = "reservation";
    j.targetURL = "https://example.com/" + key;
    j.targetDigest = "target";
    j.proofPublicKey = "proof";
    j.reportPublicKey = "report";
    j.reportKeyID = "report-a";
    j.acceptedEpoch = accepted;
    j.queueExpiresEpoch = accepted + 60;
    j.evidenceExpiresEpoch = accepted + 3600;
    return j;
}

// Runs one sequence against an empty database. Each step builds on the rows left by the ones
// before, so the order of the calls matters.
void exerciseStore(gw::services::Database& database, const std::string& label) {
    SCOPED_TRACE(label);
    JobStore store(database);
    const std::int64_t now = 1'800'000'000;
    EXPECT_TRUE(store.insert(job("a", now), now + 120));
    EXPECT_TRUE(store.insert(job("b", now), now + 120));
    EXPECT_FALSE(store.insert(job("a", now), now + 120));  // the same key and grant
    JobRecord sameGrant = job("c", now);
    // Only the grant is repeated here, so the refusal below can come from nothing else.
    sameGrant.jti = "jti-a";
    EXPECT_FALSE(store.insert(sameGrant, now + 120));
    // Two and not four: the refused inserts left no row behind.
    EXPECT_EQ(store.countActive(), 2);

    // Claims go in admission order, passing over what the caller names, each job once.
    const auto first = store.claimNext("one", {"job-a"});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->jobID, "job-b");
    EXPECT_EQ(first->runStatus, RunStatus::running);
    // Being passed over by the first claim did not use job-a up. It is the only job still queued,
    // so the next claim finds nothing.
    EXPECT_EQ(store.claimNext("two")->jobID, "job-a");
    EXPECT_FALSE(store.claimNext("one"));
    // The jobs of an instance not seen lately are orphaned; a live one's are not.
    store.heartbeat("one", now);
    // Instance "one" was seen at now, which is later than now - 60, so job-b is not listed. "two"
    // holds job-a and never gave a heartbeat, so that job is the one orphan.
    EXPECT_EQ(store.orphaned("", now - 60).size(), 1u);

    JobRecord done = *store.byID("job-a");
    done.runStatus = RunStatus::complete;
    done.resultEnvelope = "sealed";
    // The last argument is the status the row must still have. This call moves it from running to
    // complete, so the same call below no longer matches and changes nothing.
    EXPECT_TRUE(store.finish(done, {{"artifact-1", "sealed image"}}, RunStatus::running));
    EXPECT_FALSE(store.finish(done, {}, RunStatus::running));  // a job ends once
    EXPECT_EQ(store.byID("job-a")->resultEnvelope, "sealed");
    // The refused second finish carried no artifacts, and the stored one is still there.
    EXPECT_EQ(store.artifact("job-a", "artifact-1"), "sealed image");
    EXPECT_TRUE(store.erase("job-a"));
    EXPECT_FALSE(store.erase("job-a"));
    EXPECT_FALSE(store.artifact("job-a", "artifact-1"));
    EXPECT_TRUE(store.grantUsed("jti-a"));  // spent until the grant's expiry
    EXPECT_TRUE(store.rememberNonce("n", now + 300));
    EXPECT_FALSE(store.rememberNonce("n", now + 300));
    // The grant ran out at now + 120 and is forgotten. Job-b keeps its row, since its evidence
    // lasts until now + 3600.
    store.forgetExpired(now + 300);
    EXPECT_FALSE(store.grantUsed("jti-a"));
    // The bound is inclusive: job-b expires at exactly now + 3600. Job-a was erased above and is
    // not listed.
    EXPECT_EQ(store.expiredBy(now + 3600), std::vector<std::string>{"job-b"});
}

TEST(StorePostgresScanner, TheJobStoreBehavesAlikeOnBothBackends) {
    gw::test::TemporaryFolder folder;
    gw::services::SQLiteDatabase sqlite(folder.path() / "scanner.sqlite");
    exerciseStore(sqlite, "sqlite");
    const std::string connection = gw::test::freshPostgresDatabase();
    // Without a PostgreSQL database to connect to, the test fails; it is not skipped.
    ASSERT_FALSE(connection.empty());
    gw::services::PostgreSQLDatabase postgres(connection);
    exerciseStore(postgres, "postgresql");
}

// One scanner as its program runs it, minus the browser: a visit here records who made it.
struct Scanner {
    // The order of these members matters: the manager works on the store and the store on the
    // database, and members are destroyed in reverse, so the manager goes first.
    std::unique_ptr<gw::services::PostgreSQLDatabase> database;
    std::unique_ptr<JobStore> store;
    std::unique_ptr<JobManager> manager;

    Scanner(const std::string& connection, const std::string& name, std::mutex& mutex,
            std::map<std::string, std::vector<std::string>>& visits) {
        database = std::make_unique<gw::services::PostgreSQLDatabase>(connection, 4);
        store = std::make_unique<JobStore>(*database);
        JobLimits limits;
        limits.poolSize = 2;
        // The queue could hold all twenty jobs of the test by itself, so no admission is refused
        // for capacity however slowly the visits go.
        limits.queueSize = 40;
        // Claims and heartbeats are kept by instance name, so scanners sharing a store need
        // different ones.
        limits.instance = name;
        limits.sweepInterval = 100ms;
        manager = std::make_unique<JobManager>(
            *store,
            [&, name](const JobRecord& job, const std::atomic<bool>&, const VisitProgress&) {
                {
                    // The lock covers the entry alone. Held through the sleep below, it would make
                    // the visits of both scanners run one at a time.
                    std::lock_guard lock(mutex);
                    // The name is captured by copy because the constructor's argument is a
                    // temporary, gone by the time a visit runs. The mutex and the map belong to
                    // the test and are shared by both scanners.
                    visits[job.jobID].push_back(name);
                }
                std::this_thread::sleep_for(40ms);  // a visit takes a while
                VisitRecord record;
                record.targetURL = job.targetURL;
                record.reportedAt = std::chrono::system_clock::now();
                record.browserStarted = true;
                record.browser.launched = true;
                VisitOutcome outcome;
                outcome.composed = composeReport(record);
                return outcome;
            },
            [](const JobRecord& job, const VisitOutcome&) { return SealedJob{"sealed " + std::string(rawValue(job.runStatus)), {}}; }, limits,
            [] { return std::chrono::system_clock::now(); });
        manager->start();
    }
};

TEST(StorePostgresScanner, TwoScannersSharingOneStoreVisitEachJobOnce) {
    const std::string connection = gw::test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    // The mutex and the map are declared before the scanners and so outlive them, even when an
    // ASSERT leaves the test while visits are still running.
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> visits;
    Scanner first(connection, "first", mutex, visits);
    Scanner second(connection, "second", mutex, visits);

    // Twenty jobs, admitted alternately at either scanner.
    constexpr int jobs = 20;
    std::vector<std::string> ids;
    for (int i = 0; i < jobs; ++i) {
        const std::string key = "job-" + std::to_string(i);
        // Each request has its own key, digest and grant, so none is answered as a replay or
        // refused as reused.
        const AdmissionRequest request{key, "digest-" + key, "jti-" + key, "reservation", "https://example.com/" + key,
                                       "target", "proof", "report", "report-a", 4'000'000'000};
        // Even numbers go to the first scanner and odd ones to the second, ten each, though either
        // may visit any of them.
        const auto admitted = (i % 2 ? second : first).manager->admit(request);
        ASSERT_TRUE(std::holds_alternative<Admitted>(admitted)) << i;
        ids.push_back(std::get<Admitted>(admitted).job.jobID);
    }
    const auto until = std::chrono::steady_clock::now() + 30s;
    int complete = 0;
    while (std::chrono::steady_clock::now() < until) {
        complete = 0;
        // The first scanner's store also shows what the second completed, as both read one
        // database. The count starts from zero on every pass, so a job is not counted twice.
        for (const auto& id : ids) complete += first.store->byID(id)->runStatus == RunStatus::complete;
        if (complete == jobs) break;
        std::this_thread::sleep_for(20ms);
    }
    // Both managers stop before the visits are counted, so that a late duplicate cannot slip in
    // after the check.
    first.manager->stop();
    second.manager->stop();

    std::lock_guard lock(mutex);
    int total = 0, duplicates = 0;
    std::map<std::string, int> byScanner;
    for (const auto& id : ids) {
        // Looking up an id without a visit adds an empty entry, which counts as zero visits. The
        // map's size can then exceed the number of jobs only through a visit to an unknown job.
        const auto& made = visits[id];
        total += static_cast<int>(made.size());
        // Duplicates are counted apart because the total can hide them: one job visited twice and
        // another never still make twenty visits, but one duplicate.
        duplicates += made.size() > 1 ? static_cast<int>(made.size()) - 1 : 0;
        EXPECT_EQ(made.size(), 1u) << id;
        for (const auto& name : made) ++byScanner[name];
    }
    EXPECT_EQ(complete, jobs);
    EXPECT_EQ(total, jobs);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(visits.size(), static_cast<std::size_t>(jobs));
    // Both took part: neither waited for the other's jobs to be offered to it.
    EXPECT_GT(byScanner["first"], 0);
    EXPECT_GT(byScanner["second"], 0);
    std::printf("two scanners, one PostgreSQL store: %d jobs, %d visits (first %d, second %d), %d duplicates\n", jobs,
                total, byScanner["first"], byScanner["second"], duplicates);
}

}  // namespace
