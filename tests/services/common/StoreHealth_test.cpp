#include "services/common/StoreHealth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "services/common/SQLiteDatabase.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/ServicesTestFiles.h"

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

}  // namespace
}  // namespace gw::services
