/*
 * Runs the services' SQL on PostgreSQL through libpq's asynchronous calls, so that each wait for
 * the server ends at a deadline. A statement goes through runAnywhere, which takes the connection
 * of the calling thread's transaction or borrows one from the pool; run then translates the SQL,
 * binds the values, exchanges them with the server and converts the rows. mutex_ guards the free
 * list and the map from threads to transaction connections, and is not held while the server is
 * spoken to. The health probe has a connection of its own under healthMutex_. Schema changes are
 * serialized from inside a transaction's work.
 */
#include "services/common/PostgreSQLDatabase.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>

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
    // Without a result, or with one that carries no code, the text of `what` stands alone.
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    throw DatabaseError(what + (state ? std::string(" (SQLSTATE ") + state + ")" : std::string()));
}

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `words` must be in capitals, as only the statement's letters are raised: "  create table t"
// matches "CREATE TABLE". Leading white space is skipped.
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

// One place in the pool, which outlives the libpq connection in it: drop() leaves the handle null,
// and the next user connects it again in place. It owns the handle.
struct PostgreSQLDatabase::Connection {
    PGconn* handle = nullptr;
    // How long the client waits for an answer: the session's statement_timeout and a margin.
    std::chrono::milliseconds answerLimit = defaultStatementTimeout + answerMargin;
    // For the length of a migration's transaction.
    bool migrating = false;

    ~Connection() { drop(); }
    void drop() {
        if (handle) PQfinish(handle);
        handle = nullptr;
    }
    // The state libpq last noticed: a connection the server has closed meanwhile still counts as
    // usable until a command on it fails.
    bool usable() const { return handle && PQstatus(handle) == CONNECTION_OK; }
};

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connection's socket is ready for `events`; false once the deadline has passed.
bool ready(PGconn* handle, short events, Clock::time_point deadline) {
    // True means that libpq should be called again, not that the socket is surely ready: a poll
    // error or a missing socket also ends the wait, and libpq then reports the failure. An
    // interrupted poll, or one that reached its 60 s cap, goes round again with the time that is
    // left.
    for (;;) {
        // Rounded up, so that the last 0.4 ms count as 1 ms and not as a deadline already passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched{PQsocket(handle), events, 0};
        if (watched.fd < 0) return true;  // libpq says what became of it
        const int count = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (count > 0 || (count < 0 && errno != EINTR)) return true;
    }
}

// Sends one command and waits for its answer until `deadline`. A connection that does not answer
// in time, or that broke, is closed (the server rolls back what it held) and the command fails.
Result exchange(PGconn*& handle, const char* sql, Clock::time_point deadline, int count = 0, const Oid* types = nullptr,
                const char* const* values = nullptr, const int* lengths = nullptr) {
    // `handle` is a reference to the caller's own pointer, so once it is null here the Connection
    // that holds it is no longer usable() and gets connected again before its next use.
    const auto lost = [&handle](const char* what) {
        PQfinish(handle);
        handle = nullptr;
        throw DatabaseError(what);
    };
    constexpr const char* gone = "the store's connection was lost";
    constexpr const char* late = "the store did not answer in time";
    if (!handle) throw DatabaseError(gone);
    // The last 0 asks for results as text, which run() relies on when it parses numbers. A command
    // sent this way holds a single statement.
    if (!PQsendQueryParams(handle, sql, count, types, values, lengths, nullptr, 0)) lost(gone);
    // PQflush answers 1 while part of the command is still unsent. The wait is for reading too: a
    // server that is itself blocked on sending to us would not take the rest until its data is
    // consumed.
    for (int flushed; (flushed = PQflush(handle)) != 0;) {
        if (flushed < 0) lost(gone);
        if (!ready(handle, POLLIN | POLLOUT, deadline)) lost(late);
        if (!PQconsumeInput(handle)) lost(gone);
    }
    // The first failure, or else the last result.
    Result answer;
    // Results are fetched until libpq answers null; before that the connection would not accept
    // the next command.
    for (;;) {
        // PQgetResult blocks without a time limit while libpq is busy, so the input is awaited
        // here, under the deadline.
        while (PQisBusy(handle)) {
            if (!ready(handle, POLLIN, deadline)) lost(late);
            if (!PQconsumeInput(handle)) lost(gone);
        }
        Result next(PQgetResult(handle));
        if (!next) break;
        if (!answer || PQresultStatus(answer.get()) != PGRES_FATAL_ERROR) answer = std::move(next);
    }
    return answer;
}

