#include "services/common/PostgreSQLDatabase.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

namespace gw::services {

namespace {

// Type OIDs of the built-in integer, boolean and numeric types (pg_type.h).
constexpr Oid int8Type = 20, int2Type = 21, int4Type = 23, boolType = 16, numericType = 1700;

// Any number the migrations hold the advisory lock under; the same in every process.
constexpr const char* migrationLock = "SELECT pg_advisory_xact_lock(7157300501)";

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The failure with the server's error code, never its message: messages can quote the values
// a statement was given.
[[noreturn]] void fail(const std::string& what, const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    throw DatabaseError(what + (state ? std::string(" (SQLSTATE ") + state + ")" : std::string()));
}

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool startsWithWords(std::string_view sql, std::string_view words) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    sql.remove_prefix(i);
    if (sql.size() < words.size()) return false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(sql[k])) != words[k]) return false;
    }
    return true;
}

}  // namespace

struct PostgreSQLDatabase::Connection {
    PGconn* handle = nullptr;
    ~Connection() {
        if (handle) PQfinish(handle);
    }
};

bool PostgreSQLDatabase::acceptableConnection(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return false;
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val && *option->val) password = true;
    }
    PQconninfoFree(options);
    return !password;
}

PostgreSQLDatabase::PostgreSQLDatabase(const std::string& connection, int connections) {
    if (!acceptableConnection(connection)) {
        throw DatabaseError("the store's connection string is not usable (a password belongs in a password file)");
    }
    for (int i = 0; i < std::max(1, connections); ++i) {
        auto made = std::make_unique<Connection>();
        made->handle = PQconnectdb(connection.c_str());
        if (!made->handle || PQstatus(made->handle) != CONNECTION_OK) {
            throw DatabaseError("the store cannot be reached");
        }
        // Notices (such as "relation already exists, skipping") are not ours to print.
        PQsetNoticeProcessor(made->handle, [](void*, const char*) {}, nullptr);
        Result set(PQexec(made->handle, "SET client_min_messages = warning"));
        free_.push_back(made.get());
        connections_.push_back(std::move(made));
    }
}

PostgreSQLDatabase::~PostgreSQLDatabase() = default;

std::string PostgreSQLDatabase::translate(std::string_view sql) {
    const bool definition = startsWithWords(sql, "CREATE TABLE") || startsWithWords(sql, "ALTER TABLE");
    std::string out;
    out.reserve(sql.size() + 16);
    int placeholder = 0;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A literal or a quoted name, copied whole (a doubled quote stays inside it).
            std::size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = std::min(end + 1, sql.size());
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '?') {
            out += '$' + std::to_string(++placeholder);
            ++i;
        } else if (definition && identifierCharacter(c) && (i == 0 || !identifierCharacter(sql[i - 1]))) {
            std::size_t end = i;
            while (end < sql.size() && identifierCharacter(sql[end])) ++end;
            std::string word(sql.substr(i, end - i));
            std::string upper = word;
            for (char& u : upper) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
            if (upper == "INTEGER") {
                constexpr std::string_view key = " PRIMARY KEY";
                std::string after(sql.substr(end, key.size()));
                for (char& u : after) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
                const bool rowNumber = after == key && (end + key.size() == sql.size() ||
                                                        !identifierCharacter(sql[end + key.size()]));
                out += rowNumber ? "BIGINT GENERATED BY DEFAULT AS IDENTITY" : "BIGINT";
            } else {
                out += word;
            }
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

PostgreSQLDatabase::Connection* PostgreSQLDatabase::acquire() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !free_.empty(); });
    Connection* connection = free_.back();
    free_.pop_back();
    return connection;
}

void PostgreSQLDatabase::release(Connection* connection) {
    // A connection the server dropped is made again before anyone uses it.
    if (PQstatus(connection->handle) != CONNECTION_OK) PQreset(connection->handle);
    {
        std::lock_guard lock(mutex_);
        free_.push_back(connection);
    }
    released_.notify_one();
}

