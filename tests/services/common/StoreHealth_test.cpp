#include "services/common/StoreHealth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/common/SQLiteDatabase.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

// /healthz asks the store at most once per interval, whoever calls: between checks it answers the
// last verdict, and each change of verdict is logged once.
TEST(ServicesStoreHealth, TheStoreIsAskedOncePerIntervalAndEachChangeLoggedOnce) {
    std::mutex mutex;
    std::vector<std::string> lines;
    ServiceLog::setSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    test::TemporaryFolder folder;
    SQLiteDatabase database(folder.path() / "store.sqlite");
    database.migrate("notes", {{"CREATE TABLE notes (id INTEGER PRIMARY KEY)", "CREATE TABLE tags (id INTEGER)"}});
    StoreHealth health(database, std::chrono::hours(1));
    EXPECT_TRUE(health.check().healthy());
    const HttpHealth fine = health.answer();
    EXPECT_TRUE(fine.ok);
    EXPECT_EQ(fine.members, R"("store":{"reachable":true,"unreadable_tables":[],"writable":true})");

    database.execute("DROP TABLE tags");
    // Within the interval, callers from many threads get the last verdict.
    std::vector<std::thread> callers;
    std::atomic<int> healthy{0};
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 50; ++n) healthy += health.answer().ok;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(healthy.load(), 400);

    EXPECT_FALSE(health.check().healthy());
    const HttpHealth sick = health.answer();
    EXPECT_FALSE(sick.ok);
    EXPECT_EQ(nlohmann::json::parse("{" + sick.members + "}")["store"]["unreadable_tables"], nlohmann::json::array({"tags"}));
    health.check();
    ServiceLog::setSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("Z store: unhealthy: tables that cannot be read: tags")) << lines[0];

    StoreCondition gone;
    gone.reachable = false;
    EXPECT_EQ(StoreHealth::member(gone), R"("store":{"reachable":false})");
}

// A store whose check takes as long as the test says.
class SlowStore final : public Database {
public:
    std::vector<DatabaseRow> query(std::string_view, const std::vector<DatabaseValue>&) override { throw DatabaseError("no"); }
    std::int64_t execute(std::string_view, const std::vector<DatabaseValue>&) override { throw DatabaseError("no"); }
    void transaction(const std::function<void()>&) override { throw DatabaseError("no"); }
    void hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        released_.notify_all();
    }
    int checks() {
        std::lock_guard lock(mutex_);
        return checks_;
    }

protected:
    StoreCondition probe(const std::string&, const std::vector<std::string>&, std::chrono::steady_clock::time_point) override {
        std::unique_lock lock(mutex_);
        ++checks_;
        released_.wait(lock, [this] { return !held_; });
        StoreCondition condition;
        condition.reachable = !unreachable_;
        unreachable_ = true;  // each check after the first finds the store gone
        return condition;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool unreachable_ = false;
    int checks_ = 0;
};

// A check that takes long keeps no /healthz caller waiting: each has the last verdict within a
// moment, and the next verdict once the check ends.
TEST(ServicesStoreHealth, ACheckThatTakesLongKeepsNoCallerWaiting) {
    SlowStore store;
    StoreHealth health(store, std::chrono::milliseconds(1));
    EXPECT_TRUE(health.check().healthy());
    store.hold(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the verdict is older than the interval
    for (int i = 0; i < 5; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(health.answer().ok);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, StoreHealth::answerWait + std::chrono::milliseconds(500));
    }
    // One check under way, however many callers.
    EXPECT_TRUE(test::waitUntil([&] { return store.checks() == 2; }));
    EXPECT_TRUE(health.answer().ok);
    EXPECT_EQ(store.checks(), 2);
    store.hold(false);
    EXPECT_TRUE(test::waitUntil([&] { return !health.answer().ok; }, std::chrono::seconds(10)));
    EXPECT_EQ(health.answer().members, R"("store":{"reachable":false})");
}

}  // namespace
}  // namespace gw::services
