// The real site in this process for end-to-end tests: TLS on 127.0.0.1 with a certificate from a
// CA made here, a SQLite store, a grant key, a threat-data bundle made by gw-threatdata and
// published by a link, and an RDAP peer on loopback that the bootstrap file names. The clock is
// the system's moved by an offset the test controls.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "protocol/Base64.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "services/common/ServiceLog.h"
#include "services/site/AllowancePeriods.h"
#include "services/site/Site.h"
#include "stores/SecureNetwork.h"
#include "stores/ServerEndpoint.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/TestCertificateAuthority.h"

namespace gw::test {

inline std::string base64URL(std::string_view bytes) { return FlightCheckBase64URL::encode(bytes); }

// A Cloud Check request for `domain`, as a caller writes it on its connection.
inline std::string cloudCheckRequest(const std::string& domain) {
    const std::string body = nlohmann::json{{"registrable_domain", domain}}.dump();
    return "POST /api/v1/cloudcheck HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A fresh Ed25519 key, and the PEM text its key file holds.
inline FlightCheckCrypto::Ed25519PrivateKey newKey() { return FlightCheckCrypto::Ed25519PrivateKey::generate().value(); }
inline std::string pemOf(const FlightCheckCrypto::Ed25519PrivateKey& key) { return std::string(key.pem().value().view()); }

inline int runCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::string text;
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SiteFixture : public ::testing::Test {
protected:
    SiteFixture() : threatKey_(newKey()), grantKey_(newKey()) {}

    void SetUp() override {
        services::ServiceLog::setSink([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            logLines_.emplace_back(line);
        });
        services::KeyFile::write(folder_.path() / "threat-data.key", pemOf(threatKey_));
        services::KeyFile::write(folder_.path() / "grant.key", pemOf(grantKey_));
        const auto issued = siteCA_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        folder_.write("site.crt", issued.certificatePEM);
        folder_.write("site.key", issued.privateKeyPEM, 0600);
        folder_.write("site-ca.pem", siteCA_.certificatePEM());
        folder_.write("rdap-ca.pem", rdap_.caPEM());
        const nlohmann::json bootstrap = {
            {"version", "1.0"},
            {"publication", "2026-12-01T00:00:00Z"},
            {"services", {{{"example", "test"}, {rdap_.url("/rdap/")}}, {{"invalid"}, {"http://127.0.0.1:1/plain/"}}}}};
        folder_.write("dns.json", bootstrap.dump());
        std::filesystem::create_directory(folder_.path() / "lists");
        std::filesystem::create_directory(folder_.path() / "bundles");
    }

    void TearDown() override {
        site_.reset();
        rdap_.stop();
        services::ServiceLog::setSink({});
    }

    // The configuration the site starts with; tests edit it before startSite().
    nlohmann::json configuration() const {
        return {
            {"listen", {{"host", "127.0.0.1"}, {"port", 8443}}},
            {"tls", {{"certificate", (folder_.path() / "site.crt").string()}, {"key", (folder_.path() / "site.key").string()}}},
            {"workers", 4},
            {"site_origin", "https://glintwatch.example"},
            {"store", {{"sqlite", (folder_.path() / "site.sqlite").string()}}},
            {"grant_key", {{"id", grantKeyID}, {"file", (folder_.path() / "grant.key").string()}}},
            {"rdap",
             {{"bootstrap", (folder_.path() / "dns.json").string()},
              {"timeout_seconds", 2},
              {"ca_file", (folder_.path() / "rdap-ca.pem").string()}}},
            {"threat_data",
             {{"bundle", (folder_.path() / "threat-data").string()}, {"public_key", threatDataPublicKey()}}},
            {"allowances", {{"cloud_checks_per_day", 20}, {"reports_per_hour", 3}}},
        };
    }

    void startSite(nlohmann::json configuration) {
        const auto file = folder_.write("site.json", configuration.dump(2));
        services::site::Site::Options options;
        options.clock = [this] {
            return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                   std::chrono::seconds(clockOffset_.load());
        };
        options.threatDataRecheck = std::chrono::milliseconds(0);
        options.portOverride = 0;
        options.turnDeadline = turnDeadline_;
        site_ = std::make_unique<services::site::Site>(services::site::SiteConfiguration::read(file), options);
        site_->start();
    }
    void startSite() { startSite(configuration()); }

    // The site as the app's endpoint (development form: a loopback origin on any port).
    ServerEndpoint endpoint() const {
        const std::vector<std::string> arguments = {std::string(ServerEndpoint::overrideArgument) + site_->baseURL()};
        return ServerEndpoint::resolve(arguments, std::nullopt, true).value();
    }
    std::shared_ptr<NetworkSession> session(std::chrono::milliseconds request = std::chrono::seconds(15),
                                            std::chrono::milliseconds resource = std::chrono::seconds(40)) const {
        return std::make_shared<NetworkSession>(request, resource, SecureNetwork::redirectDelegate(), siteCA_.certificatePEM());
    }

    std::string threatDataPublicKey() const { return Base64::encode(threatKey_.publicKey()); }
    std::chrono::sys_seconds now() const {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
               std::chrono::seconds(clockOffset_.load());
    }

    // Makes a bundle with gw-threatdata (bad domains as given, the other lists from the data
    // folder) and publishes it by swapping the link. Answers the bundle's folder.
    std::filesystem::path publishBundle(const std::string& name, const std::vector<std::string>& badDomains,
                                        std::chrono::sys_seconds date) {
        const auto lists = folder_.path() / "lists";
        std::string bad = "# test list\n";
        for (const auto& domain : badDomains) bad += domain + "\n";
        folder_.write("lists/bad-domains.txt", bad, 0644);
        const std::filesystem::path data = std::filesystem::path(GW_DATA_DIR) / "threat-lists";
        for (const char* file : {"brands.txt", "public_suffix_list.dat", "shorteners.txt"}) {
            std::filesystem::copy_file(data / file, lists / file, std::filesystem::copy_options::overwrite_existing);
        }
        const auto out = folder_.path() / "bundles" / name;
        std::string output;
        const std::string command = std::string(GW_BIN_DIR) + "/gw-threatdata make --key " +
                                    (folder_.path() / "threat-data.key").string() + " --date " +
                                    services::site::internetDate(date.time_since_epoch().count()) + " --lists " +
                                    lists.string() + " --out " + out.string();
        EXPECT_EQ(runCommand(command, &output), 0) << output;
        link(out);
        return out;
    }
    // Points the published link at folder: a new link renamed over the old one.
    void link(const std::filesystem::path& folder) {
        const auto next = folder_.path() / "threat-data.next";
        std::filesystem::remove(next);
        std::filesystem::create_directory_symlink(folder, next);
        std::filesystem::rename(next, folder_.path() / "threat-data");
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex_);
        return logLines_;
    }

    static constexpr const char* grantKeyID = "site-grant-test";
    TemporaryFolder folder_;
    TestCertificateAuthority siteCA_;
    LoopbackHTTPSServer rdap_;
    FlightCheckCrypto::Ed25519PrivateKey threatKey_;
    FlightCheckCrypto::Ed25519PrivateKey grantKey_;
    std::atomic<std::int64_t> clockOffset_{0};
    // How long a request may wait for its turn on a pool; tests set it before startSite().
    std::chrono::milliseconds turnDeadline_ = services::HttpService::Settings{}.turnDeadline;
    std::unique_ptr<services::site::Site> site_;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

}  // namespace gw::test