std::vector<DatabaseRow> PostgreSQLDatabase::run(Connection& connection, std::string_view sql,
                                                 const std::vector<DatabaseValue>& values, std::int64_t* changed) {
    const std::string statement = translate(sql);
    std::vector<std::string> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    std::vector<int> lengths(values.size(), 0);
    std::vector<Oid> types(values.size(), 0);  // 0: the server infers the type from the statement
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            texts[i] = std::to_string(*number);
            types[i] = int8Type;
        } else if (const auto* text = std::get_if<std::string>(&values[i])) {
            if (text->find('\0') != std::string::npos) throw DatabaseError("a text value holds a NUL byte");
            texts[i] = *text;
        } else {
            continue;  // NULL
        }
        pointers[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
    }
    Result result(PQexecParams(connection.handle, statement.c_str(), static_cast<int>(values.size()), types.data(),
                               pointers.data(), lengths.data(), nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("a statement failed", result.get());

    std::vector<DatabaseRow> rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        DatabaseRow row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(nullptr);
                continue;
            }
            const char* text = PQgetvalue(result.get(), r, c);
            const std::size_t length = static_cast<std::size_t>(PQgetlength(result.get(), r, c));
            const Oid type = PQftype(result.get(), c);
            if (type == int8Type || type == int4Type || type == int2Type) {
                std::int64_t number = 0;
                const auto [end, error] = std::from_chars(text, text + length, number);
                if (error != std::errc() || end != text + length) throw DatabaseError("the store answered a bad integer");
                row.emplace_back(number);
            } else if (type == numericType) {
                // SUM() of integers answers a numeric: an integer when it is one, as SQLite does.
                std::int64_t number = 0;
                const auto [end, error] = std::from_chars(text, text + length, number);
                if (error == std::errc() && end == text + length) row.emplace_back(number);
                else row.emplace_back(std::string(text, length));
            } else if (type == boolType) {
                row.emplace_back(std::int64_t{text[0] == 't' ? 1 : 0});
            } else {
                row.emplace_back(std::string(text, length));
            }
        }
        rows.push_back(std::move(row));
    }
    if (changed) {
        const char* tuples = PQcmdTuples(result.get());
        std::int64_t number = 0;
        std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), number);
        *changed = number;
    }
    return rows;
}

std::vector<DatabaseRow> PostgreSQLDatabase::runAnywhere(std::string_view sql, const std::vector<DatabaseValue>& values,
                                                         std::int64_t* changed) {
    Connection* held = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = inTransaction_.find(std::this_thread::get_id()); found != inTransaction_.end()) {
            held = found->second;
        }
    }
    // Only this thread uses its transaction's connection.
    if (held) return run(*held, sql, values, changed);
    Connection* connection = acquire();
    struct Release {
        PostgreSQLDatabase* self;
        Connection* connection;
        ~Release() { self->release(connection); }
    } release{this, connection};
    return run(*connection, sql, values, changed);
}

std::vector<DatabaseRow> PostgreSQLDatabase::query(std::string_view sql, const std::vector<DatabaseValue>& values) {
    return runAnywhere(sql, values, nullptr);
}

std::int64_t PostgreSQLDatabase::execute(std::string_view sql, const std::vector<DatabaseValue>& values) {
    std::int64_t changed = 0;
    runAnywhere(sql, values, &changed);
    return changed;
}

void PostgreSQLDatabase::transaction(const std::function<void()>& work) {
    const auto thread = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        if (inTransaction_.count(thread)) throw DatabaseError("transactions do not nest");
    }
    Connection* connection = acquire();
    struct Release {
        PostgreSQLDatabase* self;
        Connection* connection;
        std::thread::id thread;
        ~Release() {
            {
                std::lock_guard lock(self->mutex_);
                self->inTransaction_.erase(thread);
            }
            self->release(connection);
        }
    } release{this, connection, thread};

    Result begin(PQexec(connection->handle, "BEGIN"));
    if (!begin || PQresultStatus(begin.get()) != PGRES_COMMAND_OK) fail("a transaction could not begin", begin.get());
    {
        std::lock_guard lock(mutex_);
        inTransaction_[thread] = connection;
    }
    try {
        work();
    } catch (...) {
        Result rollback(PQexec(connection->handle, "ROLLBACK"));
        throw;
    }
    Result commit(PQexec(connection->handle, "COMMIT"));
    if (!commit || PQresultStatus(commit.get()) != PGRES_COMMAND_OK) {
        fail("a transaction could not commit", commit.get());
    }
    // A transaction in which a statement failed (and the failure was caught) ends rolled back:
    // the server answers COMMIT with "ROLLBACK", which is no success.
    if (std::string_view(PQcmdStatus(commit.get())) != "COMMIT") {
        throw DatabaseError("a transaction could not commit: a statement in it had failed");
    }
}

