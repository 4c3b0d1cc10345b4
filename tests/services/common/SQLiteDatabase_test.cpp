#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "services/common/SQLiteDatabase.h"
#include "tests/services/common/HeldSQLiteLock.h"
#include "tests/services/common/ServicesTestFiles.h"

namespace gw::services {
namespace {

const std::vector<std::vector<std::string>> steps = {
    {"CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"},
    {"ALTER TABLE notes ADD COLUMN kept INTEGER", "CREATE INDEX notes_kept ON notes (kept)"},
};

TEST(ServicesSQLiteDatabase, OneWALFileMigratedStepByStep) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "store.sqlite";
    {
        SQLiteDatabase database(file);
        EXPECT_EQ(database.journalMode(), "wal");
        database.migrate("notes", {steps[0]});
        EXPECT_EQ(database.schemaVersion("notes"), 1);
        database.execute("INSERT INTO notes (body) VALUES (?)", {std::string("first")});
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    SQLiteDatabase database(file);
    database.migrate("notes", steps);
    EXPECT_EQ(database.schemaVersion("notes"), 2);
    const auto rows = database.query("SELECT body, kept FROM notes");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(textOf(rows[0][0]), "first");
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rows[0][1]));
    // A store newer than the program is refused.
    EXPECT_THROW(database.migrate("notes", {steps[0]}), DatabaseError);
}

TEST(ServicesSQLiteDatabase, ValuesAreBoundNotPastedAndTransactionsRollBack) {
    test::TemporaryFolder folder;
    SQLiteDatabase database(folder.path() / "store.sqlite");
    database.migrate("notes", steps);
    const std::string hostile = "x'); DROP TABLE notes; --";
    database.execute("INSERT INTO notes (body, kept) VALUES (?, ?)", {hostile, std::int64_t{1}});
    EXPECT_EQ(textOf(database.query("SELECT body FROM notes WHERE kept = ?", {std::int64_t{1}}).at(0).at(0)), hostile);

    EXPECT_THROW(database.transaction([&] {
        database.execute("INSERT INTO notes (body) VALUES (?)", {std::string("lost")});
        throw DatabaseError("changed my mind");
    }),
                 DatabaseError);
    EXPECT_EQ(database.query("SELECT id FROM notes").size(), 1u);
    EXPECT_THROW(database.execute("INSERT INTO notes (body) VALUES (?)", {}), DatabaseError);
    EXPECT_THROW(database.execute("INSERT INTO notes (body) VALUES (?)", {nullptr}), DatabaseError);  // NOT NULL
    EXPECT_TRUE(database.condition().healthy());
}

TEST(ServicesSQLiteDatabase, ManyThreadsShareOneStore) {
    test::TemporaryFolder folder;
    SQLiteDatabase database(folder.path() / "store.sqlite");
    database.migrate("notes", steps);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&database] {
            for (int i = 0; i < 50; ++i) {
                database.transaction([&] {
                    database.execute("INSERT INTO notes (body, kept) VALUES (?, ?)", {std::string("n"), std::int64_t{i}});
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(integerOf(database.query("SELECT COUNT(*) FROM notes").at(0).at(0)), 400);
}

// Health: the tables the migrations made, a write the store takes, and a table that cannot be read.
TEST(ServicesSQLiteDatabase, HealthNamesTheTableItCannotRead) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "store.sqlite";
    SQLiteDatabase database(file);
    database.migrate("notes", steps);
    database.migrate("more", {{"CREATE TABLE IF NOT EXISTS more (id INTEGER)", "CREATE TABLE gone (id INTEGER)"},
                              {"DROP TABLE gone"}});
    EXPECT_EQ(database.tables(), (std::vector<std::string>{"notes", "more"}));
    EXPECT_TRUE(database.condition().healthy());
    EXPECT_EQ(integerOf(database.query("SELECT COUNT(*) FROM store_health WHERE service = 'notes'").at(0).at(0)), 1);

    SQLiteDatabase other(file);
    other.execute("DROP TABLE more");
    const StoreCondition condition = database.condition();
    EXPECT_TRUE(condition.reachable);
    EXPECT_TRUE(condition.writable);
    EXPECT_EQ(condition.unreadableTables, std::vector<std::string>{"more"});
    EXPECT_FALSE(condition.healthy());

    std::filesystem::remove(file);
    EXPECT_FALSE(database.condition().reachable);
}

using gw::test::HeldLock;

// A store another holds locked is an outage each caller hears of within the wait, measured from
// its own call: callers that come together do not wait for one another's waits in turn. The health
// check says at once that the store takes no write. Once the lock is let go, all goes on and
// nothing that was written is lost.
TEST(ServicesSQLiteDatabase, ALockedStoreFailsEachCallerWithinItsWaitAndTakesNoWrite) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "store.sqlite";
    SQLiteDatabase database(file);
    database.migrate("notes", steps);
    database.execute("INSERT INTO notes (body) VALUES (?)", {std::string("kept")});

    HeldLock lock(file);
    auto started = std::chrono::steady_clock::now();
    const StoreCondition condition = database.condition();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(condition.reachable);
    EXPECT_FALSE(condition.writable);
    EXPECT_EQ(condition.writeProblem, "locked");
    EXPECT_TRUE(condition.unreadableTables.empty());
    EXPECT_FALSE(condition.healthy());

    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&database, c] {
            const auto called = std::chrono::steady_clock::now();
            if (c % 2) {
                EXPECT_THROW(database.execute("INSERT INTO notes (body) VALUES (?)", {std::string("refused")}),
                             DatabaseError);
            } else {
                EXPECT_THROW(database.transaction([&] {
                    database.execute("INSERT INTO notes (body) VALUES (?)", {std::string("refused")});
                }),
                             DatabaseError);
            }
            EXPECT_LT(std::chrono::steady_clock::now() - called, SQLiteDatabase::waitLimit + std::chrono::seconds(3));
        });
    }
    for (auto& caller : callers) caller.join();
    // Reads go on beside the writer's lock (WAL).
    EXPECT_EQ(database.query("SELECT body FROM notes").size(), 1u);

    lock.release();
    database.execute("INSERT INTO notes (body) VALUES (?)", {std::string("after")});
    const auto rows = database.query("SELECT body FROM notes ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(textOf(rows[0][0]), "kept");
    EXPECT_EQ(textOf(rows[1][0]), "after");
    EXPECT_TRUE(database.condition().healthy());
}

}  // namespace
}  // namespace gw::services
