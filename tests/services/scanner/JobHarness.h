// What the job manager's tests share: a store of SQLite where a test may make a statement fail,
// and a manager over it whose visits stand in for the browser (the cells have their own tests).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "services/common/SQLiteDatabase.h"
#include "services/scanner/JobManager.h"

namespace gw::scanner::test {

using namespace std::chrono_literals;
using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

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
    gw::services::StoreCondition probe(const std::string&, const std::vector<std::string>&,
                                       std::chrono::steady_clock::time_point) override {
        return {};
    }

private:
    gw::services::Database& inner_;
};

inline bool mentions(const std::vector<gw::services::DatabaseValue>& values, const std::string& text) {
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


// What a visit recorded: whether the browser committed its navigation, and how many connections
// the broker went on to make.
inline VisitOutcome recorded(const JobRecord& job, std::chrono::system_clock::time_point at, bool committed, int connections) {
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


}  // namespace gw::scanner::test