namespace {

// The SQLSTATE of a failed command, "" when it succeeded, "08000" when there was no answer.
std::string stateOf(const PGresult* result) {
    if (!result) return "08000";
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return "";
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state ? state : "08000";
}

// Another's lock held past the wait, or the time limit: neither failed nor done.
bool waited(const std::string& state) { return state == "55P03" || state == "57014" || state == "40P01" || state == "40001"; }

std::string writeProblem(const std::string& state) {
    if (state == "53100") return "disk_full";
    if (state == "25006") return "read_only";
    if (state.starts_with("58")) return "io_error";
    return "failed";
}

}  // namespace

StoreCondition PostgreSQLDatabase::probe(const std::string& writer, const std::vector<std::string>& tables) {
    StoreCondition condition;
    Connection* connection = acquire();
    struct Release {
        PostgreSQLDatabase* self;
        Connection* connection;
        ~Release() { self->release(connection); }
    } release{this, connection};
    PGconn* handle = connection->handle;
    const auto command = [handle](const char* sql) { return stateOf(Result(PQexec(handle, sql)).get()); };
    if (PQstatus(handle) != CONNECTION_OK || command("BEGIN") != "") {
        condition.reachable = false;
        return condition;
    }
    std::string state = command("SET LOCAL lock_timeout = '500ms'");
    if (state.empty()) state = command("SET LOCAL statement_timeout = '2s'");
    if (state.empty()) {
        const std::string now = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        const char* values[] = {writer.c_str(), now.c_str()};
        const Oid types[] = {0, int8Type};
        state = stateOf(Result(PQexecParams(handle,
                                            "INSERT INTO store_health (service, checked_at) VALUES ($1, $2) "
                                            "ON CONFLICT (service) DO UPDATE SET checked_at = excluded.checked_at",
                                            2, types, values, nullptr, nullptr, 0))
                            .get());
    }
    if (state.empty()) {
        Result commit(PQexec(handle, "COMMIT"));
        state = stateOf(commit.get());
        if (state.empty() && std::string_view(PQcmdStatus(commit.get())) != "COMMIT") state = "XX000";
    } else {
        command("ROLLBACK");
    }
    if (state.starts_with("08") || PQstatus(handle) != CONNECTION_OK) {
        condition.reachable = false;
        return condition;
    }
    if (!state.empty() && !waited(state)) {
        condition.writable = false;
        condition.writeProblem = writeProblem(state);
    }

    if (command("BEGIN READ ONLY") != "" || command("SET LOCAL lock_timeout = '500ms'") != "" ||
        command("SET LOCAL statement_timeout = '2s'") != "") {
        command("ROLLBACK");
        condition.reachable = PQstatus(handle) == CONNECTION_OK;
        return condition;
    }
    for (const std::string& table : tables) {
        command("SAVEPOINT health");
        const std::string read = command(("SELECT * FROM \"" + table + "\" LIMIT 1").c_str());
        if (read.empty()) {
            command("RELEASE SAVEPOINT health");
        } else {
            command("ROLLBACK TO SAVEPOINT health");
            if (!waited(read)) condition.unreadableTables.push_back(table);
        }
    }
    command("ROLLBACK");
    if (PQstatus(handle) != CONNECTION_OK) {
        condition.reachable = false;
        condition.unreadableTables.clear();
    }
    return condition;
}

void PostgreSQLDatabase::serializeSchemaChanges() { query(migrationLock); }

}  // namespace gw::services
