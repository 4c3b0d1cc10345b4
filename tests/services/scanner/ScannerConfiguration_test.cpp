#include "services/scanner/ScannerConfiguration.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "services/common/ConfigurationFile.h"
#include "services/common/KeyFile.h"
#include "services/scanner/Scanner.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"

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
    EXPECT_EQ(c.http.connectionLimit, 4096u);
    EXPECT_EQ(c.http.connectionsPerCaller, 64u);

    json proxied = complete();
    proxied.erase("tls");
    proxied["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}};
    // The proxy is believed from loopback unless its addresses are listed.
    EXPECT_EQ(ScannerConfiguration::read(proxied).http.proxyAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));

    json tuned = complete();
    tuned.erase("tls");
    tuned["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}, {"addresses", {"192.0.2.10", "2001:DB8:0::7"}}};
    tuned["visits"] = {{"pool", 3}, {"queue", 0}, {"time_limit_seconds", 30}};
    tuned["dns_servers"] = "127.0.0.1:5353,[::1]:53";
    tuned["allow_loopback_targets"] = true;
    tuned["connections"] = {{"total", 100}, {"per_caller", 10}};
    tuned["processor_manifest"] = {{"version", "glintwatch-scanner-0.1.0"}, {"digest", std::string(64, 'a')}};
    const ScannerConfiguration t = ScannerConfiguration::read(tuned);
    EXPECT_EQ(t.http.connectionLimit, 100u);
    EXPECT_EQ(t.http.connectionsPerCaller, 10u);
    EXPECT_EQ(t.http.callerHeader, "X-Forwarded-For");
    EXPECT_EQ(t.http.proxyAddresses, (std::vector<std::string>{"192.0.2.10", "2001:db8::7"}));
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
        {"proxy addresses empty", [](json& c) {
             c.erase("tls");
             c["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}, {"addresses", json::array()}};
         }},
        {"proxy address with a port", [](json& c) {
             c.erase("tls");
             c["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}, {"addresses", {"127.0.0.1:8080"}}};
         }},
        {"proxy address as a network", [](json& c) {
             c.erase("tls");
             c["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}, {"addresses", {"10.0.0.0/8"}}};
         }},
        {"proxy addresses as text", [](json& c) {
             c.erase("tls");
             c["reverse_proxy"] = {{"caller_header", "X-Forwarded-For"}, {"addresses", "127.0.0.1"}};
         }},
        {"port 0", [](json& c) { c["listen"]["port"] = 0; }},
        {"pool 0", [](json& c) { c["visits"] = {{"pool", 0}}; }},
        {"time limit of an hour", [](json& c) { c["visits"] = {{"time_limit_seconds", 3600}}; }},
        {"unknown visit member", [](json& c) { c["visits"] = {{"pool", 1}, {"gpu", true}}; }},
        {"relative state folder", [](json& c) { c["state_folder"] = "state"; }},
        {"empty dns server", [](json& c) { c["dns_servers"] = "127.0.0.1:53,"; }},
        {"loopback switch as text", [](json& c) { c["allow_loopback_targets"] = "yes"; }},
        {"relative brand list", [](json& c) { c["brand_list"] = "brands.txt"; }},
        {"no connections at all", [](json& c) { c["connections"] = {{"total", 0}}; }},
        {"unknown connections member", [](json& c) { c["connections"] = {{"per_address", 8}}; }},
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

// Members read whole but unusable once the scanner runs are refused as it reads them, in one line
// that names the member.
TEST(ScannerConfiguration, HalfConfiguredMembersAreRefusedByName) {
    const std::string dnsRefusal =
        "dns_servers must be a comma-separated list of IP addresses, each with an optional port (192.0.2.53:53, "
        "[2001:db8::53]:53)";
    // The neutral point: 32 bytes that verify nothing.
    const std::string neutral = gw::FlightCheckBase64URL::encode(std::string("\x01", 1) + std::string(31, '\0'));
    const struct {
        const char* name;
        void (*change)(json&);
        std::string expected;
    } cases[] = {
        {"a name server that is none", [](json& c) { c["dns_servers"] = "not a server"; }, dnsRefusal},
        {"a host name for a server", [](json& c) { c["dns_servers"] = "dns.example:53"; }, dnsRefusal},
        {"port 0", [](json& c) { c["dns_servers"] = "192.0.2.53:0"; }, dnsRefusal},
        {"port 65536", [](json& c) { c["dns_servers"] = "192.0.2.53:65536"; }, dnsRefusal},
        {"an IPv6 address without brackets", [](json& c) { c["dns_servers"] = "2001:db8::53"; }, dnsRefusal},
        {"one good, one not", [](json& c) { c["dns_servers"] = "192.0.2.53,192.0.2.999"; }, dnsRefusal},
        {"a listen host that is no address", [](json& c) { c["listen"]["host"] = "not a host"; },
         "listen.host must be an IPv4 or IPv6 address"},
        {"a grant key that is no key", nullptr, "grant_public_keys must map key IDs to Ed25519 public keys in base64url"},
    };
    for (const auto& c : cases) {
        json configuration = complete();
        if (c.change)
            c.change(configuration);
        else
            configuration["grant_public_keys"]["grant-2026-12"] = neutral;
        try {
            ScannerConfiguration::read(configuration);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const gw::services::ConfigurationError& error) {
            EXPECT_EQ(std::string(error.what()), c.expected) << c.name;
        }
    }
    for (const char* servers : {"192.0.2.53", "192.0.2.53:5353", "[2001:db8::53]", "[2001:db8::53]:53,192.0.2.54"}) {
        json configuration = complete();
        configuration["dns_servers"] = servers;
        EXPECT_NO_THROW(ScannerConfiguration::read(configuration)) << servers;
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
    try {
        gw::scanner::readBrandNames(work / "missing.txt");
        ADD_FAILURE() << "a missing brand list was read";
    } catch (const gw::services::ConfigurationError& error) {
        EXPECT_EQ(std::string(error.what()), "brand_list: the file " + (work / "missing.txt").string() +
                                                 " cannot be read or is over 4 MiB");
    }
    std::filesystem::remove_all(work);

    json configuration = complete();
    configuration["brand_list"] = "/var/lib/glintwatch-site/threat-data/brands.txt";
    EXPECT_EQ(ScannerConfiguration::read(configuration).brandList, "/var/lib/glintwatch-site/threat-data/brands.txt");
}

// The files the configuration names are checked before the scanner opens its store or its pool:
// each refusal names the member and the file, and the state folder is not even made.
TEST(ScannerConfiguration, FilesItNamesAreRefusedByMemberAndFileBeforeTheStoreIsOpened) {
    gw::test::TemporaryFolder folder;
    gw::test::TestCertificateAuthority authority;
    const auto issued = authority.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    const auto other = authority.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    folder.write("scanner.crt", issued.certificatePEM, 0644);
    folder.write("other.crt", other.certificatePEM, 0644);
    folder.write("scanner.key", issued.privateKeyPEM);
    gw::services::KeyFile::write(folder.path() / "report.key",
                                 gw::FlightCheckCrypto::Ed25519PrivateKey::generate()->pem().value().view());
    std::filesystem::create_symlink(folder.path() / "report.key", folder.path() / "report-link.key");
    std::filesystem::create_symlink(folder.path() / "scanner.key", folder.path() / "scanner-link.key");
    const auto path = [&](const char* name) { return (folder.path() / name).string(); };
    const auto state = folder.path() / "state";
    const struct {
        const char* member;
        const char* file;
        std::string expected;
    } cases[] = {
        {"report_signing_key", "report-link.key",
         "report_signing_key.file: the key file " + path("report-link.key") + " is a symbolic link"},
        {"report_signing_key", "missing.key", "report_signing_key.file: the key file " + path("missing.key") + " does not exist"},
        {"report_signing_key", "scanner.key",
         "report_signing_key.file: the key file " + path("scanner.key") + " does not hold an Ed25519 private key"},
        {"private_key", "scanner-link.key", "tls.private_key: the key file " + path("scanner-link.key") + " is a symbolic link"},
        {"certificate", "missing.crt", "tls.certificate: the file " + path("missing.crt") + " does not exist"},
        {"certificate", "other.crt",
         "tls.certificate: the file " + path("other.crt") + " does not belong to the key in " + path("scanner.key")},
    };
    for (const auto& c : cases) {
        json configuration = complete();
        configuration["state_folder"] = state.string();
        configuration["report_signing_key"]["file"] = path("report.key");
        configuration["tls"] = {{"certificate", path("scanner.crt")}, {"private_key", path("scanner.key")}};
        if (std::string(c.member) == "report_signing_key")
            configuration["report_signing_key"]["file"] = path(c.file);
        else
            configuration["tls"][c.member] = path(c.file);
        try {
            gw::scanner::Scanner scanner(ScannerConfiguration::read(configuration));
            ADD_FAILURE() << c.expected << ": the scanner was made";
        } catch (const gw::services::ConfigurationError& error) {
            EXPECT_EQ(std::string(error.what()), c.expected);
        }
        EXPECT_FALSE(std::filesystem::exists(state)) << c.expected;
    }
}
