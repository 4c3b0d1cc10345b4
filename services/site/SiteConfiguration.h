// The site's configuration: /etc/glintwatch/site.json unless the command line names another file.
// Read strictly (see ConfigurationFile): every member below is known, anything else is refused.
// Paths name files; no key material is ever part of the configuration text.
//
// {
//   "listen": {"host": "127.0.0.1", "port": 8443},
//   "tls": {"certificate": "/etc/glintwatch/site.crt", "key": "/etc/glintwatch/site.key"},
//     or "reverse_proxy": {"name": "nginx", "client_address_header": "X-Forwarded-For",
//                          "addresses": ["127.0.0.1", "::1"]},
//        (addresses optional, loopback by default: the proxy's own addresses. The header names
//        the caller only on a connection from one of them, by its last value, and only when that
//        is an IP address; any other connection's caller is its own address)
//   "workers": 16,                                        (optional: threads for the work that
//                   waits on the store; a caller holds at most a quarter of them. RDAP lookups
//                   hold none: they wait on one event loop)
//   "connections": {"total": 4096, "per_caller": 64},     (optional; per_caller counts a peer
//                   address, an IPv6 one by its /64, so behind a reverse proxy it bounds the
//                   proxy's connections)
//   "site_origin": "https://glintwatch.example",
//   "store": {"sqlite": "/var/lib/glintwatch-site/site.sqlite"},  or {"postgresql": "..."} (StoreConfiguration)
//   "grant_key": {"id": "site-grant-2026-12", "file": "/etc/glintwatch/site-grant.key"},
//   "rdap": {"bootstrap": "/var/lib/glintwatch-site/dns.json",
//            "timeout_seconds": 5, "ca_file": "..." (both optional; ca_file replaces
//            the system's authorities for RDAP servers),
//            "lookups_per_server": 16, "queued_per_server": 64, "hold_down_seconds": 60
//            (optional: one RDAP server's lookups running at once and waiting for their turn,
//            and how long a server whose lookup timed out is not asked: RDAPServers)},
//   "threat_data": {"bundle": "/var/lib/glintwatch-site/threat-data", "public_key": "<Base64 of 32 bytes>"},
//   "allowances": {"cloud_checks_per_day": 200, "visits_per_day": 3, "visits_per_month": 20,
//                  "attempts_per_day": 6, "attempts_per_month": 40, "reports_per_hour": 5},
//   "reports": {"retention_days": 90, "total_bytes": 268435456},   (optional: how long problem
//              reports are kept, and how many bytes of them at most)
//   "scanner": {"origin": "https://scanner.glintwatch.example", "region": "eu-central",
//               "processor_manifest": {"version": "pm-1.4.0", "digest": "<64 hex>"},
//               "profile": {"version": "profile-7", "digest": "<64 hex>"},
//               "report_signing_key_id": "report-2026-12",
//               "receipt_keys": {"<key ID>": "<base64url of 32 bytes>"}}
// }
//
// Without "scanner", Flight Check is answered as switched off ("service_disabled").
//
// Reading checks each value's form, and that keys are keys and the report signing key is among
// the receipt keys. The files named are checked when the site starts (checkFiles), before it
// touches its store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/common/ConfigurationFile.h"
#include "services/common/StoreConfiguration.h"

namespace gw::services::site {

struct SiteConfiguration {
    std::string host;
    int port = 0;
    struct TLS {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };
    std::optional<TLS> tls;
    struct ReverseProxy {
        std::string name;
        std::string clientAddressHeader;
        std::vector<std::string> addresses = {"127.0.0.1", "::1"};  // the proxy's
    };
    std::optional<ReverseProxy> reverseProxy;
    std::int64_t workers = 16;
    std::int64_t connectionLimit = 4096;
    std::int64_t connectionsPerCaller = 64;

    std::string siteOrigin;
    StoreConfiguration store;
    std::string grantKeyID;
    std::filesystem::path grantKeyFile;

    std::filesystem::path rdapBootstrap;
    std::int64_t rdapTimeoutSeconds = 5;
    std::optional<std::filesystem::path> rdapCAFile;
    std::int64_t rdapLookupsPerServer = 16;
    std::int64_t rdapQueuedPerServer = 64;
    std::int64_t rdapHoldDownSeconds = 60;

    std::filesystem::path threatDataBundle;
    std::string threatDataPublicKey;  // standard Base64 of 32 bytes, 44 characters

    struct Allowances {
        std::int64_t cloudChecksPerDay = 200;
        std::int64_t visitsPerDay = 3;
        std::int64_t visitsPerMonth = 20;
        std::int64_t attemptsPerDay = 6;
        std::int64_t attemptsPerMonth = 40;
        std::int64_t reportsPerHour = 5;
    } allowances;

    struct Scanner {
        std::string origin;
        std::string region;
        std::string manifestVersion;
        std::string manifestDigest;
        std::string profileVersion;
        std::string profileDigest;
        std::string reportSigningKeyID;
        std::map<std::string, std::string> receiptKeys;  // key ID -> 32 raw bytes
    };
    std::optional<Scanner> scanner;

    struct Reports {
        std::int64_t retentionDays = 90;
        std::int64_t totalBytes = 256 * 1024 * 1024;
    } reports;

    // Throws ConfigurationError naming the member at fault.
    static SiteConfiguration read(const std::filesystem::path& file);
    static SiteConfiguration fromText(std::string_view text);
    // The TLS certificate and key and the RDAP authorities: each file there, readable and of its
    // form. Throws ConfigurationError naming the member and the file.
    void checkFiles() const;
};

// An origin as the site names itself and the scanner: "https://host[:port]" with a lower-case
// host, or "http://" for a loopback host (local deployments).
bool isServiceOrigin(std::string_view text);
// The token form of key IDs, versions and regions: 1 to 160 of A-Z a-z 0-9 . _ : / + -
bool isToken(std::string_view text);
bool isLowercaseHexDigest(std::string_view text);
// An IPv4 or IPv6 address in its text form, as a listener binds to it.
bool isIPAddress(std::string_view text);

}  // namespace gw::services::site
