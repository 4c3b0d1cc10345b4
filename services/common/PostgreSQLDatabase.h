// The store for more than one machine: PostgreSQL through libpq, running the statements written
// for the embedded store (see Database.h). Each statement is translated once on its way in: "?"
// placeholders become "$1", "$2", ...; in table definitions INTEGER becomes BIGINT (our integers
// are 64-bit) and an "INTEGER PRIMARY KEY" column numbers its rows by itself, as SQLite's does.
//
// A small pool of connections serves the threads: a statement outside a transaction takes any
// free connection; a transaction keeps its connection for its thread until it ends. Transactions
// run at READ COMMITTED; statements that must not lose a race are written as single upserts or
// claim rows with rowLockSkippingLocked().
//
// The connection is described by a libpq connection string ("host=/run/postgresql
// dbname=glintwatch"). A password never appears in it (the string is configuration text):
// one comes from a password file ("passfile=..."), or the server trusts the socket's peer.
//
// Nothing waits on the server without a deadline, so that a server that stops answering (stopped,
// cut off, its machine gone) is an outage each caller hears of (DatabaseError), never a hang:
//   - every connection is made with connect_timeout (5 s), TCP keepalives (idle 10 s, then every
//     5 s, 3 lost) and tcp_user_timeout (15 s), each where the connection string (or its libpq
//     environment variable) does not set it already;
//   - every session has a statement_timeout: the one the operator set (in the connection string's
//     options, for the role or database, or for the server) or, where none is, 5 s;
//   - the client waits for each answer at most the session's statement_timeout plus one second,
//     and for a connection at most its connect_timeout, then drops the connection (the server
//     rolls back what it held) and the operation fails; the pool makes a new one when next used;
//   - a caller waits for a free connection of the pool at most poolWait (2 s: statements take
//     milliseconds, so a pool busy that long is a store that does not keep up);
//   - the health check has a connection of its own and the check's deadline for all of it, so it
//     never queues behind the service's operations.
// A migration step may run for longer: its transaction lifts both limits to migrationLimit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/common/Database.h"

namespace gw::services {

class PostgreSQLDatabase final : public Database {
public:
    // Connects `connections` times; throws DatabaseError (a connection string with a password is
    // refused before anything is sent).
    explicit PostgreSQLDatabase(const std::string& connection, int connections = 4);
    ~PostgreSQLDatabase() override;
    PostgreSQLDatabase(const PostgreSQLDatabase&) = delete;
    PostgreSQLDatabase& operator=(const PostgreSQLDatabase&) = delete;

    std::vector<DatabaseRow> query(std::string_view sql, const std::vector<DatabaseValue>& values = {}) override;
    std::int64_t execute(std::string_view sql, const std::vector<DatabaseValue>& values = {}) override;
    void transaction(const std::function<void()>& work) override;
    std::string_view rowLockSkippingLocked() const override { return " FOR UPDATE SKIP LOCKED"; }

    // The statement as PostgreSQL reads it (see above).
    static std::string translate(std::string_view sql);
    // Whether a connection string may be used: it parses and names no password.
    static bool acceptableConnection(const std::string& connection);
    // The libpq keywords and values a connection is made with: the connection string's, and the
    // deadlines above where it sets none.
    static std::vector<std::pair<std::string, std::string>> connectionOptions(const std::string& connection);

    static constexpr std::chrono::milliseconds defaultStatementTimeout{5000};
    static constexpr std::chrono::milliseconds answerMargin{1000};
    static constexpr std::chrono::milliseconds poolWait{2000};
    static constexpr std::chrono::minutes migrationLimit{10};

protected:
    void serializeSchemaChanges() override;
    // On the health connection: the write commits under a short lock wait; the reads run in one
    // read-only transaction, each table behind a savepoint.
    StoreCondition probe(const std::string& writer, const std::vector<std::string>& tables,
                         std::chrono::steady_clock::time_point deadline) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    // A free connection, waited for until `deadline`, made again first when it broke.
    Connection* acquire(Clock::time_point deadline);
    void release(Connection* connection);
    void connect(Connection& connection, Clock::time_point deadline) const;
    std::vector<DatabaseRow> run(Connection& connection, std::string_view sql, const std::vector<DatabaseValue>& values,
                                 std::int64_t* changed);
    std::vector<DatabaseRow> runAnywhere(std::string_view sql, const std::vector<DatabaseValue>& values,
                                         std::int64_t* changed);

    std::vector<std::pair<std::string, std::string>> options_;
    std::chrono::milliseconds connectTimeout_{5000};
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> free_;
    std::map<std::thread::id, Connection*> inTransaction_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::unique_ptr<Connection> health_;
    std::timed_mutex healthMutex_;
};

}  // namespace gw::services
