// The services' store, seen through one small interface so that the same statements run on the
// embedded SQLite file and on PostgreSQL. Statements are written in the SQL both understand: "?"
// placeholders (a backend that wants "$1" rewrites them), INTEGER and TEXT columns only (binary
// values travel as text encodings), no backend-specific functions, upserts as
// "INSERT ... ON CONFLICT (...) DO ...".
//
// Values are bound, never pasted into the statement text, so nothing a caller sends can change
// a statement. Every failure throws DatabaseError; a failed transaction changes nothing.
//
// Schemas are versioned per service: migrate() applies, in order and each in its own transaction,
// the steps past the version the store records for that service. Two processes starting on one
// store at once apply each step once.
//
// Every operation waits for the store a bounded time (each backend says how long); one the store
// does not answer within it fails with DatabaseError, so that a store that stops answering is an
// outage its callers hear of, never a wait without end.
//
// condition() is the store's health as an operator needs it: whether it answers, whether it takes
// a write, and which of the service's tables cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gw::services {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using DatabaseValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using DatabaseRow = std::vector<DatabaseValue>;

struct StoreCondition {
    bool reachable = true;
    bool writable = true;
    // Why the store takes no write: "disk_full", "read_only", "io_error", "locked" (another holds
    // the lock a write needs past the check's wait) or "failed".
    std::string writeProblem;
    std::vector<std::string> unreadableTables;

    bool healthy() const { return reachable && writable && unreadableTables.empty(); }
};

// Bounds together the waits for the store of the operations this thread makes within its scope
// (the store work of one request): none waits past `until`, however many there are, so that one
// request that meets a locked store hears of it after one wait, not one per operation. Each
// operation's own bound still holds. Honoured by the SQLite backend and by the allowance leases,
// whose waits are for this process; PostgreSQL's waits are the server's and its own timeouts'.
class StoreWaitBound {
public:
    explicit StoreWaitBound(std::chrono::steady_clock::time_point until);
    ~StoreWaitBound();
    StoreWaitBound(const StoreWaitBound&) = delete;
    StoreWaitBound& operator=(const StoreWaitBound&) = delete;

    // `deadline`, or the bound in force on this thread where that is sooner.
    static std::chrono::steady_clock::time_point within(std::chrono::steady_clock::time_point deadline);

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};

class Database {
public:
    virtual ~Database() = default;

    // Rows of a query, each with its columns in select order.
    virtual std::vector<DatabaseRow> query(std::string_view sql, const std::vector<DatabaseValue>& values = {}) = 0;
    // A statement without rows; answers the number of rows it changed.
    virtual std::int64_t execute(std::string_view sql, const std::vector<DatabaseValue>& values = {}) = 0;
    // Runs `work` in one transaction on this thread's use of the store: committed when it
    // returns, rolled back when it throws (the exception then goes on). Transactions do not nest.
    virtual void transaction(const std::function<void()>& work) = 0;
    // Whether the store answers, takes a small write (its own row in "store_health", overwritten
    // and committed) and can read the first page of each table the migrations made. Cheap enough
    // to be polled; never throws; never waits behind the service's own operations, and ends within
    // checkLimit: a store that has not answered by then is not reachable, a write lock another
    // holds past a short wait makes it not writable ("locked"), and a read that waits for a lock
    // names no table.
    StoreCondition condition();
    static constexpr std::chrono::milliseconds checkLimit{750};
    // Appended to a "SELECT ... LIMIT n" inside a transaction that then takes the rows it found:
    // on a store that several processes share, it locks them and passes over rows another
    // transaction holds, so no two processes take the same row. Empty where one writer at a
    // time is the rule anyway (SQLite).
    virtual std::string_view rowLockSkippingLocked() const { return {}; }

    // Brings the schema of `service` to steps.size(), each step a list of statements; refuses a
    // store whose schema is newer than the steps.
    void migrate(std::string_view service, const std::vector<std::vector<std::string>>& steps);
    // The schema version recorded for `service` (0 for none).
    std::int64_t schemaVersion(std::string_view service);
    // The tables the migrations of this store's services made, in the order made.
    std::vector<std::string> tables();

protected:
    // Called first in each migration transaction: where several processes may migrate one store at
    // once, it waits until no other migration runs.
    virtual void serializeSchemaChanges() {}
    // The backend's half of condition(): `writer` names the row the write overwrites; each table
    // name is a plain identifier. It ends by `deadline`.
    virtual StoreCondition probe(const std::string& writer, const std::vector<std::string>& tables,
                                 std::chrono::steady_clock::time_point deadline) = 0;

private:
    std::mutex tablesMutex_;
    std::vector<std::string> tables_;
    std::string writer_;  // the first service migrated
};

// Typed reading of one column.
std::optional<std::int64_t> integerOf(const DatabaseValue& value);
std::optional<std::string> textOf(const DatabaseValue& value);

}  // namespace gw::services
