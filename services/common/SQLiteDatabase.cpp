/*
 * Runs SQL against one SQLite file over a single connection that threads share in turns, and
 * checks the store's health over a second one. Both query and execute go through run, which
 * prepares a statement once per SQL text, binds the values, steps it and copies the rows out. A
 * Turn holds the mutex for each operation and sets the deadline that the busy handler reads
 * through a pointer, so a statement inside a transaction waits within the transaction's time. The
 * probe takes no Turn, so it does not queue behind the service's own operations except through the
 * file's locks.
 */
#include "services/common/SQLiteDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace gw::services {

// Prepared statements by their SQL text, kept until the store closes. None is dropped earlier, so
// callers should pass fixed texts and bind what varies; a text with values written into it would
// add an entry each time. The transparent comparison lets a string_view be looked up without
// building a string.
struct SQLiteDatabase::Statements {
    std::map<std::string, sqlite3_stmt*, std::less<>> byText;
    ~Statements() {
        for (auto& [text, statement] : byText) sqlite3_finalize(statement);
    }
};

namespace {

// The message is read from the connection, so this must be called before another call on it
// replaces the failed one's error.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw DatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

}  // namespace

// One operation's turn at the connection: the mutex, taken by the operation's deadline, which the
// outermost operation of the holding thread sets (a statement inside a transaction has the
// transaction's).
class SQLiteDatabase::Turn {
public:
    explicit Turn(SQLiteDatabase& store) : store_(store) {
        const auto deadline = StoreWaitBound::within(std::chrono::steady_clock::now() + waitLimit);
        if (!store_.mutex_.try_lock_until(deadline)) {
            throw DatabaseError("the store is busy: its other operations did not end within the wait");
        }
        // The depth and the deadline are guarded by the mutex just taken. A statement inside a
        // transaction finds the depth at 1 and leaves the deadline alone, so many statements
        // cannot stretch the transaction's wait for locks.
        if (store_.depth_++ == 0) store_.deadline_ = deadline;
    }
    ~Turn() {
        --store_.depth_;
        store_.mutex_.unlock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SQLiteDatabase& store_;
};

// SQLite's busy handler: waits for another's lock until the deadline `context` points to.
int SQLiteDatabase::waitForLock(void* context, int attempts) {
    // The pointer is read anew at each call, so a deadline changed after the handler was installed
    // takes effect without installing it again.
    const auto deadline = *static_cast<const std::chrono::steady_clock::time_point*>(context);
    const auto now = std::chrono::steady_clock::now();
    // Returning 0 makes SQLite give up, and the waiting call then fails with SQLITE_BUSY.
    if (now >= deadline) return 0;
    // SQLite counts attempts from 0, so the sleeps are 1 ms, 2 ms and so on up to 20 ms. With 5 ms
    // left, a 20 ms step is cut to 5.
    const std::chrono::milliseconds step{std::min(attempts + 1, 20)};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    return 1;
}

SQLiteDatabase::SQLiteDatabase(const std::filesystem::path& file)
    : file_(file), statements_(std::make_unique<Statements>()) {
    // The file is made 0600 before SQLite opens it, so no moment exists in which it is readable
    // by others; the -wal and -shm files SQLite makes take the same mode from it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A symbolic link as the file's last path part ends here too, because of O_NOFOLLOW.
    if (fd < 0) throw DatabaseError("the store file cannot be opened");
    struct stat info {};
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!plain) throw DatabaseError("the store is not a regular file");
    // NOMUTEX turns off SQLite's own locking of the connection, so once the store is shared every
    // use of db_ must hold a Turn.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and has to be
        // closed. The message is copied first, since closing frees it.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("the store cannot be opened: " + message);
    }
    deadline_ = std::chrono::steady_clock::now() + waitLimit;
    sqlite3_busy_handler(db_, waitForLock, &deadline_);
    sqlite3_extended_result_codes(db_, 1);
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                               "PRAGMA trusted_schema=OFF"}) {
        if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(db_);
            // The destructor does not run when a constructor throws, so the connection is closed
            // by hand.
            statements_.reset();
            sqlite3_close(db_);
            db_ = nullptr;
            throw DatabaseError("the store cannot be set up: " + message);
        }
    }
}

SQLiteDatabase::~SQLiteDatabase() {
    // Statements go first: sqlite3_close refuses to close a connection that still has prepared
    // ones.
    statements_.reset();
    if (db_) sqlite3_close(db_);
}

std::vector<DatabaseRow> SQLiteDatabase::run(std::string_view sql, const std::vector<DatabaseValue>& values,
                                             std::int64_t* changed) {
    Turn turn(*this);
    auto found = statements_->byText.find(sql);
    if (found == statements_->byText.end()) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                               nullptr) != SQLITE_OK) {
            fail(db_, "a statement could not be prepared");
        }
        found = statements_->byText.emplace(std::string(sql), statement).first;
    }
    sqlite3_stmt* statement = found->second;
    // Declared after the Turn, so it is destroyed before it: the cached statement is reset while
    // the mutex is still held, on an exception too, and the next user finds it without old values
    // or an open read.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    } reset{statement};
    // SQLite reads an unbound parameter as NULL, so two values for three placeholders would
    // otherwise run and quietly store a NULL.
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(statement)) {
        throw DatabaseError("a statement was given the wrong number of values");
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Parameters are numbered from 1, while the columns read below are numbered from 0.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            rc = sqlite3_bind_int64(statement, index, *number);
        } else if (const auto* text = std::get_if<std::string>(&values[i])) {
            rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(statement, index);
        }
        if (rc != SQLITE_OK) fail(db_, "a value could not be bound");
    }
    std::vector<DatabaseRow> rows;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, "a statement failed");
        DatabaseRow row;
        const int columns = sqlite3_column_count(statement);
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_NULL:
                row.emplace_back(nullptr);
                break;
            case SQLITE_INTEGER:
                row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c)));
                break;
            default: {
                // Reals and blobs come out as text too. The text is fetched before its size,
                // because the fetch may convert the value and change its length; the explicit size
                // keeps zero bytes inside it.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    // Read while the Turn is held, so another thread's statement cannot replace the count.
    if (changed) *changed = sqlite3_changes64(db_);
    return rows;
}

