// The embedded store: one SQLite file in the service's state folder, in WAL mode (readers never
// wait for the writer), foreign keys on, synchronous NORMAL (a crash loses at most the last
// transactions, never the file). One connection serves every thread, one statement at a time;
// prepared statements are kept by their text.
//
// Each operation (a statement, or a whole transaction) waits at most waitLimit from its call (or
// until the StoreWaitBound in force on its thread, when sooner) for the other threads' operations
// and then for another process's lock on the file; past it it fails with DatabaseError and
// changes nothing. So a store another process keeps locked is an outage each caller hears of
// within the limit, never a queue in which the last caller waits for all the others.
//
// Its health check (condition()) opens a connection of its own for each check, so that it never
// waits behind the service's statements and reads the file as it is, not as pages cached earlier
// remember it. A write lock it cannot take within a short wait makes the store not writable
// ("locked"): the service's own writes are waiting for it too. The file system must also have
// room: a write that fits in pages the store already holds passes on a full disk, and the next
// that needs one more fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "services/common/Database.h"

struct sqlite3;

namespace gw::services {

class SQLiteDatabase final : public Database {
public:
    // Opens (creating it 0600 when missing) the file; throws DatabaseError.
    explicit SQLiteDatabase(const std::filesystem::path& file);
    ~SQLiteDatabase() override;
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    std::vector<DatabaseRow> query(std::string_view sql, const std::vector<DatabaseValue>& values = {}) override;
    std::int64_t execute(std::string_view sql, const std::vector<DatabaseValue>& values = {}) override;
    void transaction(const std::function<void()>& work) override;

    // "wal" when the file is in WAL mode.
    std::string journalMode();

    // Less room than this on the store's file system counts as a full disk.
    static constexpr std::uint64_t minimumFreeBytes = 1024 * 1024;
    // How long one operation may wait for the store (see above).
    static constexpr std::chrono::milliseconds waitLimit{5000};

protected:
    StoreCondition probe(const std::string& writer, const std::vector<std::string>& tables,
                         std::chrono::steady_clock::time_point deadline) override;

private:
    struct Statements;
    class Turn;
    std::vector<DatabaseRow> run(std::string_view sql, const std::vector<DatabaseValue>& values, std::int64_t* changed);
    static int waitForLock(void* deadline, int attempts);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    // Held for a whole transaction by its thread, and for each statement outside one.
    std::recursive_timed_mutex mutex_;
    // While mutex_ is held: how deep its holder's operations are, and when the outermost must end.
    int depth_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace gw::services
