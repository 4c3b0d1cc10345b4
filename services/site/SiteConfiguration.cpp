/*
 * Turns the JSON text of the site's configuration into a SiteConfiguration, or throws
 * ConfigurationError at the first value it refuses. Both entry points, one for a file and one for
 * text, end in the same walk over the root object, which fills defaults, checks each value's form
 * with the small predicates at the end, and calls finish() on an object only after its last member
 * has been asked for. The walk opens none of the files it finds named. That is left to
 * checkFiles(), which the site's constructor calls before it opens the store.
 */
#include "services/site/SiteConfiguration.h"

#include <arpa/inet.h>

#include "protocol/Base64.h"
#include "protocol/Ed25519.h"
#include "protocol/FlightCheckBase64URL.h"
#include "services/common/CallerAddress.h"
#include "services/common/TLSFiles.h"

namespace gw::services::site {

namespace {

using ConfigurationFile::Members;

// Fills a local value and returns it only at the end, so a refused configuration never reaches the
// caller half read.
SiteConfiguration readMembers(const nlohmann::json& json) {
    SiteConfiguration c;
    Members root(json, "");

    auto listen = root.object("listen");
    c.host = listen.text("host");
    if (!isIPAddress(c.host)) throw ConfigurationError("listen.host must be an IPv4 or IPv6 address");
    // Port 0 is refused here; a free port can be asked for only through
    // Site::Options::portOverride.
    c.port = static_cast<int>(listen.integer("port", 1, 65535));
    listen.finish();

    // The two sides are equal when both members are given or neither is. Site::start() relies on
    // this: with no TLS it reads reverseProxy without testing it.
    if (root.has("tls") == root.has("reverse_proxy")) {
        throw ConfigurationError("exactly one of tls and reverse_proxy must be given");
    }
    if (auto tls = root.optionalObject("tls")) {
        c.tls = SiteConfiguration::TLS{tls->text("certificate"), tls->text("key")};
        tls->finish();
    }
    if (auto proxy = root.optionalObject("reverse_proxy")) {
        SiteConfiguration::ReverseProxy reverseProxy;
        reverseProxy.name = proxy->text("name");
        reverseProxy.clientAddressHeader = proxy->text("client_address_header");
        if (auto addresses = proxy->optionalTextList("addresses")) {
            // The struct starts with the two loopback addresses. A given list replaces them
            // instead of adding to them, and an absent one leaves them in place.
            reverseProxy.addresses.clear();
            for (const auto& address : *addresses) {
                // The canonical form is what is kept, not the text as written, and one entry
                // without such a form refuses the whole configuration.
                const auto canonical = CallerAddress::canonical(address);
                if (!canonical) throw ConfigurationError("reverse_proxy.addresses must list IPv4 or IPv6 addresses");
                reverseProxy.addresses.push_back(*canonical);
            }
        }
        proxy->finish();
        c.reverseProxy = std::move(reverseProxy);
    }
    // This literal repeats the struct's own initializer, as those of rdap below do, so a new
    // default has to be changed in both places. The connection limits avoid that by falling back
    // to the value already in c.
    c.workers = root.optionalInteger("workers", 1, 1024).value_or(16);
    if (auto connections = root.optionalObject("connections")) {
        c.connectionLimit = connections->optionalInteger("total", 1, 1'000'000).value_or(c.connectionLimit);
        c.connectionsPerCaller =
            connections->optionalInteger("per_caller", 1, 1'000'000).value_or(c.connectionsPerCaller);
        connections->finish();
    }

    c.siteOrigin = root.text("site_origin");
    if (!isServiceOrigin(c.siteOrigin)) throw ConfigurationError("site_origin must be an https origin without a path");

    c.store = StoreConfiguration::read(root.object("store"));

    auto grant = root.object("grant_key");
    c.grantKeyID = grant.text("id");
    if (!isToken(c.grantKeyID)) throw ConfigurationError("grant_key.id is not a key ID");
    c.grantKeyFile = grant.text("file");
    grant.finish();

    auto rdap = root.object("rdap");
    c.rdapBootstrap = rdap.text("bootstrap");
    c.rdapTimeoutSeconds = rdap.optionalInteger("timeout_seconds", 1, 30).value_or(5);
    if (auto ca = rdap.optionalText("ca_file")) c.rdapCAFile = *ca;
    c.rdapLookupsPerServer = rdap.optionalInteger("lookups_per_server", 1, 1024).value_or(16);
    c.rdapQueuedPerServer = rdap.optionalInteger("queued_per_server", 0, 4096).value_or(64);
    c.rdapHoldDownSeconds = rdap.optionalInteger("hold_down_seconds", 1, 3600).value_or(60);
    rdap.finish();

    auto threatData = root.object("threat_data");
    c.threatDataBundle = threatData.text("bundle");
    c.threatDataPublicKey = threatData.text("public_key");
    // Decoded only to be checked: the configuration keeps the Base64 text. 32 bytes make 11 groups
    // of 4 characters, hence the 44 in the message.
    const auto threatKey = Base64::decodeStrict(c.threatDataPublicKey);
    if (!threatKey || threatKey->size() != 32 || !Ed25519::isAcceptablePublicKey(*threatKey)) {
        throw ConfigurationError("threat_data.public_key is not an Ed25519 public key in Base64 (44 characters)");
    }
    threatData.finish();

    if (auto allowances = root.optionalObject("allowances")) {
        // Each member falls back to its own present value, so giving only visits_per_day leaves
        // the other five at the struct's defaults.
        auto& a = c.allowances;
        constexpr std::int64_t most = 1'000'000'000;
        a.cloudChecksPerDay = allowances->optionalInteger("cloud_checks_per_day", 1, most).value_or(a.cloudChecksPerDay);
        a.visitsPerDay = allowances->optionalInteger("visits_per_day", 1, most).value_or(a.visitsPerDay);
        a.visitsPerMonth = allowances->optionalInteger("visits_per_month", 1, most).value_or(a.visitsPerMonth);
        a.attemptsPerDay = allowances->optionalInteger("attempts_per_day", 1, most).value_or(a.attemptsPerDay);
        a.attemptsPerMonth = allowances->optionalInteger("attempts_per_month", 1, most).value_or(a.attemptsPerMonth);
        a.reportsPerHour = allowances->optionalInteger("reports_per_hour", 1, most).value_or(a.reportsPerHour);
        allowances->finish();
    }

    if (auto reports = root.optionalObject("reports")) {
        // An absent "reports" object skips this block and keeps both defaults.
        c.reports.retentionDays = reports->optionalInteger("retention_days", 1, 36'500).value_or(c.reports.retentionDays);
        // At least one report of the largest size fits.
        c.reports.totalBytes = reports->optionalInteger("total_bytes", 65'536, std::int64_t{1} << 50).value_or(c.reports.totalBytes);
        reports->finish();
    }

    if (auto scanner = root.optionalObject("scanner")) {
        // Built apart and moved into c after its last check; c.scanner stays empty when the object
        // is absent, which is what switches Flight Check off.
        SiteConfiguration::Scanner s;
        s.origin = scanner->text("origin");
        if (!isServiceOrigin(s.origin)) throw ConfigurationError("scanner.origin must be an https origin without a path");
        s.region = scanner->text("region");
        auto manifest = scanner->object("processor_manifest");
        s.manifestVersion = manifest.text("version");
        s.manifestDigest = manifest.text("digest");
        manifest.finish();
        auto profile = scanner->object("profile");
        s.profileVersion = profile.text("version");
        s.profileDigest = profile.text("digest");
        profile.finish();
        s.reportSigningKeyID = scanner->text("report_signing_key_id");
        if (!isToken(s.region) || !isToken(s.manifestVersion) || !isToken(s.profileVersion) ||
            !isToken(s.reportSigningKeyID)) {
            throw ConfigurationError("scanner: region, versions and key IDs must be tokens");
        }
        if (!isLowercaseHexDigest(s.manifestDigest) || !isLowercaseHexDigest(s.profileDigest)) {
            throw ConfigurationError("scanner: digests must be 64 lower-case hexadecimal digits");
        }
        for (const auto& [id, encoded] : scanner->textMap("receipt_keys")) {
            const auto key = FlightCheckBase64URL::decode(encoded);
            // The order matters: the decoded key is tested for presence before its size is read,
            // and for its 32 bytes before the Ed25519 check sees it.
            if (!isToken(id) || !key || key->size() != 32 || !Ed25519::isAcceptablePublicKey(*key)) {
                throw ConfigurationError("scanner.receipt_keys: each key is a key ID and an Ed25519 public key in base64url");
            }
            // Held as raw bytes, unlike the threat-data key, which stays encoded.
            s.receiptKeys[id] = *key;
        }
        // Has to follow the loop that fills the map; an empty receipt_keys is refused here too, as
        // it can contain no ID.
        if (!s.receiptKeys.contains(s.reportSigningKeyID)) {
            throw ConfigurationError("scanner.report_signing_key_id does not name one of scanner.receipt_keys");
        }
        scanner->finish();
        c.scanner = std::move(s);
    }
    // Comes after every optional member has been asked for, so a misspelt name such as "worker" is
    // refused instead of quietly leaving the default.
    root.finish();
    return c;
}

}  // namespace

SiteConfiguration SiteConfiguration::read(const std::filesystem::path& file) {
    return readMembers(ConfigurationFile::load(file));
}

SiteConfiguration SiteConfiguration::fromText(std::string_view text) {
    return readMembers(ConfigurationFile::fromText(text));
}

// Does nothing behind a reverse proxy with no ca_file. The grant key and the RDAP bootstrap are
// not covered here, because the site's constructor reads those itself.
void SiteConfiguration::checkFiles() const {
    if (tls) TLSFiles::checkPair(tls->certificate, "tls.certificate", tls->key, "tls.key");
    if (rdapCAFile) TLSFiles::checkAuthorities(*rdapCAFile, "rdap.ca_file");
}

bool isIPAddress(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise. The 16 bytes fit
    // either family, and what is written there is discarded.
    const std::string address(text);
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, address.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

bool isServiceOrigin(std::string_view text) {
    std::string_view rest;
    bool plain = false;
    if (text.starts_with("https://")) {
        rest = text.substr(8);
    } else if (text.starts_with("http://")) {
        rest = text.substr(7);
        plain = true;
    } else {
        return false;
    }
    // Without a colon, rfind gives npos and the host is all of rest. With several, only the last
    // splits off a port, and the host check below refuses those left over, so a bracketed IPv6
    // host does not pass.
    const auto colon = rest.rfind(':');
    std::string_view host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        // Length and digits are tested before stoi, which therefore sees at most 99999 and cannot
        // throw. "8443" passes; "0", "0443" and "65536" do not.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
            port.front() == '0' || std::stoi(std::string(port)) > 65535) {
            return false;
        }
    }
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    }
    if (host.front() == '.' || host.back() == '.' || host.front() == '-') return false;
    if (plain) return host == "localhost" || host.starts_with("127.");
    return true;
}

// Compares against ASCII ranges, so the process's locale has no say. The empty text is refused,
// 160 characters pass and 161 do not.
bool isToken(std::string_view text) {
    if (text.empty() || text.size() > 160) return false;
    for (const char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("._:/+-").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isLowercaseHexDigest(std::string_view text) {
    // 64 digits write out 32 bytes; a single upper-case digit refuses the whole text.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace gw::services::site
