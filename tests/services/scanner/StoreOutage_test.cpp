// A store that goes away mid-run (PostgreSQL stopped, then started again): the scanners sharing it
// survive, keep the results of the visits that end meanwhile, answer 503 while it is away in the
// form the app reads as "could not reach one of its services", and go on by themselves once it is
// back, without taking each other for gone.
#include <gtest/gtest.h>

#include <mutex>

#include "online/flightcheck/ErrorBodies.h"
#include "services/common/PostgreSQLDatabase.h"
#include "services/scanner/JobManager.h"
#include "tests/services/common/PausablePostgres.h"
#include "tests/services/scanner/ScannerFixture.h"
#include "tests/support/PageAddress.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

namespace gw::test {
namespace {

using namespace std::chrono_literals;
using scanner::JobManager;
using scanner::JobRecord;

// Waits for a condition, answering whether it held within the time.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// What a store call answers once the store does: a pooled connection the server dropped fails
// once more, then connects again.
template <typename Call>
auto once(Call call) -> decltype(call()) {
    for (int attempt = 1;; ++attempt) {
        try {
            return call();
        } catch (const services::DatabaseError&) {
            if (attempt == 8)
                throw;
        }
    }
}

// The log lines the services write, kept for the test to read.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    LogLines() {
        services::ServiceLog::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
    }
    ~LogLines() { services::ServiceLog::setSink({}); }
    int count(const std::string& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
};

// One scanner as its program runs it, minus the browser: its visits last until the test releases
// them, and its seal names the job and how it ended.
struct SharingScanner {
    std::unique_ptr<services::PostgreSQLDatabase> database;
    std::unique_ptr<scanner::JobStore> store;
    std::unique_ptr<JobManager> manager;

