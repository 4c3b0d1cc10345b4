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
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

protected:
    void serializeSchemaChanges() override;
    // On a connection of the pool: the write commits under a short lock wait and statement time
    // limit; the reads run in one read-only transaction, each table behind a savepoint.
    StoreCondition probe(const std::string& writer, const std::vector<std::string>& tables) override;

private:
    struct Connection;
    Connection* acquire();
    void release(Connection* connection);
    std::vector<DatabaseRow> run(Connection& connection, std::string_view sql, const std::vector<DatabaseValue>& values,
                                 std::int64_t* changed);
    std::vector<DatabaseRow> runAnywhere(std::string_view sql, const std::vector<DatabaseValue>& values,
                                         std::int64_t* changed);

    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> free_;
    std::map<std::thread::id, Connection*> inTransaction_;
    std::mutex mutex_;
    std::condition_variable released_;
};

}  // namespace gw::services
