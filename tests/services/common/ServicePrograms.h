// The real site and scanner programs (build/bin), started by a test as an operator starts them:
// from a configuration file of the test's own, on 127.0.0.1, with TLS from a CA made here or with
// plain HTTP as behind a reverse proxy. Their log goes to a file the test reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/Base64.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace gw::test {

enum class ServiceKind { site, scanner };

inline const char* nameOf(ServiceKind kind) {
    return kind == ServiceKind::site ? "site" : "scanner";
}

class ServiceProgram {
public:
    ServiceProgram(ServiceKind kind, bool tls, const std::filesystem::path& folder,
                   TestCertificateAuthority& authority,
                   const nlohmann::json& extra = nlohmann::json::object())
        : kind_(kind), tls_(tls), folder_(folder / (std::string(nameOf(kind)) + (tls ? "-tls" : "-plain"))) {
        std::filesystem::create_directories(folder_);
        port_ = freeLoopbackPort();
        nlohmann::json configuration =
            kind == ServiceKind::site ? siteConfiguration() : scannerConfiguration();
        if (tls) {
            const auto issued = authority.issueServerCertificate({"localhost"}, {"127.0.0.1"});
            write("tls.crt", issued.certificatePEM, 0644);
            write("tls.key", issued.privateKeyPEM, 0600);
            configuration["tls"] = {
                {"certificate", (folder_ / "tls.crt").string()},
                {kind == ServiceKind::site ? "key" : "private_key", (folder_ / "tls.key").string()}};
        } else if (kind == ServiceKind::site) {
            configuration["reverse_proxy"] = {{"name", "test"}, {"client_address_header", "X-Forwarded-For"}};
        } else {
            configuration["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}};
        }
        configuration.update(extra);
        configurationFile_ = write(std::string(nameOf(kind)) + ".json", configuration.dump(2), 0600);
    }

    ~ServiceProgram() { stop(); }
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;

    // Starts the program and waits until it serves; false (with what it logged) when it does not.
    bool start() {
        const std::string program = std::string(GW_BIN_DIR) +
                                    (kind_ == ServiceKind::site ? "/glintwatch-site" : "/glintwatch-scanner");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        logFile_ = folder_ / "service.log";
        posix_spawn_file_actions_addopen(&actions, 2, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        std::vector<std::string> arguments = {program, "--config", configurationFile_.string()};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const bool spawned =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) return false;
        const bool listening = waitUntil(
            [this] {
                return log().find("listening on") != std::string::npos ||
                       ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            },
            std::chrono::seconds(60));
        if (!listening || log().find("listening on") == std::string::npos) {
            ADD_FAILURE() << nameOf(kind_) << " did not start: " << log();
            return false;
        }
        return true;
    }

    // SIGTERM, and its exit.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // SIGTERM, and the time from it until the process had ended, or nothing when it had not after
    // `patience` (it is then killed). `traced`: a thread of it that this process holds stopped
    // (ptrace), whose end is reaped too.
    std::optional<std::chrono::steady_clock::duration> terminate(std::chrono::milliseconds patience, pid_t traced = 0) {
        if (pid_ <= 0) return std::nullopt;
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(pid_, SIGTERM);
        bool threadEnded = traced == 0;
        std::optional<std::chrono::steady_clock::duration> took;
        waitUntil(
            [&] {
                int status = 0;
                if (!threadEnded && ::waitpid(traced, &status, __WALL | WNOHANG) == traced)
                    threadEnded = WIFEXITED(status) || WIFSIGNALED(status);
                if (threadEnded && ::waitpid(pid_, &exitStatus_, WNOHANG) == pid_)
                    took = std::chrono::steady_clock::now() - signalled;
                return took.has_value();
            },
            patience);
        if (!took) {
            ::kill(pid_, SIGKILL);
            if (!threadEnded) ::waitpid(traced, nullptr, __WALL);
            ::waitpid(pid_, &exitStatus_, 0);
        }
        pid_ = -1;
        return took;
    }
    // The status waitpid gave for the process once it ended.
    int exitStatus() const { return exitStatus_; }

    std::string log() const {
        std::ifstream in(logFile_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The program's resident memory (VmRSS), and its peak (VmHWM), in bytes.
    std::size_t residentBytes() const { return statusBytes("VmRSS:"); }
    std::size_t peakResidentBytes() const { return statusBytes("VmHWM:"); }
    pid_t pid() const { return pid_; }

    // The program's threads named `name`.
    std::vector<pid_t> threadsNamed(const std::string& name) const {
        std::vector<pid_t> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string text;
            std::getline(comm, text);
            if (text == name) found.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
        }
        return found;
    }

    ServiceKind kind() const { return kind_; }
    bool tls() const { return tls_; }
    int port() const { return port_; }
    const std::filesystem::path& configurationFile() const { return configurationFile_; }
    std::string name() const { return std::string(nameOf(kind_)) + (tls_ ? " over TLS" : " in plain HTTP"); }

private:
    std::size_t statusBytes(std::string_view field) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
        }
        return 0;
    }

    std::filesystem::path write(const std::string& name, std::string_view text, mode_t mode) const {
        const auto file = folder_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }

    static FlightCheckCrypto::Ed25519PrivateKey newKey() {
        return FlightCheckCrypto::Ed25519PrivateKey::generate().value();
    }

    nlohmann::json siteConfiguration() const {
        const auto grantKey = newKey();
        services::KeyFile::write(folder_ / "grant.key", grantKey.pem().value().view());
        write("dns.json", R"({"version":"1.0","publication":"2026-12-01T00:00:00Z","services":[]})", 0644);
        return {
            {"listen", {{"host", "127.0.0.1"}, {"port", port_}}},
            {"site_origin", "https://glintwatch.example"},
            {"store", {{"sqlite", (folder_ / "site.sqlite").string()}}},
            {"grant_key", {{"id", "site-grant-test"}, {"file", (folder_ / "grant.key").string()}}},
            {"rdap", {{"bootstrap", (folder_ / "dns.json").string()}, {"timeout_seconds", 1}}},
            {"threat_data",
             {{"bundle", (folder_ / "threat-data").string()},
              {"public_key", Base64::encode(newKey().publicKey())}}},
        };
    }

    nlohmann::json scannerConfiguration() const {
        const auto reportKey = newKey();
        services::KeyFile::write(folder_ / "report.key", reportKey.pem().value().view());
        return {
            {"origin", "https://127.0.0.1:" + std::to_string(port_)},
            {"issuer", "https://glintwatch.example"},
            {"grant_public_keys", {{"site-grant-test", FlightCheckBase64URL::encode(newKey().publicKey())}}},
            {"report_signing_key", {{"id", "report-test"}, {"file", (folder_ / "report.key").string()}}},
            {"listen", {{"host", "127.0.0.1"}, {"port", port_}}},
            {"state_folder", (folder_ / "state").string()},
            {"visits", {{"pool", 1}, {"queue", 1}}},
        };
    }

    ServiceKind kind_;
    bool tls_;
    std::filesystem::path folder_;
    int port_ = 0;
    std::filesystem::path configurationFile_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    int exitStatus_ = 0;
};

}  // namespace gw::test
