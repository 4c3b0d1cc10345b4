// A PostgreSQL server of the test's own (tests/support/postgres-cluster), which the test stops and
// starts again while the services use it: a store that goes away mid-run and comes back. The
// store tests' shared server cannot be stopped under the other tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/services/common/ServicesTestFiles.h"

namespace gw::test {

class PausablePostgres {
public:
    PausablePostgres() : state_(folder_.path() / "cluster") {
        if (!run("start")) {
            ADD_FAILURE() << "the test's PostgreSQL server did not start: " << log();
            return;
        }
        std::ifstream state(state_);
        std::string clusterFolder;
        std::getline(state, clusterFolder);
        std::getline(state, server_);
    }
    ~PausablePostgres() { run("stop"); }
    PausablePostgres(const PausablePostgres&) = delete;
    PausablePostgres& operator=(const PausablePostgres&) = delete;

    // The libpq connection string of its database; empty when it did not start.
    std::string connection() const { return server_.empty() ? std::string() : server_ + " dbname=postgres"; }
    // Stops the server, keeping its data: every connection is dropped.
    bool pause() { return run("pause"); }
    // Starts it again where it was.
    bool resume() { return run("resume"); }
    std::string log() const {
        std::ifstream in(folder_.path() / "cluster.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    bool run(const std::string& action) {
        const std::string command = std::string(GW_TESTS_DIR) + "/support/postgres-cluster " + action + " '" +
                                    state_.string() + "' >>'" + (folder_.path() / "cluster.log").string() + "' 2>&1";
        return std::system(command.c_str()) == 0;
    }

    TemporaryFolder folder_;
    std::filesystem::path state_;
    std::string server_;
};

}  // namespace gw::test
