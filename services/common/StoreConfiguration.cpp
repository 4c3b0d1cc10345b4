/*
 * Turns a configuration's "store" member into a choice of backend, and that choice into an open
 * database. read() checks and records the choice; open() acts on it later, building a PostgreSQL
 * store when a connection string is held and a SQLite one otherwise. sqlite() records a file path
 * directly, without a configuration.
 */
#include "services/common/StoreConfiguration.h"

#include "services/common/PostgreSQLDatabase.h"
#include "services/common/SQLiteDatabase.h"

namespace gw::services {

StoreConfiguration StoreConfiguration::read(ConfigurationFile::Members store) {
    StoreConfiguration c;
    // Equal answers mean that both members are given or neither is, so one comparison refuses both
    // cases.
    if (store.has("sqlite") == store.has("postgresql")) {
        throw ConfigurationError("store: exactly one of sqlite and postgresql must be given");
    }
    if (auto file = store.optionalText("sqlite")) {
        if (file->empty()) throw ConfigurationError("store.sqlite must name a file");
        c.sqliteFile = *file;
    }
    if (auto connection = store.optionalText("postgresql")) {
        if (!PostgreSQLDatabase::acceptableConnection(*connection)) {
            throw ConfigurationError(
                "store.postgresql must be a libpq connection string without a password (use passfile=...)");
        }
        c.postgresql = *connection;
        // Taken only beside postgresql; when absent, the default of 4 stays.
        c.connections = static_cast<int>(store.optionalInteger("connections", 1, 64).value_or(c.connections));
    }
    store.finish();
    return c;
}

StoreConfiguration StoreConfiguration::sqlite(std::filesystem::path file) {
    StoreConfiguration c;
    c.sqliteFile = std::move(file);
    return c;
}

std::unique_ptr<Database> StoreConfiguration::open() const {
    if (postgresql) return std::make_unique<PostgreSQLDatabase>(*postgresql, connections);
    return std::make_unique<SQLiteDatabase>(sqliteFile.value_or(std::filesystem::path()));
}

}  // namespace gw::services