// A whole number of milliseconds, or nothing.
std::optional<long long> integerText(const char* text) {
    // Null, an empty text and one with anything after the digits ("5s") all give nothing. The
    // constructor reads seconds with it, connect() milliseconds.
    if (!text) return std::nullopt;
    long long number = 0;
    const auto end = text + std::char_traits<char>::length(text);
    const auto [stop, error] = std::from_chars(text, end, number);
    if (error != std::errc() || stop != end) return std::nullopt;
    return number;
}

}  // namespace

bool PostgreSQLDatabase::acceptableConnection(const std::string& connection) {
    // The parser fills in only what the string itself gives, so a password from the environment or
    // a password file does not count here. An empty password is let through. Both the error text
    // and the option list are libpq's memory and go back to it.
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

std::vector<std::pair<std::string, std::string>> PostgreSQLDatabase::connectionOptions(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), &error);
    if (error) PQfreemem(error);
    if (!parsed) throw DatabaseError("the store's connection string cannot be read");
    std::vector<std::pair<std::string, std::string>> options;
    // Keywords set by the string or by their environment variable. The latter are not copied into
    // `options`, but they still keep the default below from being added, which would override the
    // environment.
    std::vector<std::string> given;
    for (const PQconninfoOption* option = parsed; option->keyword; ++option) {
        if (option->val && *option->val) {
            options.emplace_back(option->keyword, option->val);
            given.emplace_back(option->keyword);
        } else if (const char* environment = option->envvar ? std::getenv(option->envvar) : nullptr;
                   environment && *environment) {
            given.emplace_back(option->keyword);  // libpq takes it from there
        }
    }
    PQconninfoFree(parsed);
    // For "host=db connect_timeout=3" the 3 stays and the other five are added. With these
    // keepalives a silent peer is given up after about 10 + 3 * 5 = 25 s; tcp_user_timeout is in
    // milliseconds.
    static const std::pair<const char*, const char*> deadlines[] = {
        {"connect_timeout", "5"},   {"keepalives", "1"},       {"keepalives_idle", "10"},
        {"keepalives_interval", "5"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "15000"},
    };
    for (const auto& [keyword, value] : deadlines) {
        if (std::find(given.begin(), given.end(), keyword) == given.end()) options.emplace_back(keyword, value);
    }
    return options;
}

PostgreSQLDatabase::PostgreSQLDatabase(const std::string& connection, int connections) {
    if (!acceptableConnection(connection)) {
        throw DatabaseError("the store's connection string is not usable (a password belongs in a password file)");
    }
    options_ = connectionOptions(connection);
    // libpq waits at least 2 s; no limit (0) is not one this store keeps.
    std::optional<long long> seconds;
    for (const auto& [keyword, value] : options_) {
        if (keyword == "connect_timeout") seconds = integerText(value.c_str());
    }
    // connect_timeout is missing from options_ when the environment sets it, since
    // connectionOptions leaves such values to libpq; the limit kept here has to follow the same
    // value.
    if (!seconds) seconds = integerText(std::getenv("PGCONNECT_TIMEOUT"));
    // A setting of 1 becomes 2 s. Zero, a negative number or an unreadable text leaves
    // connectTimeout_ at its initial value.
    if (seconds && *seconds > 0) connectTimeout_ = std::chrono::seconds(std::max(*seconds, 2LL));
    // At least one connection is made, even for 0 or a negative count. All are opened now, so a
    // store that cannot be reached makes the construction throw rather than the first statement.
    for (int i = 0; i < std::max(1, connections); ++i) {
        auto made = std::make_unique<Connection>();
        connect(*made, Clock::now() + connectTimeout_);
        free_.push_back(made.get());
        connections_.push_back(std::move(made));
    }
    // Kept out of free_, so that a pool whose connections are all in use does not hold up the
    // health check.
    health_ = std::make_unique<Connection>();
    connect(*health_, Clock::now() + connectTimeout_);
}

