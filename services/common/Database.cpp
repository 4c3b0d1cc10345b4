/*
 * Holds the parts of Database that rest on its query, execute, transaction and probe: versioned
 * schema migration, the list of tables the migrations leave, and the health check. migrate records
 * the tables and the first service's name under tablesMutex_, and condition later copies both to
 * probe the store. StoreWaitBound sets a limit for the current thread that within applies to a
 * deadline.
 */
#include "services/common/Database.h"

#include <algorithm>
#include <cctype>

namespace gw::services {

namespace {

void ensureVersionTable(Database& database) {
    database.execute("CREATE TABLE IF NOT EXISTS schema_version (service TEXT PRIMARY KEY, version INTEGER NOT NULL)");
}

// Skips white space, then takes `word` (any case) when it comes next.
bool takeWord(std::string_view& text, std::string_view word) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the text is raised to upper case, so word must be given in capitals.
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    // Requires the word to end here, so "TABLE" does not match the start of "TABLES" or "TABLE_X".
    if (text.size() > word.size() && (std::isalnum(static_cast<unsigned char>(text[word.size()])) || text[word.size()] == '_')) {
        return false;
    }
    text.remove_prefix(word.size());
    return true;
}

// Takes letters, digits and underscores after any white space. A quoted name gives an empty
// string, which followTables does not add.
std::string identifier(std::string_view& text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    std::size_t length = 0;
    while (length < text.size() && (std::isalnum(static_cast<unsigned char>(text[length])) || text[length] == '_')) ++length;
    std::string name(text.substr(0, length));
    text.remove_prefix(length);
    return name;
}

// The tables a list of migration steps leaves: "CREATE TABLE [IF NOT EXISTS] name" adds one,
// "DROP TABLE [IF EXISTS] name" takes one away.
void followTables(const std::vector<std::vector<std::string>>& steps, std::vector<std::string>& tables) {
    for (const auto& step : steps) {
        for (const std::string& statement : step) {
            std::string_view text = statement;
            if (takeWord(text, "CREATE") && takeWord(text, "TABLE")) {
                // Tried on a copy, because takeWord consumes what it matches: text moves past the
                // optional words only when all of them are there.
                std::string_view rest = text;
                if (takeWord(rest, "IF") && takeWord(rest, "NOT") && takeWord(rest, "EXISTS")) text = rest;
                const std::string name = identifier(text);
                if (!name.empty() && std::find(tables.begin(), tables.end(), name) == tables.end()) tables.push_back(name);
            } else if (text = statement; takeWord(text, "DROP") && takeWord(text, "TABLE")) {
                std::string_view rest = text;
                if (takeWord(rest, "IF") && takeWord(rest, "EXISTS")) text = rest;
                // Statements are followed in order, so a table created in one step and dropped in
                // a later one is not listed.
                std::erase(tables, identifier(text));
            }
        }
    }
}

// One bound per thread, empty when none is set, so a bound on one thread does not shorten waits on
// another.
thread_local std::optional<std::chrono::steady_clock::time_point> storeWaitBound;

}  // namespace

StoreWaitBound::StoreWaitBound(std::chrono::steady_clock::time_point until) : previous_(storeWaitBound) {
    // A nested bound can only tighten: inside an outer bound 2 seconds away, one of 5 seconds
    // leaves 2 in force.
    storeWaitBound = previous_ ? std::min(*previous_, until) : until;
}

// Puts back the bound found at construction, so bounds must end in reverse order and on the thread
// that made them.
StoreWaitBound::~StoreWaitBound() { storeWaitBound = previous_; }

std::chrono::steady_clock::time_point StoreWaitBound::within(std::chrono::steady_clock::time_point deadline) {
    return storeWaitBound ? std::min(deadline, *storeWaitBound) : deadline;
}

// The version is the number of steps already applied; a service without a row has 0. The table is
// created first so that the query also works on a new store.
std::int64_t Database::schemaVersion(std::string_view service) {
    ensureVersionTable(*this);
    const auto rows = query("SELECT version FROM schema_version WHERE service = ?", {std::string(service)});
    if (rows.empty()) return 0;
    return integerOf(rows.front().at(0)).value_or(0);
}

// Since the version counts steps by position, new steps belong at the end of the list: inserting
// or reordering earlier ones would make stores already migrated skip or repeat work.
void Database::migrate(std::string_view service, const std::vector<std::vector<std::string>>& steps) {
    {
        std::lock_guard lock(tablesMutex_);
        followTables(steps, tables_);
        if (writer_.empty()) writer_ = service;
    }
    const auto wanted = static_cast<std::int64_t>(steps.size());
    // Each step reads the version again inside its own transaction, after any other process's
    // migration has ended, so a step another process applied meanwhile is not applied twice.
    for (bool done = false; !done;) {
        // One step per pass. With 3 steps and version 1, the first pass runs steps[1] and writes
        // 2, the second runs steps[2] and writes 3, and the third finds nothing left and ends the
        // loop.
        transaction([&] {
            // Must come before the version is read; otherwise two processes could read the same
            // version and both run its step.
            serializeSchemaChanges();
            // The health check's own table: one row per service, overwritten by each check.
            execute("CREATE TABLE IF NOT EXISTS store_health (service TEXT PRIMARY KEY, checked_at INTEGER NOT NULL)");
            const std::int64_t current = schemaVersion(service);
            if (current > wanted) {
                throw DatabaseError("the store's schema for " + std::string(service) + " is newer than this program");
            }
            if (current == wanted) {
                done = true;
                return;
            }
            for (const std::string& statement : steps[static_cast<std::size_t>(current)]) execute(statement);
            // Written in the same transaction as the step, so the version and the schema change
            // together.
            execute("INSERT INTO schema_version (service, version) VALUES (?, ?) "
                    "ON CONFLICT (service) DO UPDATE SET version = excluded.version",
                    {std::string(service), current + 1});
        });
    }
}

std::vector<std::string> Database::tables() {
    std::lock_guard lock(tablesMutex_);
    return tables_;
}

StoreCondition Database::condition() {
    std::string writer;
    std::vector<std::string> tables;
    {
        // Copied under the lock and probed after it is released, so a slow store does not hold up
        // tables or migrate. "store" stands in as the name until a migration has set one.
        std::lock_guard lock(tablesMutex_);
        writer = writer_.empty() ? "store" : writer_;
        tables = tables_;
    }
    try {
        return probe(writer, tables, std::chrono::steady_clock::now() + checkLimit);
    } catch (const std::exception&) {
        // A probe that throws is reported as an unreachable store, so callers get a condition
        // instead of the exception.
        StoreCondition condition;
        condition.reachable = false;
        return condition;
    }
}

// Converts nothing: a value holding the text "5" gives no integer, and textOf likewise gives
// nothing for a number.
std::optional<std::int64_t> integerOf(const DatabaseValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    return std::nullopt;
}

std::optional<std::string> textOf(const DatabaseValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

}  // namespace gw::services
