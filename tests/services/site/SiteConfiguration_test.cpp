// A site configured by halves refuses to start: one line naming the member (and the file, for a
// file), and its store not even opened.
#include <gtest/gtest.h>

#include <functional>

#include "tests/services/site/SiteFixture.h"

namespace gw {
namespace {

using services::ConfigurationError;

// Spoils one member at a time in a configuration that otherwise starts, and compares the whole
// text of the refusal, first with a site in this process and then with the program itself. Each
// case changes a fresh copy of configuration(), so no change reaches the next case, and refusal()
// turns the outcome of startSite() into a string to compare. After each refusal the store file
// must be absent from the folder. The one start that succeeds therefore comes after the loop,
// where the store it opens can no longer disturb that check.
constexpr const char* manifestDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* profileDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SiteConfiguration : public test::SiteFixture {
protected:
    // report_signing_key_id has to name an entry of receipt_keys; both say report-a here, and one
    // case below breaks just that tie. The receipt key is new at each call and written in
    // base64url, unlike the threat data key, which is plain Base64.
    nlohmann::json withScanner() const {
        auto c = configuration();
        c["scanner"] = {{"origin", "https://scanner.glintwatch.example"},
                        {"region", "eu-central"},
                        {"processor_manifest", {{"version", "pm-1.4.0"}, {"digest", manifestDigest}}},
                        {"profile", {{"version", "profile-7"}, {"digest", profileDigest}}},
                        {"report_signing_key_id", "report-a"},
                        {"receipt_keys", {{"report-a", test::base64URL(test::newKey().publicKey())}}}};
        return c;
    }
    std::string path(const char* name) const { return (folder_.path() / name).string(); }
    // The refusal of a site started with this configuration, or "started".
    std::string refusal(const nlohmann::json& configuration) {
        try {
            // startSite() both reads the configuration and starts the site, so a
            // ConfigurationError from either step ends up as the text returned. An exception of
            // another type is not caught here and fails the test.
            startSite(configuration);
        } catch (const ConfigurationError& error) {
            return error.what();
        }
        // The started site is destroyed at once, so that the helper leaves no running server
        // behind.
        site_.reset();
        return "started";
    }
};

// Base64 of 32 bytes that are no usable public key (the neutral point), and text that is no Base64.
const std::string neutralPoint = Base64::encode(std::string("\x01", 1) + std::string(31, '\0'));

TEST_F(SiteConfiguration, EachHalfConfiguredMemberIsRefusedBeforeTheStoreIsOpened) {
    // A file that exists but holds neither a certificate nor JSON; it serves as the wrong
    // rdap.ca_file and as the wrong rdap.bootstrap.
    folder_.write("not-a-certificate.pem", "just some text\n", 0644);
    // Both links lead to good keys written by SetUp(), so the link itself is the only ground for
    // refusing them.
    std::filesystem::create_symlink(folder_.path() / "grant.key", folder_.path() / "grant-link.key");
    std::filesystem::create_symlink(folder_.path() / "site.key", folder_.path() / "site-link.key");
    // Same authority and same names as the site's own certificate; only the key differs, which is
    // what the last of the TLS cases needs.
    const auto other = siteCA_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    folder_.write("other.crt", other.certificatePEM, 0644);
    struct Case {
        const char* name;
        // A change may edit one member or replace the whole configuration, as the scanner cases do
        // by assigning withScanner() first.
        std::function<void(nlohmann::json&)> change;
        std::string expected;
    };
    // An Ed25519 public key is 32 bytes, which Base64 writes as 44 characters: 11 groups of 4, the
    // last one padded. The string of 44 exclamation marks thus has the right length and fails only
    // for its characters, while neutralPoint decodes properly and fails as a key.
    const Case cases[] = {
        {"threat data key that is no key", [](auto& c) { c["threat_data"]["public_key"] = neutralPoint; },
         "threat_data.public_key is not an Ed25519 public key in Base64 (44 characters)"},
        {"threat data key that is no Base64", [](auto& c) { c["threat_data"]["public_key"] = std::string(44, '!'); },
         "threat_data.public_key is not an Ed25519 public key in Base64 (44 characters)"},
        {"missing RDAP authorities", [&](auto& c) { c["rdap"]["ca_file"] = path("missing-ca.pem"); },
         "rdap.ca_file: the file " + path("missing-ca.pem") + " does not exist"},
        {"RDAP authorities that are no certificates", [&](auto& c) { c["rdap"]["ca_file"] = path("not-a-certificate.pem"); },
         "rdap.ca_file: the file " + path("not-a-certificate.pem") + " holds no PEM certificate"},
        {"missing RDAP bootstrap file", [&](auto& c) { c["rdap"]["bootstrap"] = path("missing.json"); },
         "rdap.bootstrap: the file " + path("missing.json") + " does not exist"},
        {"RDAP bootstrap file of another form", [&](auto& c) { c["rdap"]["bootstrap"] = path("not-a-certificate.pem"); },
         "rdap.bootstrap: the file " + path("not-a-certificate.pem") + " is not an RDAP bootstrap file"},
        {"RDAP server asked for no lookup at once", [](auto& c) { c["rdap"]["lookups_per_server"] = 0; },
         "rdap.lookups_per_server is out of range"},
        {"RDAP server held down for no time", [](auto& c) { c["rdap"]["hold_down_seconds"] = 0; },
         "rdap.hold_down_seconds is out of range"},
        {"report signing key not among the receipt keys",
         [&](auto& c) { c = withScanner(), c["scanner"]["report_signing_key_id"] = "report-b"; },
         "scanner.report_signing_key_id does not name one of scanner.receipt_keys"},
        {"receipt key that is no key",
         [&](auto& c) { c = withScanner(), c["scanner"]["receipt_keys"]["report-a"] = test::base64URL(Base64::decodeStrict(neutralPoint).value()); },
         "scanner.receipt_keys: each key is a key ID and an Ed25519 public key in base64url"},
        {"grant key behind a link", [&](auto& c) { c["grant_key"]["file"] = path("grant-link.key"); },
         "grant_key.file: the key file " + path("grant-link.key") + " is a symbolic link"},
        {"missing grant key", [&](auto& c) { c["grant_key"]["file"] = path("missing.key"); },
         "grant_key.file: the key file " + path("missing.key") + " does not exist"},
        {"grant key of another kind", [&](auto& c) { c["grant_key"]["file"] = path("site.key"); },
         "grant_key.file: the key file " + path("site.key") + " does not hold an Ed25519 private key"},
        {"TLS key behind a link", [&](auto& c) { c["tls"]["key"] = path("site-link.key"); },
         "tls.key: the key file " + path("site-link.key") + " is a symbolic link"},
        {"missing TLS certificate", [&](auto& c) { c["tls"]["certificate"] = path("missing.crt"); },
         "tls.certificate: the file " + path("missing.crt") + " does not exist"},
        {"TLS certificate of another key", [&](auto& c) { c["tls"]["certificate"] = path("other.crt"); },
         "tls.certificate: the file " + path("other.crt") + " does not belong to the key in " + path("site.key")},
        {"listen host that is no address", [](auto& c) { c["listen"]["host"] = "not a host"; },
         "listen.host must be an IPv4 or IPv6 address"},
        {"report retention of no day", [](auto& c) { c["reports"] = {{"retention_days", 0}}; },
         "reports.retention_days is out of range"},
        {"report bound smaller than one report", [](auto& c) { c["reports"] = {{"total_bytes", 60'000}}; },
         "reports.total_bytes is out of range"},
        {"proxy address that is a name",
         [](auto& c) {
             // The proxy takes the place of tls, as in the accepted configuration further down, so
             // that the address is what the refusal is about.
             c.erase("tls");
             c["reverse_proxy"] = {{"name", "nginx"}, {"client_address_header", "X-Forwarded-For"}, {"addresses", {"proxy.local"}}};
         },
         "reverse_proxy.addresses must list IPv4 or IPv6 addresses"},
        {"proxy address in brackets",
         [](auto& c) {
             c.erase("tls");
             // Brackets belong to the way a URL writes an IPv6 host; the same address without them
             // is accepted, and is even one of the defaults checked below.
             c["reverse_proxy"] = {{"name", "nginx"}, {"client_address_header", "X-Forwarded-For"}, {"addresses", {"[::1]"}}};
         },
         "reverse_proxy.addresses must list IPv4 or IPv6 addresses"},
        {"no proxy address",
         [](auto& c) {
             c.erase("tls");
             // json::array() is needed for an empty list, since empty braces would make a null. An
             // empty list is refused, whereas leaving the member out gives the two loopback
             // addresses.
             c["reverse_proxy"] = {{"name", "nginx"}, {"client_address_header", "X-Forwarded-For"}, {"addresses", nlohmann::json::array()}};
         },
         "reverse_proxy.addresses must be a non-empty list"},
    };
    for (const auto& c : cases) {
        // The local variable hides the member function of the same name even in its own
        // initialiser, hence this->.
        nlohmann::json configuration = this->configuration();
        c.change(configuration);
        EXPECT_EQ(refusal(configuration), c.expected) << c.name;
        // All cases share one folder and nothing removes the store between them, so after a
        // failure here the later cases fail too; the first name reported is the one to look at.
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "site.sqlite")) << c.name;
    }
    // Whole, it starts; and the members above take what they should.
    auto whole = withScanner();
    // 65,536 is accepted where the table has 60,000 refused, so the lower bound lies between the
    // two.
    whole["reports"] = {{"retention_days", 30}, {"total_bytes", 65'536}};
    whole["listen"]["host"] = "::1";
    EXPECT_EQ(services::site::SiteConfiguration::fromText(whole.dump()).reports.totalBytes, 65'536);
    auto proxied = whole;
    proxied.erase("tls");
    proxied["reverse_proxy"] = {{"name", "nginx"}, {"client_address_header", "X-Forwarded-For"}};
    // With no addresses member, the proxy is taken to be on this computer, under either loopback
    // address.
    EXPECT_EQ(services::site::SiteConfiguration::fromText(proxied.dump()).reverseProxy->addresses,
              (std::vector<std::string>{"127.0.0.1", "::1"}));
    proxied["reverse_proxy"]["addresses"] = {"192.0.2.10", "::ffff:192.0.2.11", "2001:DB8::7"};
    EXPECT_EQ(services::site::SiteConfiguration::fromText(proxied.dump()).reverseProxy->addresses,
              (std::vector<std::string>{"192.0.2.10", "192.0.2.11", "2001:db8::7"}));
    // The IPv6 host was only parsed, never listened on. The real start goes back to IPv4 loopback,
    // so it needs no IPv6 on the computer running the test.
    whole["listen"]["host"] = "127.0.0.1";
    EXPECT_EQ(refusal(whole), "started");
}

// The program's own start: one line on standard error, exit status 1, no store made.
TEST_F(SiteConfiguration, TheProgramRefusesInOneLineAndMakesNoStore) {
    std::filesystem::create_symlink(folder_.path() / "site.key", folder_.path() / "site-link.key");
    const std::string site = std::string(GW_BIN_DIR) + "/glintwatch-site --config ";
    struct Case {
        std::function<void(nlohmann::json&)> change;
        // The complete output, with the program's name in front and the line break at the end;
        // comparing for equality is what proves that there is one line and no more.
        std::string line;
    };
    const Case cases[] = {
        {[&](auto& c) { c["tls"]["key"] = path("site-link.key"); },
         "glintwatch-site: tls.key: the key file " + path("site-link.key") + " is a symbolic link\n"},
        {[&](auto& c) { c["rdap"]["ca_file"] = path("missing-ca.pem"); },
         "glintwatch-site: rdap.ca_file: the file " + path("missing-ca.pem") + " does not exist\n"},
    };
    for (const auto& c : cases) {
        nlohmann::json configuration = this->configuration();
        configuration["listen"]["port"] = test::freeLoopbackPort();
        c.change(configuration);
        const auto file = folder_.write("site.json", configuration.dump(2));
        std::string output;
        // runCommand() waits for the program to end, so each case in this table must be one that
        // is refused: a site that started would go on serving and hold up the test.
        EXPECT_EQ(test::runCommand(site + file.string(), &output), 1);
        EXPECT_EQ(output, c.line);
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "site.sqlite"));
    }
}

}  // namespace
}  // namespace gw