    SharingScanner(const std::string& connection, const std::string& name, const std::atomic<bool>& release,
                   const std::atomic<std::int64_t>& now) {
        database = std::make_unique<services::PostgreSQLDatabase>(connection, 4);
        store = std::make_unique<scanner::JobStore>(*database);
        scanner::JobLimits limits;
        limits.poolSize = 2;
        limits.queueSize = 4;
        limits.instance = name;
        limits.sweepInterval = 50ms;
        const auto clock = [&now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
        manager = std::make_unique<JobManager>(
            *store,
            [&release, clock](const JobRecord& job, const std::atomic<bool>& cancel, const scanner::VisitProgress&) {
                while (!release && !cancel)
                    std::this_thread::sleep_for(5ms);
                scanner::VisitRecord record;
                record.targetURL = job.targetURL;
                record.reportedAt = clock();
                record.browserStarted = true;
                record.browser.launched = true;
                scanner::VisitOutcome outcome;
                outcome.composed = scanner::composeReport(record);
                outcome.broker.connectionAttempts = 1;
                return outcome;
            },
            [](const JobRecord& job, const scanner::VisitOutcome&) {
                return scanner::SealedJob{"sealed " + job.jobID + " " + std::string(rawValue(job.runStatus)), {{"artifact-1", "image of " + job.jobID}}};
            },
            limits, clock);
        manager->start();
    }
};

scanner::AdmissionRequest request(const std::string& key) {
    return {key, "digest-" + key, "jti-" + key, "reservation", "https://example.com/" + key, "target", "proof", "report",
            "report-a", 4'000'000'000};
}

TEST(ScannerJobManager, AStoreOutageIsSurvivedAndNoFinishedVisitIsLost) {
    PausablePostgres postgres;
    ASSERT_FALSE(postgres.connection().empty());
    LogLines log;
    std::atomic<bool> release{false};
    std::atomic<std::int64_t> now{1'800'000'000};
    SharingScanner first(postgres.connection(), "first", release, now);
    SharingScanner second(postgres.connection(), "second", release, now);

    // Four visits running, two at each scanner.
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        const auto admitted = (i % 2 ? second : first).manager->admit(request("job-" + std::to_string(i)));
        ASSERT_TRUE(std::holds_alternative<scanner::Admitted>(admitted));
        ids.push_back(std::get<scanner::Admitted>(admitted).job.jobID);
    }
    ASSERT_TRUE(waitUntil([&] {
        return first.manager->runningVisits() == 2 && second.manager->runningVisits() == 2;
    }));

    // The store goes away for longer than a scanner may go unseen; the visits end meanwhile. A
    // visit's worker holds its finished job before it stops counting the visit as running.
    ASSERT_TRUE(postgres.pause()) << postgres.log();
    now += 120;
    release = true;
    ASSERT_TRUE(waitUntil([&] {
        return first.manager->unsavedJobs() + second.manager->unsavedJobs() == 4 &&
               first.manager->runningVisits() + second.manager->runningVisits() == 0;
    })) << first.manager->unsavedJobs() << " + " << second.manager->unsavedJobs() << " held, "
        << first.manager->runningVisits() + second.manager->runningVisits() << " running";
    // Each finished job answers from memory, sealed, at the scanner that visited it; what needs
    // the store fails, and the scanner's operations answer that with 503.
    for (const std::string& id : ids) {
        std::optional<JobRecord> held;
        for (SharingScanner* scanner : {&first, &second}) {
            try {
                if (auto job = scanner->manager->job(id); job && job->runStatus == RunStatus::complete)
                    held = job;
            } catch (const services::DatabaseError&) {
            }
        }
        ASSERT_TRUE(held) << id;
        EXPECT_EQ(held->resultEnvelope, "sealed " + id + " complete");
    }
    EXPECT_THROW(first.manager->admit(request("while-away")), services::DatabaseError);
    EXPECT_GE(log.count("scanner: the store does not answer; finished visits wait in memory until it does"), 1);

    // Back: every result reaches the store as it was sealed, none taken for a gone scanner's, and
    // the scanners admit and visit again by themselves.
    ASSERT_TRUE(postgres.resume()) << postgres.log();
    ASSERT_TRUE(waitUntil([&] { return first.manager->unsavedJobs() + second.manager->unsavedJobs() == 0; }));
    for (const std::string& id : ids) {
        const auto stored = once([&] { return first.store->byID(id); });
        ASSERT_TRUE(stored) << id;
        EXPECT_EQ(stored->runStatus, RunStatus::complete) << id;
        EXPECT_EQ(stored->resultEnvelope, "sealed " + id + " complete") << id;
        EXPECT_EQ(once([&] { return first.store->artifact(id, "artifact-1"); }), "image of " + id) << id;
    }
    std::optional<std::variant<scanner::Admitted, scanner::AdmissionRefusal>> after;
    ASSERT_TRUE(waitUntil([&] {
        try {
            after = second.manager->admit(request("after"));
            return true;
        } catch (const services::DatabaseError&) {
            return false;  // a pooled connection finds the server gone once, then connects again
        }
    }));
    ASSERT_TRUE(std::holds_alternative<scanner::Admitted>(*after));
    const std::string afterID = std::get<scanner::Admitted>(*after).job.jobID;
    EXPECT_TRUE(waitUntil([&] {
        const auto job = once([&] { return first.store->byID(afterID); });
        return job && job->runStatus == RunStatus::complete;
    }));
    EXPECT_GE(log.count("scanner: the store answers again"), 1);
    first.manager->stop();
    second.manager->stop();
}

// The real scanner on a PostgreSQL store that goes away while a visit runs.
class ScannerStoreOutage : public ScannerFixture {};

TEST_F(ScannerStoreOutage, ItIsAnswered503AsTheAppExpectsAndTheVisitIsServedOnceItIsBack) {
    PausablePostgres postgres;
    ASSERT_FALSE(postgres.connection().empty());
    // The page answers when the test lets it, so the visit ends while the store is away.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    TestPages pages(pagesAuthority_, pageAddress("0.60"));
    ASSERT_TRUE(pages.running());
    pages.server().Get("/", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(gate);
        opened.wait_for(lock, 60s, [&] { return open; });
        response.set_content("<!doctype html><html><head><title>Late</title></head><body><p>Late page</p></body></html>",
                             "text/html");
    });
    auto c = configuration();
    c["store"] = {{"postgresql", postgres.connection()}};
    startScanner(c);
    const ScannerSubmission s = submission(pages.url("/"));
    const ScannerReply admitted = admit(s);
    ASSERT_EQ(admitted.status, 202) << admitted.body;
    const std::string jobID = admitted.json()["job_id"];
    ASSERT_TRUE(waitUntil([&] { return pages.requests() > 0; }));

    ASSERT_TRUE(postgres.pause()) << postgres.log();
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(waitUntil([&] { return scanner_->jobs().unsavedJobs() == 1; }));

    // While it is away: 503 with the scanner error body, which the app reads as a service it could
    // not reach (and, for an admission, as an outcome it cannot know: no receipt comes with it).
    const ScannerReply status = send(s, "GET", "/v1/jobs/" + jobID);
    EXPECT_EQ(status.status, 503);
    const auto statusError = FlightCheckErrorBodies::parseScannerError(status.body);
    ASSERT_TRUE(statusError) << status.body;
    EXPECT_EQ(FlightCheckErrorBodies::failureForScannerCode(statusError->code), FlightCheck::Failure::serviceUnavailable);
    EXPECT_EQ(send(s, "GET", "/v1/jobs/" + jobID + "/result").status, 503);
    const ScannerReply refused = admit(submission(pages.url("/")));
    EXPECT_EQ(refused.status, 503);
    const auto refusal = FlightCheckErrorBodies::parseScannerError(refused.body);
    ASSERT_TRUE(refusal) << refused.body;
    EXPECT_FALSE(refusal->reconciliationReceipt);

    // Back: the visit that ended meanwhile is served whole, and acknowledged.
    ASSERT_TRUE(postgres.resume()) << postgres.log();
    ScannerReply done;
    ASSERT_TRUE(waitUntil([&] {
        done = send(s, "GET", "/v1/jobs/" + jobID);
        return done.status == 200;
    })) << done.status << " " << done.body;
    EXPECT_EQ(done.json()["run_status"], "complete") << done.body;
    EXPECT_EQ(done.json()["contact_state"], "contact_observed");
    // A store that has just come back may still miss a deadline on a busy machine (a connection
    // dropped while it was away is made again): that answer is 503 too, and the app asks again.
    ScannerReply result;
    ASSERT_TRUE(waitUntil([&] {
        result = send(s, "GET", "/v1/jobs/" + jobID + "/result");
        return result.status != 503;
    })) << result.body;
    ASSERT_EQ(result.status, 200) << result.body;
    EXPECT_EQ(result.json()["job_id"], jobID);
    EXPECT_TRUE(waitUntil([&] { return scanner_->jobs().unsavedJobs() == 0; }));
    EXPECT_EQ(send(s, "POST", "/v1/jobs/" + jobID + "/acknowledge", contractBody()).status, 204);
    scanner_.reset();  // before its store goes
}

// The real scanner on a PostgreSQL server that stops answering (every process of it stopped, its
// connections left open): /healthz answers within a second each time and says 503 naming the store
// soon after the stop; every operation is answered 503 within the store's deadlines, never left
// waiting; once the server goes on, so does the scanner.
TEST_F(ScannerStoreOutage, AStoreThatStopsAnsweringIsAnOutageNotAHang) {
    PausablePostgres postgres;
    ASSERT_FALSE(postgres.connection().empty());
    auto c = configuration();
    c["store"] = {{"postgresql", postgres.connection()}};
    startScanner(c);
    struct Health {
        int status = 0;
        nlohmann::json store;
        std::chrono::steady_clock::duration took{};
    };
    const auto health = [&] {
        auto https = client();
        https->set_read_timeout(5s);
        const auto sent = std::chrono::steady_clock::now();
        const auto answer = https->Get("/healthz");
        Health h;
        h.took = std::chrono::steady_clock::now() - sent;
        if (answer) {
            h.status = answer->status;
            h.store = nlohmann::json::parse(answer->body, nullptr, false).value("store", nlohmann::json());
        }
        return h;
    };
    ASSERT_EQ(health().store.value("reachable", false), true);
    const ScannerSubmission s = submission("https://example.com/never-visited");
    const std::string unknownJob = "/v1/jobs/" + base64URLText(*FlightCheck::randomBytes(16));
    const ScannerReply before = send(s, "GET", unknownJob);
    ASSERT_EQ(before.status, 404);
    ASSERT_NE(before.body.find("There is no such job."), std::string::npos) << before.body;

    ASSERT_TRUE(postgres.freeze());
    const auto stoppedAt = std::chrono::steady_clock::now();
    // Operations asked at once, while a second caller asks /healthz.
    std::vector<std::pair<std::chrono::steady_clock::duration, ScannerReply>> replies(4);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        callers.emplace_back([&, i] {
            const auto sent = std::chrono::steady_clock::now();
            const ScannerReply reply = i % 2 ? send(s, "GET", unknownJob) : admit(submission("https://example.com/while-stopped"));
            replies[i] = {std::chrono::steady_clock::now() - sent, reply};
        });
    }
    int sick = 0;
    std::optional<std::chrono::steady_clock::duration> firstSick;
    std::chrono::steady_clock::duration slowestHealth{};
    for (const auto until = stoppedAt + 60s; sick < 20 && std::chrono::steady_clock::now() < until;) {
        const Health h = health();
        slowestHealth = std::max(slowestHealth, h.took);
        EXPECT_LT(h.took, 1s) << "a /healthz " << std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count()
                              << " s into the stop";
        if (h.status == 503 && h.store == nlohmann::json({{"reachable", false}})) {
            if (!firstSick) firstSick = std::chrono::steady_clock::now() - stoppedAt;
            ++sick;
        } else {
            EXPECT_FALSE(firstSick) << h.status << " " << h.store.dump();
        }
        std::this_thread::sleep_for(100ms);
    }
    for (auto& caller : callers) caller.join();
    postgres.thaw();
    ASSERT_TRUE(firstSick);
    EXPECT_LT(*firstSick, 3s);
    std::chrono::steady_clock::duration slowestOperation{};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const auto& [took, reply] = replies[i];
        slowestOperation = std::max(slowestOperation, took);
        EXPECT_EQ(reply.status, 503) << reply.body;
        const auto error = FlightCheckErrorBodies::parseScannerError(reply.body);
        ASSERT_TRUE(error) << reply.body;
        EXPECT_EQ(error->code, i % 2 ? "result_pending" : "service_unavailable");
        EXPECT_FALSE(error->reconciliationReceipt);
        EXPECT_LT(took, 15s);
    }

    std::printf("scanner's store stopped: slowest /healthz %.0f ms, 503 from %.0f ms after the stop, slowest "
                "operation %.1f s\n",
                std::chrono::duration<double, std::milli>(slowestHealth).count(),
                std::chrono::duration<double, std::milli>(*firstSick).count(),
                std::chrono::duration<double>(slowestOperation).count());

    // Back: the store answers again, and so does the scanner.
    EXPECT_TRUE(waitUntil([&] { return health().store.value("reachable", false); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return send(s, "GET", unknownJob).status == 404; }, 30s));
    scanner_.reset();  // before its store goes
}

}  // namespace
}  // namespace gw::test
