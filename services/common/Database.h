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
#pragma once

#include <cstdint>
#include <functional>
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
    // A cheap question the store must answer (health checks).
    virtual bool ping() = 0;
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

protected:
    // Called first in each migration transaction: where several processes may migrate one store at
    // once, it waits until no other migration runs.
    virtual void serializeSchemaChanges() {}
};

// Typed reading of one column.
std::optional<std::int64_t> integerOf(const DatabaseValue& value);
std::optional<std::string> textOf(const DatabaseValue& value);

}  // namespace gw::services