void PostgreSQLDatabase::connect(Connection& connection, Clock::time_point deadline) const {
    connection.drop();
    // Whichever ends first: the caller's deadline or this connection's own time to connect. It
    // covers the session's set-up below as well as the handshake.
    deadline = std::min(deadline, Clock::now() + connectTimeout_);
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : options_) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    // libpq finds the end of both arrays by a null entry.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    connection.handle = PQconnectStartParams(keywords.data(), values.data(), 0);
    // Every failure drops the handle, so that a connection whose session is only half set up is
    // not taken for a usable one.
    const auto failed = [&connection](const char* what) {
        connection.drop();
        throw DatabaseError(what);
    };
    if (!connection.handle || PQstatus(connection.handle) == CONNECTION_BAD) failed("the store cannot be reached");
    // libpq's protocol for an asynchronous connect: begin as if it had asked to write, wait for
    // the socket as the last status asks, then poll again. Polling before the socket is ready
    // could block.
    for (PostgresPollingStatusType status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;) {
        if (status == PGRES_POLLING_FAILED) failed("the store cannot be reached");
        if (!ready(connection.handle, status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
            failed("the store did not answer in time");
        }
        status = PQconnectPoll(connection.handle);
    }
    // From here PQflush may leave data unsent instead of blocking, which is what the loop in
    // exchange() is made for.
    if (PQsetnonblocking(connection.handle, 1) != 0) failed("the store cannot be reached");
    // Notices (such as "relation already exists, skipping") are not ours to print.
    PQsetNoticeProcessor(connection.handle, [](void*, const char*) {}, nullptr);
    const auto succeeded = [](const Result& result) {
        return result && (PQresultStatus(result.get()) == PGRES_COMMAND_OK || PQresultStatus(result.get()) == PGRES_TUPLES_OK);
    };
    if (!succeeded(exchange(connection.handle, "SET client_min_messages = warning", deadline))) {
        failed("the store's session could not be set up");
    }
    // The operator's statement_timeout, wherever it was set, is kept; a session without one gets ours.
    const Result limit = exchange(connection.handle,
                                  "SELECT setting FROM pg_settings WHERE name = 'statement_timeout'", deadline);
    // The server gives this setting in milliseconds, whatever unit it was set in; 0 means no
    // limit.
    const auto milliseconds = succeeded(limit) && PQntuples(limit.get()) == 1 ? integerText(PQgetvalue(limit.get(), 0, 0))
                                                                               : std::nullopt;
    if (!milliseconds) failed("the store's session could not be set up");
    if (*milliseconds > 0) {
        // The margin lets the server's own cancellation reach the client first. The statement then
        // fails with a SQLSTATE and the connection survives, where a client that gives up has to
        // close it.
        connection.answerLimit = std::chrono::milliseconds(*milliseconds) + answerMargin;
        return;
    }
    const std::string set = "SET statement_timeout = " + std::to_string(defaultStatementTimeout.count());
    if (!succeeded(exchange(connection.handle, set.c_str(), deadline))) failed("the store's session could not be set up");
    connection.answerLimit = defaultStatementTimeout + answerMargin;
}

PostgreSQLDatabase::~PostgreSQLDatabase() = default;

