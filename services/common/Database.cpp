#include "services/common/Database.h"

namespace gw::services {

namespace {

void ensureVersionTable(Database& database) {
    database.execute("CREATE TABLE IF NOT EXISTS schema_version (service TEXT PRIMARY KEY, version INTEGER NOT NULL)");
}

}  // namespace

std::int64_t Database::schemaVersion(std::string_view service) {
    ensureVersionTable(*this);
    const auto rows = query("SELECT version FROM schema_version WHERE service = ?", {std::string(service)});
    if (rows.empty()) return 0;
    return integerOf(rows.front().at(0)).value_or(0);
}

void Database::migrate(std::string_view service, const std::vector<std::vector<std::string>>& steps) {
    const auto wanted = static_cast<std::int64_t>(steps.size());
    // Each step reads the version again inside its own transaction, after any other process's
    // migration has ended, so a step another process applied meanwhile is not applied twice.
    for (bool done = false; !done;) {
        transaction([&] {
            serializeSchemaChanges();
            const std::int64_t current = schemaVersion(service);
            if (current > wanted) {
                throw DatabaseError("the store's schema for " + std::string(service) + " is newer than this program");
            }
            if (current == wanted) {
                done = true;
                return;
            }
            for (const std::string& statement : steps[static_cast<std::size_t>(current)]) execute(statement);
            execute("INSERT INTO schema_version (service, version) VALUES (?, ?) "
                    "ON CONFLICT (service) DO UPDATE SET version = excluded.version",
                    {std::string(service), current + 1});
        });
    }
}

std::optional<std::int64_t> integerOf(const DatabaseValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    return std::nullopt;
}

std::optional<std::string> textOf(const DatabaseValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

}  // namespace gw::services
