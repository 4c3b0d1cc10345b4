#include "services/scanner/ScannerConfiguration.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "services/common/ConfigurationFile.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"

using gw::scanner::ScannerConfiguration;
using nlohmann::json;

namespace {

json complete() {
    return {
        {"origin", "https://scanner.example"},
        {"issuer", "https://glintwatch.example"},
        {"grant_public_keys", {{"grant-2026-12", gw::FlightCheckBase64URL::encode(gw::FlightCheckCrypto::Ed25519PrivateKey::generate()->publicKey())}}},
        {"report_signing_key", {{"id", "report-a"}, {"file", "/var/lib/glintwatch-scanner/report-signing.key"}}},
        {"listen", {{"host", "127.0.0.1"}, {"port", 8443}}},
        {"tls", {{"certificate", "/etc/glintwatch/scanner.crt"}, {"private_key", "/etc/glintwatch/scanner.key"}}},
        {"state_folder", "/var/lib/glintwatch-scanner"},
    };
}

}  // namespace

TEST(ScannerConfiguration, ACompleteFileIsReadWithItsDefaults) {
    const ScannerConfiguration c = ScannerConfiguration::read(complete());
    EXPECT_EQ(c.origin, "https://scanner.example");
    EXPECT_EQ(c.grantPublicKeys.at("grant-2026-12").size(), 32u);
    EXPECT_EQ(c.reportKeyID, "report-a");
    EXPECT_EQ(c.http.port, 8443);
    ASSERT_TRUE(c.http.tls);
    EXPECT_EQ(c.poolSize, ScannerConfiguration::defaultPoolSize());
    EXPECT_GE(c.poolSize, 1);
    EXPECT_EQ(c.visitTimeLimit, std::chrono::seconds(20));
    EXPECT_FALSE(c.allowLoopbackTargets);  // off unless a test turns it on

    json tuned = complete();
    tuned.erase("tls");
    tuned["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}};
    tuned["visits"] = {{"pool", 3}, {"queue", 0}, {"time_limit_seconds", 30}};
    tuned["dns_servers"] = "127.0.0.1:5353,[::1]:53";
    tuned["allow_loopback_targets"] = true;
    tuned["processor_manifest"] = {{"version", "glintwatch-scanner-0.1.0"}, {"digest", std::string(64, 'a')}};
    const ScannerConfiguration t = ScannerConfiguration::read(tuned);
    EXPECT_EQ(t.http.callerHeader, "X-Forwarded-For");
    EXPECT_EQ(t.poolSize, 3);
    EXPECT_EQ(t.queueSize, 0);
    EXPECT_EQ(t.dnsServers, (std::vector<std::string>{"127.0.0.1:5353", "[::1]:53"}));
    EXPECT_TRUE(t.allowLoopbackTargets);
    EXPECT_FALSE(c.processorManifest);
    ASSERT_TRUE(t.processorManifest);
    EXPECT_EQ(t.processorManifest->version, "glintwatch-scanner-0.1.0");
    EXPECT_EQ(t.processorManifest->digest, std::string(64, 'a'));
}

TEST(ScannerConfiguration, RefusesWhatIsNotExactlyItsForm) {
    const struct {
        const char* name;
        void (*change)(json&);
    } cases[] = {
        {"unknown member", [](json& c) { c["report_private_key"] = "-----BEGIN PRIVATE KEY-----"; }},
        {"no origin", [](json& c) { c.erase("origin"); }},
        {"http origin", [](json& c) { c["origin"] = "http://scanner.example"; }},
        {"origin with a path", [](json& c) { c["origin"] = "https://scanner.example/"; }},
        {"short grant key", [](json& c) { c["grant_public_keys"]["grant-2026-12"] = gw::FlightCheckBase64URL::encode(std::string(31, 'k')); }},
        {"no grant key", [](json& c) { c["grant_public_keys"] = json::object(); }},
        {"both tls and proxy", [](json& c) { c["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}}; }},
        {"neither tls nor proxy", [](json& c) { c.erase("tls"); }},
        {"port 0", [](json& c) { c["listen"]["port"] = 0; }},
        {"pool 0", [](json& c) { c["visits"] = {{"pool", 0}}; }},
        {"time limit of an hour", [](json& c) { c["visits"] = {{"time_limit_seconds", 3600}}; }},
        {"unknown visit member", [](json& c) { c["visits"] = {{"pool", 1}, {"gpu", true}}; }},
        {"relative state folder", [](json& c) { c["state_folder"] = "state"; }},
        {"empty dns server", [](json& c) { c["dns_servers"] = "127.0.0.1:53,"; }},
        {"loopback switch as text", [](json& c) { c["allow_loopback_targets"] = "yes"; }},
        {"relative brand list", [](json& c) { c["brand_list"] = "brands.txt"; }},
        {"pinned manifest without a digest", [](json& c) { c["processor_manifest"] = {{"version", "v1"}}; }},
        {"pinned digest in capitals", [](json& c) { c["processor_manifest"] = {{"version", "v1"}, {"digest", std::string(64, 'A')}}; }},
        {"pinned digest too short", [](json& c) { c["processor_manifest"] = {{"version", "v1"}, {"digest", std::string(63, 'a')}}; }},
        {"pinned version with a space", [](json& c) { c["processor_manifest"] = {{"version", "v 1"}, {"digest", std::string(64, 'a')}}; }},
        {"pinned manifest with another member", [](json& c) {
             c["processor_manifest"] = {{"version", "v1"}, {"digest", std::string(64, 'a')}, {"browser", "x"}};
         }},
    };
    for (const auto& c : cases) {
        json configuration = complete();
        c.change(configuration);
        EXPECT_THROW(ScannerConfiguration::read(configuration), gw::services::ConfigurationError) << c.name;
    }
}

// The threat data's brand list gives the names a visit looks for as brand claims.
TEST(ScannerConfiguration, TheBrandListGivesBrandNames) {
    char folder[] = "/tmp/gw-scanner-brands-XXXXXX";
    const std::filesystem::path work = mkdtemp(folder);
    const auto write = [&](const std::string& text) {
        std::ofstream(work / "brands.txt", std::ios::binary | std::ios::trunc) << text;
        return work / "brands.txt";
    };
    EXPECT_EQ(gw::scanner::readBrandNames(write("# a comment\r\nacme=acme.example,acme.test\r\n\nexample bank=bank.example\n")),
              (std::vector<std::string>{"acme", "example bank"}));
    for (const char* bad : {"acme\n", "=acme.example\n", "x"}) {
        const std::string text = std::string(bad) == "x" ? std::string(129, 'a') + "=a.example\n" : std::string(bad);
        EXPECT_THROW(gw::scanner::readBrandNames(write(text)), gw::services::ConfigurationError) << bad;
    }
    EXPECT_THROW(gw::scanner::readBrandNames(work / "missing.txt"), gw::services::ConfigurationError);
    std::filesystem::remove_all(work);

    json configuration = complete();
    configuration["brand_list"] = "/var/lib/glintwatch-site/threat-data/brands.txt";
    EXPECT_EQ(ScannerConfiguration::read(configuration).brandList, "/var/lib/glintwatch-site/threat-data/brands.txt");
}