std::string PostgreSQLDatabase::translate(std::string_view sql) {
    // Only definitions have their column types rewritten; in other statements the word INTEGER is
    // copied as it stands, and only the placeholders change.
    const bool definition = startsWithWords(sql, "CREATE TABLE") || startsWithWords(sql, "ALTER TABLE");
    std::string out;
    out.reserve(sql.size() + 16);
    // Placeholders are numbered in the order they appear, which is the order of the values given
    // to run(): "VALUES (?, '?', ?)" becomes "VALUES ($1, '?', $2)".
    int placeholder = 0;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A literal or a quoted name, copied whole (a doubled quote stays inside it).
            std::size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    // In 'it''s' the quote after "it" is followed by another, so both are skipped
                    // and the literal ends at the last one.
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // Takes the closing quote along. For a literal that is never closed, `end` is already
            // the size, and the rest is copied as it is.
            end = std::min(end + 1, sql.size());
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '?') {
            out += '$' + std::to_string(++placeholder);
            ++i;
        } else if (definition && identifierCharacter(c) && (i == 0 || !identifierCharacter(sql[i - 1]))) {
            // The whole word is taken, so that a name such as INTEGER_COUNT is not changed in
            // part.
            std::size_t end = i;
            while (end < sql.size() && identifierCharacter(sql[end])) ++end;
            std::string word(sql.substr(i, end - i));
            std::string upper = word;
            for (char& u : upper) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
            if (upper == "INTEGER") {
                constexpr std::string_view key = " PRIMARY KEY";
                std::string after(sql.substr(end, key.size()));
                for (char& u : after) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
                // "id INTEGER PRIMARY KEY" becomes "id BIGINT GENERATED BY DEFAULT AS IDENTITY
                // PRIMARY KEY": the server numbers the rows, yet an insert may still give its own
                // number. The words PRIMARY KEY are only looked at here; the next rounds copy
                // them. The character after KEY is checked so that a longer word does not match.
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

PostgreSQLDatabase::Connection* PostgreSQLDatabase::acquire(Clock::time_point deadline) {
    Connection* connection = nullptr;
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested under the lock, so a connection released before the wait began
        // is seen, and a wake-up that finds the list empty waits on.
        if (!released_.wait_until(lock, deadline, [&] { return !free_.empty(); })) {
            throw DatabaseError("the store did not answer in time: no connection of the pool came free");
        }
        connection = free_.back();
        free_.pop_back();
    }
    // A connection that broke, or was given up on, is made again before anyone uses it.
    if (!connection->usable()) {
        try {
            // Done without mutex_, so that other threads can take and return connections during a
            // slow connect. It has a time limit of its own, on top of the wait for a free
            // connection.
            connect(*connection, Clock::now() + connectTimeout_);
        } catch (...) {
            // The place goes back even though it is not connected; otherwise each failed connect
            // would shrink the pool for good. Its next user tries again.
            release(connection);
            throw;
        }
    }
    return connection;
}

void PostgreSQLDatabase::release(Connection* connection) {
    if (!connection->usable()) connection->drop();
    // Cleared here, or the next user of this connection would wait for its answers as long as a
    // migration may.
    connection->migrating = false;
    {
        std::lock_guard lock(mutex_);
        free_.push_back(connection);
    }
    // One place came free, so one waiter is woken.
    released_.notify_one();
}

std::vector<DatabaseRow> PostgreSQLDatabase::run(Connection& connection, std::string_view sql,
                                                 const std::vector<DatabaseValue>& values, std::int64_t* changed) {
    const std::string statement = translate(sql);
    // Sized once and never grown, as `pointers` refers to the characters inside these strings
    // until the exchange is over.
    std::vector<std::string> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    std::vector<int> lengths(values.size(), 0);
    std::vector<Oid> types(values.size(), 0);  // 0: the server infers the type from the statement
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            texts[i] = std::to_string(*number);
            types[i] = int8Type;
        } else if (const auto* text = std::get_if<std::string>(&values[i])) {
            // libpq reads a text parameter up to its first NUL and ignores the length given, so
            // the value would be cut short without an error.
            if (text->find('\0') != std::string::npos) throw DatabaseError("a text value holds a NUL byte");
            texts[i] = *text;
        } else {
            continue;  // NULL
        }
        pointers[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
    }
    // The answer's deadline starts after the connection was acquired, so time spent waiting for
    // the pool does not shorten it.
    const Clock::time_point deadline =
        Clock::now() + (connection.migrating ? std::chrono::milliseconds(migrationLimit) : connection.answerLimit);
    Result result = exchange(connection.handle, statement.c_str(), deadline, static_cast<int>(values.size()), types.data(),
                             pointers.data(), lengths.data());
    // No result at all counts as a failure; fail() accepts the null.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("a statement failed", result.get());

    std::vector<DatabaseRow> rows;
    // A command that returns no rows has a count of 0 and gives an empty vector.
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
                // "42" becomes the integer 42. For "42.5" the parse stops at the point, so the
                // value stays text, as does a number too large for 64 bits.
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
        // An empty text for statements that have no row count; the parse then fails and leaves 0.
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
        // The lock covers only the lookup. The entry found can be removed by no other thread,
        // since transaction() adds and erases it on the thread that runs the work.
        if (const auto found = inTransaction_.find(std::this_thread::get_id()); found != inTransaction_.end()) {
            held = found->second;
        }
    }
    // Only this thread uses its transaction's connection.
    if (held) return run(*held, sql, values, changed);
    Connection* connection = acquire(Clock::now() + poolWait);
    // Returns the connection when run() throws as well. The rows hold copies of the server's data,
    // so they outlive the release.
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
        // A nested call would take a second connection from the pool, outside the first
        // transaction and blind to its uncommitted writes, and with a pool of one it would wait
        // for itself.
        if (inTransaction_.count(thread)) throw DatabaseError("transactions do not nest");
    }
    Connection* connection = acquire(Clock::now() + poolWait);
    struct Release {
        PostgreSQLDatabase* self;
        Connection* connection;
        std::thread::id thread;
        ~Release() {
            {
                std::lock_guard lock(self->mutex_);
                // Erased before the release: once the connection is free another thread may take
                // it, and this thread must not find it any more. Erasing does nothing if BEGIN
                // failed and no entry was made.
                self->inTransaction_.erase(thread);
            }
            self->release(connection);
        }
    } release{this, connection, thread};
    const auto command = [connection](const char* sql) {
        // The limit is chosen anew for each command, because the work may have turned `migrating`
        // on: COMMIT then gets the long limit that BEGIN did not have.
        return exchange(connection->handle, sql,
                        Clock::now() + (connection->migrating ? std::chrono::milliseconds(migrationLimit)
                                                              : connection->answerLimit));
    };

    Result begin = command("BEGIN");
    if (!begin || PQresultStatus(begin.get()) != PGRES_COMMAND_OK) fail("a transaction could not begin", begin.get());
    {
        std::lock_guard lock(mutex_);
        // From here until the guard erases it, query() and execute() on this thread use this
        // connection. Statements that the work starts on other threads are not part of the
        // transaction.
        inTransaction_[thread] = connection;
    }
    try {
        work();
    } catch (...) {
        // A connection given up on is closed already: the server rolls back by itself.
        if (connection->usable()) {
            // A failed ROLLBACK is swallowed so that the caller gets the work's own exception. If
            // it went unanswered, exchange() has closed the connection, which ends the transaction
            // too.
            try {
                command("ROLLBACK");
            } catch (const DatabaseError&) {
            }
        }
        throw;
    }
    // A commit without an answer may or may not have happened: the caller hears a failure, and
    // our writes are ones that may be tried again.
    Result commit = command("COMMIT");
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
    // Class 08 is SQL's connection exception, and probe() takes any state that starts with it as a
    // store out of reach.
    if (!result) return "08000";
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return "";
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state ? state : "08000";
}