std::vector<DatabaseRow> SQLiteDatabase::query(std::string_view sql, const std::vector<DatabaseValue>& values) {
    return run(sql, values, nullptr);
}

// The count fits INSERT, UPDATE and DELETE. SQLite leaves it untouched for other statements, so
// after a CREATE TABLE it is still the previous write's.
std::int64_t SQLiteDatabase::execute(std::string_view sql, const std::vector<DatabaseValue>& values) {
    std::int64_t changed = 0;
    run(sql, values, &changed);
    return changed;
}

// Holds the connection until the work ends, so other threads' operations wait meanwhile. The work
// must run its statements on this same thread. Transactions do not nest: an inner BEGIN fails and
// throws.
void SQLiteDatabase::transaction(const std::function<void()>& work) {
    Turn turn(*this);
    // IMMEDIATE takes the write lock now, so waiting for another writer happens before any work is
    // done, not at its first write.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db_, "a transaction could not begin");
    }
    try {
        work();
    } catch (...) {
        // The result is ignored: SQLite may have rolled back by itself already, and the work's own
        // exception is the one to pass on.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Copied before the ROLLBACK overwrites it. A failed commit can leave the transaction
        // open, which would make the next BEGIN fail.
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw DatabaseError("a transaction could not commit: " + message);
    }
}

namespace {

// Extended codes carry the primary one in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY.
bool busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

std::string writeProblem(int rc) {
    switch (rc & 0xff) {
    case SQLITE_FULL: return "disk_full";
    case SQLITE_READONLY: return "read_only";
    case SQLITE_IOERR: return "io_error";
    default: return "failed";
    }
}

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

// Steps a statement to its end (or its first row, enough to have read the page it sits on).
int stepOnce(sqlite3* db, const std::string& sql, const std::vector<DatabaseValue>& values = {}) {
    Statement statement;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement.s, nullptr);
    if (rc != SQLITE_OK) return rc;
    // A null value is left unbound, which SQLite reads as NULL.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            sqlite3_bind_int64(statement.s, index, *number);
        } else if (const auto* text = std::get_if<std::string>(&values[i])) {
            sqlite3_bind_text64(statement.s, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    rc = sqlite3_step(statement.s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

// Checks free space, then a real write, then a read of each table. The first write problem found
// is kept, so a disk short of room stays "disk_full" even if the write then succeeds.
StoreCondition SQLiteDatabase::probe(const std::string& writer, const std::vector<std::string>& tables,
                                     std::chrono::steady_clock::time_point deadline) {
    StoreCondition condition;
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) == 0 &&
        static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < minimumFreeBytes) {
        condition.writable = false;
        condition.writeProblem = "disk_full";
    }

    Connection connection;
    if (sqlite3_open_v2(file_.c_str(), &connection.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        // The file is opened without CREATE, so a missing one is reported as unreachable instead
        // of being made anew.
        condition.reachable = false;
        return condition;
    }
    sqlite3* db = connection.db;
    // The write lock is waited for half the time left; a store whose lock another holds longer
    // keeps the service's writes waiting too. The reads may wait until the deadline.
    auto waitUntil = std::min(deadline, std::chrono::steady_clock::now() + (deadline - std::chrono::steady_clock::now()) / 2);
    // The handler keeps the address of waitUntil, which is moved on before the reads. With 2 s
    // left, the write may wait about 1 s and the reads use what remains.
    sqlite3_busy_handler(db, waitForLock, &waitUntil);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Folding the log into the file is the service's connection's work, never the check's.
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);

    const int begin = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begin != SQLITE_OK) {
        condition.writable = false;
        if (condition.writeProblem.empty()) condition.writeProblem = busy(begin) ? "locked" : writeProblem(begin);
    } else {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        // One row per service is rewritten at each check, so the table does not grow. The service
        // column needs a unique key for the conflict clause; a missing table shows as "failed".
        int rc = stepOnce(db,
                          "INSERT INTO store_health (service, checked_at) VALUES (?, ?) "
                          "ON CONFLICT (service) DO UPDATE SET checked_at = excluded.checked_at",
                          {writer, now});
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            condition.writable = false;
            if (condition.writeProblem.empty()) condition.writeProblem = busy(rc) ? "locked" : writeProblem(rc);
        }
    }

    waitUntil = deadline;
    for (const std::string& table : tables) {
        const int rc = stepOnce(db, "SELECT * FROM \"" + table + "\" LIMIT 1");
        // A table that is only locked is not called unreadable, and an empty one passes, since
        // stepping straight to the end counts as success.
        if (rc != SQLITE_OK && !busy(rc)) condition.unreadableTables.push_back(table);
    }
    return condition;
}

std::string SQLiteDatabase::journalMode() {
    const auto rows = query("PRAGMA journal_mode");
    return rows.empty() ? std::string() : textOf(rows.front().at(0)).value_or("");
}

}  // namespace gw::services
