// The throwaway PostgreSQL server the store tests run against (tests/support/postgres-cluster,
// started by ctest before them). Each test takes a database of its own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "protocol/FlightCheckRequestProof.h"
#include "protocol/Hex.h"
#include "services/common/PostgreSQLDatabase.h"

namespace gw::test {

// The connection string of a new, empty database; an empty string (and a test failure) when no
// server was started.
inline std::string freshPostgresDatabase() {
    std::ifstream state(GW_POSTGRES_TEST_STATE);
    std::string folder, server;
    if (!std::getline(state, folder) || !std::getline(state, server) || server.empty()) {
        ADD_FAILURE() << "no PostgreSQL test server: run this test through ctest (it starts one)";
        return {};
    }
    const std::string name = "gwtest_" + Hex::lower(FlightCheck::randomBytes(8).value());
    services::PostgreSQLDatabase administration(server + " dbname=postgres", 1);
    administration.execute("CREATE DATABASE " + name);
    return server + " dbname=" + name;
}

}  // namespace gw::test
