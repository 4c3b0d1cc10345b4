// Which store a service uses, as its configuration's "store" member names it:
//
//   "store": {"sqlite": "/var/lib/glintwatch-site/site.sqlite"}
//   "store": {"postgresql": "host=/run/postgresql dbname=glintwatch user=glintwatch-site",
//             "connections": 8}                                   (optional, 1 to 64; default 4)
//
// Exactly one of "sqlite" and "postgresql". The PostgreSQL connection string is refused when it
// carries a password: configuration text holds no secrets (use "passfile=<path>" or a socket the
// server trusts). The deadlines each backend adds, and which of them the string may set, are in
// SQLiteDatabase.h and PostgreSQLDatabase.h.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "services/common/ConfigurationFile.h"
#include "services/common/Database.h"

namespace gw::services {

struct StoreConfiguration {
    std::optional<std::filesystem::path> sqliteFile;
    std::optional<std::string> postgresql;
    int connections = 4;

    // Takes the members of the "store" object (and finishes it); throws ConfigurationError.
    static StoreConfiguration read(ConfigurationFile::Members store);
    static StoreConfiguration sqlite(std::filesystem::path file);

    // Opens the store; throws DatabaseError.
    std::unique_ptr<Database> open() const;
};

}  // namespace gw::services