// Another's lock held past the wait, or the time limit.
bool waited(const std::string& state) { return state == "55P03" || state == "57014" || state == "40P01" || state == "40001"; }

std::string writeProblem(const std::string& state) {
    // Tested first, as these states say that someone else was in the way or time ran out, not that
    // the store refuses writes for good.
    if (waited(state)) return "locked";
    if (state == "53100") return "disk_full";
    // The server's answer to a write where only reading is allowed, as on a standby.
    if (state == "25006") return "read_only";
    if (state.starts_with("58")) return "io_error";
    return "failed";
}

}  // namespace

StoreCondition PostgreSQLDatabase::probe(const std::string& writer, const std::vector<std::string>& tables,
                                         Clock::time_point deadline) {
    StoreCondition condition;
    // The wait for an earlier check counts against this one's deadline.
    std::unique_lock lock(healthMutex_, deadline);
    if (!lock.owns_lock()) {
        condition.reachable = false;  // the check before this one has not ended either
        return condition;
    }
    Connection& connection = *health_;
    try {
        if (!connection.usable()) connect(connection, deadline);
        const auto command = [&](const std::string& sql) {
            return stateOf(exchange(connection.handle, sql.c_str(), deadline).get());
        };
        // The server's own limit ends a statement before the client gives up on it.
        const auto limits = [&](std::chrono::milliseconds lockWait) {
            // Three quarters of what is left: with 2000 ms to go the server stops a statement at
            // 1500, and 500 remain for its error to arrive. The lock wait is never longer than
            // that. SET LOCAL ends with the transaction, so each one calls this again.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) * 3 / 4;
            if (left.count() <= 0) throw DatabaseError("the store did not answer in time");
            std::string state = command("SET LOCAL lock_timeout = " + std::to_string(std::min(lockWait, left).count()));
            if (state.empty()) state = command("SET LOCAL statement_timeout = " + std::to_string(left.count()));
            return state;
        };
        std::string state = command("BEGIN");
        if (state.empty()) state = limits(checkLimit * 2 / 5);
        if (state.empty()) {
            const std::string now = std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
            const char* values[] = {writer.c_str(), now.c_str()};
            // 0 leaves the writer's type to the server; the time is declared as a 64-bit integer.
            const Oid types[] = {0, int8Type};
            state = stateOf(exchange(connection.handle,
                                     "INSERT INTO store_health (service, checked_at) VALUES ($1, $2) "
                                     "ON CONFLICT (service) DO UPDATE SET checked_at = excluded.checked_at",
                                     deadline, 2, types, values, nullptr)
                                .get());
        }
        if (state.empty()) {
            Result commit = exchange(connection.handle, "COMMIT", deadline);
            state = stateOf(commit.get());
            // COMMIT was answered with "ROLLBACK", so the row was not kept. No SQLSTATE comes with
            // that; this one makes writeProblem() answer "failed".
            if (state.empty() && std::string_view(PQcmdStatus(commit.get())) != "COMMIT") state = "XX000";
        } else if (connection.usable()) {
            command("ROLLBACK");
        }
        if (state.starts_with("08") || !connection.usable()) {
            condition.reachable = false;
            return condition;
        }
        // A store that cannot be written is still checked for reading below.
        if (!state.empty()) {
            condition.writable = false;
            condition.writeProblem = writeProblem(state);
        }

        // A second transaction, so that a failed write does not spoil the reads. The lock wait is
        // at most 50 ms per statement, so that a table someone holds locked uses up little of the
        // deadline.
        if (command("BEGIN READ ONLY") != "" || limits(std::chrono::milliseconds(50)) != "") {
            if (connection.usable()) command("ROLLBACK");
            condition.reachable = connection.usable();
            return condition;
        }
        for (const std::string& table : tables) {
            // After an error the server refuses everything else in a transaction until it is
            // rolled back. The savepoint confines that to one table; without it, every table after
            // the first bad one would be reported unreadable.
            command("SAVEPOINT health");
            const std::string read = command("SELECT * FROM \"" + table + "\" LIMIT 1");
            if (read.empty()) {
                command("RELEASE SAVEPOINT health");
            } else {
                command("ROLLBACK TO SAVEPOINT health");
                // A table that was only locked, or not read in time, is not listed. An empty table
                // reads without error and is not listed either.
                if (!waited(read)) condition.unreadableTables.push_back(table);
            }
        }
        command("ROLLBACK");
    } catch (const DatabaseError&) {
        // Also drops a connection that still works, for instance when limits() found no time left:
        // its transaction may be open, and the next check must not begin inside it.
        connection.drop();
    }
    // Without a connection nothing is known of writes or tables, so what was found before it went
    // is cleared and only `reachable` is reported.
    if (!connection.usable()) {
        condition.reachable = false;
        condition.writable = true;
        condition.writeProblem.clear();
        condition.unreadableTables.clear();
    }
    return condition;
}

// To be called from the work of transaction(), on the same thread: the limit and the lock last
// only as long as that transaction.
void PostgreSQLDatabase::serializeSchemaChanges() {
    // A step may take long (an index on a large table), and may wait for another process's step.
    const std::string limit = "SET LOCAL statement_timeout = " +
                              std::to_string(std::chrono::milliseconds(migrationLimit).count());
    // Comes before the lock, since the wait for it is itself a statement that the ordinary limit
    // would cut off.
    query(limit);
    {
        std::lock_guard lock(mutex_);
        // Lengthens the client's own wait to match, also before the lock is asked for. Outside a
        // transaction the thread has no entry, and at() throws.
        inTransaction_.at(std::this_thread::get_id())->migrating = true;
    }
    // Waits here while another process holds the lock. The server frees it at COMMIT or ROLLBACK,
    // or when the connection breaks, so nothing unlocks it.
    query(migrationLock);
}

}  // namespace gw::services
