// The scanner's configuration file (/etc/glintwatch/scanner.json unless a path is given), read
// strictly: every member known, every value in its form. Keys are not in it, only the path of
// the report signing key's own 0600 file.
//
// {
//   "origin": "https://scanner.example",            the grant audience: this scanner's own origin
//   "issuer": "https://glintwatch.example",         the site whose grants are taken
//   "grant_public_keys": {"<key ID>": "<base64url of 32 bytes>"},
//   "report_signing_key": {"id": "<key ID>", "file": "/var/lib/glintwatch-scanner/report-signing.key"},
//   "listen": {"host": "0.0.0.0", "port": 8443},
//   "tls": {"certificate": "...", "private_key": "..."}
//     or "reverse_proxy": {"caller_header": "X-Forwarded-For", "addresses": ["127.0.0.1", "::1"]},
//                 addresses optional, loopback by default: the proxy's own addresses. The header
//                 names the caller only on a connection from one of them, by its last value, and
//                 only when that is an IP address; any other connection's caller is its own address
//   "connections": {"total": 4096, "per_caller": 64},  optional; per_caller counts a peer address,
//                                                    an IPv6 one by its /64 (behind a reverse
//                                                    proxy, the proxy's)
//   "state_folder": "/var/lib/glintwatch-scanner",   the store and the visits' profiles
//   "store": {"postgresql": "..."},                  optional: a store several scanners share
//                                                    (StoreConfiguration); default SQLite in state_folder
//   "visits": {"pool": 2, "queue": 8, "time_limit_seconds": 20},      optional
//   "dns_servers": "192.0.2.53:53,[2001:db8::53]",                     optional; ports default to 53
//   "brand_list": "/var/lib/glintwatch-site/threat-data/brands.txt",   optional; the threat data's
//                 brand list ("name=domain,..." lines), whose names are looked for as brand claims
//   "allow_loopback_targets": false,                                   optional; tests only
//   "processor_manifest": {"version": "glintwatch-scanner-0.1.0", "digest": "<64 hex>"}
//                 optional: the pins this scanner was deployed with (`--print-pins`), the same
//                 as the site's scanner.processor_manifest. The digest covers the browser, its
//                 launch profile, the code tables and the sanitizer, so a start whose browser no
//                 longer gives it (Chromium was updated) is refused: every grant would fail.
// }
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/common/HttpService.h"
#include "services/common/StoreConfiguration.h"

namespace gw::scanner {

struct ScannerConfiguration {
    std::string origin;
    std::string issuer;
    std::map<std::string, std::string> grantPublicKeys;  // key ID -> 32 raw bytes
    std::string reportKeyID;
    std::filesystem::path reportKeyFile;
    services::HttpService::Settings http;
    std::filesystem::path stateFolder;
    std::optional<services::StoreConfiguration> store;  // none: scanner.sqlite in the state folder
    int poolSize = 1;
    int queueSize = 8;
    std::chrono::seconds visitTimeLimit{20};
    std::vector<std::string> dnsServers;
    std::filesystem::path brandList;
    bool allowLoopbackTargets = false;
    struct PinnedManifest {
        std::string version;
        std::string digest;  // 64 lower-case hexadecimal
    };
    std::optional<PinnedManifest> processorManifest;
    // Tests only, never read from the file: the base64 SHA-256 of a test authority's public key
    // that the browser accepts as if it were a public one.
    std::string testTrustedKeySHA256;
    // Tests only, never read from the file: how long a visit waits after the page's load for what
    // its scripts do next, for a test machine too busy to run a page's timers on time (none: the
    // browser cell's own).
    std::optional<std::chrono::milliseconds> testSettleTime;
    // Tests only, never read from the file: another bubblewrap, to show a scanner whose visits
    // cannot be isolated.
    std::string testBubblewrapPath;

    // Throws services::ConfigurationError naming the member that was refused.
    static ScannerConfiguration read(const nlohmann::json& object);
    // Half the processors, at least one.
    static int defaultPoolSize();
};

// The brand names of a brand list: the text before "=" on each line that is not empty or a "#"
// comment, each 1 to 128 bytes. Throws services::ConfigurationError, naming the member and the
// file, when the file cannot be read, is over 4 MiB or holds a line of another form.
std::vector<std::string> readBrandNames(const std::filesystem::path& file);

}  // namespace gw::scanner
