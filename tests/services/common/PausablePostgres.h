// A PostgreSQL server of the test's own (tests/support/postgres-cluster), which the test stops and
// starts again while the services use it: a store that goes away mid-run and comes back, or that
// stops answering (its processes frozen) and goes on. The store tests' shared server cannot be
// stopped under the other tests.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        std::getline(state, clusterFolder_);
        std::getline(state, server_);
    }
    ~PausablePostgres() {
        thaw();
        run("stop");
    }
    PausablePostgres(const PausablePostgres&) = delete;
    PausablePostgres& operator=(const PausablePostgres&) = delete;

    // The libpq connection string of its database; empty when it did not start.
    std::string connection() const { return server_.empty() ? std::string() : server_ + " dbname=postgres"; }
    // Stops the server, keeping its data: every connection is dropped.
    bool pause() { return run("pause"); }
    // Starts it again where it was.
    bool resume() { return run("resume"); }
    // Stops every process of the server with SIGSTOP, its connections left open: a server that
    // stops answering. thaw() (or the end of this object) lets them go on; so does a watchdog
    // after `atMost`, should this process end without either.
    bool freeze(std::chrono::seconds atMost = std::chrono::seconds(120)) {
        std::ifstream pidFile(std::filesystem::path(clusterFolder_) / "data" / "postmaster.pid");
        pid_t postmaster = 0;
        if (!(pidFile >> postmaster) || postmaster <= 0) return false;
        // The postmaster first, so that it starts no process after the list is taken.
        if (::kill(postmaster, SIGSTOP) != 0) return false;
        frozen_.push_back(postmaster);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // pid (comm) state ppid ...: the name may hold spaces, so read after its last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == postmaster && ::kill(std::stoi(name), SIGSTOP) == 0) frozen_.push_back(std::stoi(name));
        }
        std::string command = "sleep " + std::to_string(atMost.count()) + "; kill -CONT";
        for (const pid_t pid : frozen_) command += " " + std::to_string(pid);
        const char* argv[] = {"setsid", "sh", "-c", command.c_str(), nullptr};
        if (::posix_spawnp(&watchdog_, "setsid", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            watchdog_ = 0;
        }
        return true;
    }
    void thaw() {
        for (const pid_t pid : frozen_) ::kill(pid, SIGCONT);
        frozen_.clear();
        if (watchdog_ > 0) {
            ::kill(-watchdog_, SIGKILL);  // its session: the shell and its sleep
            ::waitpid(watchdog_, nullptr, 0);
            watchdog_ = 0;
        }
    }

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
    std::string clusterFolder_;
    std::string server_;
    std::vector<pid_t> frozen_;
    pid_t watchdog_ = 0;
};

}  // namespace gw::test
