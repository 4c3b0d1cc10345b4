/*
 * Turns the parsed JSON configuration into a checked ScannerConfiguration, or throws a
 * ConfigurationError naming the member at fault. The small predicates judge single texts by form
 * alone, without looking anything up on the network. read() walks the object member by member,
 * fills in defaults for what is left out, and stores the report key and brand list only as paths.
 * The brand list is opened separately by readBrandNames(), which takes the names out of its
 * "name=domain" lines.
 */
#include "services/scanner/ScannerConfiguration.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <thread>

#include "protocol/Ed25519.h"
#include "protocol/FlightCheckBase64URL.h"
#include "services/common/CallerAddress.h"
#include "services/common/ConfigurationFile.h"

namespace gw::scanner {

using services::ConfigurationError;
using Members = services::ConfigurationFile::Members;

namespace {

// "https://host" or "https://host:port": no user, path, query or fragment.
bool isBareHTTPSOrigin(const std::string& text) {
    if (text.rfind("https://", 0) != 0 || text.size() > 2048)
        return false;
    const std::string authority = text.substr(8);
    if (authority.empty())
        return false;
    return std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

bool isIPAddress(const std::string& text, int family) {
    // 16 bytes hold an IPv6 address, the larger of the two families; only whether the text parses
    // matters, the bytes are dropped.
    unsigned char bytes[16];
    return ::inet_pton(family, text.c_str(), bytes) == 1;
}

// A name server as the resolver takes it: "192.0.2.53", "192.0.2.53:53", "[2001:db8::53]" or
// "[2001:db8::53]:53".
bool isNameServer(const std::string& text) {
    std::string address = text, port;
    if (text.starts_with("[")) {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        address = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return false;
        if (!rest.empty()) port = rest.substr(1);
        if (!isIPAddress(address, AF_INET6)) return false;
    } else {
        // An IPv6 address without brackets fails here: "2001:db8::53" is cut at its first colon,
        // and "2001" is no IPv4 address.
        if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
            address = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (!isIPAddress(address, AF_INET)) return false;
    }
    if (port.empty()) return true;
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole text must be the number, so "53x" fails on the end pointer, "053" on its leading
    // zero, "70000" on the range, and a number too large for an int on the error code.
    return error == std::errc() && end == port.data() + port.size() && port.front() != '0' && number >= 1 && number <= 65535;
}

// Also used for the processor manifest's version, so a change to this alphabet or length changes
// what is accepted there too.
bool isKeyID(const std::string& text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// Upper case is refused because the digest is later compared with the scanner's own as plain text.
bool isLowercaseHexDigest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

int ScannerConfiguration::defaultPoolSize() {
    // hardware_concurrency() may return 0 when the count is unknown, and 1 / 2 is 0 as well; max
    // keeps at least one visit slot. Eight threads give 4.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

// Members are asked for before finish() is called on their object, so a new member must be read
// above that call.
ScannerConfiguration ScannerConfiguration::read(const nlohmann::json& object) {
    ScannerConfiguration c;
    Members root(object, "");
    c.origin = root.text("origin");
    if (!isBareHTTPSOrigin(c.origin))
        throw ConfigurationError("origin must be an https origin without a path");
    c.issuer = root.text("issuer");
    if (!isBareHTTPSOrigin(c.issuer))
        throw ConfigurationError("issuer must be an https origin without a path");
    for (const auto& [id, key] : root.textMap("grant_public_keys")) {
        // The order of the tests below matters: the decoded bytes are touched only once decoding
        // succeeded, and the key check sees exactly 32 bytes.
        const auto bytes = FlightCheckBase64URL::decode(key);
        if (!isKeyID(id) || !bytes || bytes->size() != 32 || !Ed25519::isAcceptablePublicKey(*bytes))
            throw ConfigurationError("grant_public_keys must map key IDs to Ed25519 public keys in base64url");
        c.grantPublicKeys[id] = *bytes;
    }
    if (c.grantPublicKeys.empty())
        throw ConfigurationError("grant_public_keys must name at least one key");
    Members reportKey = root.object("report_signing_key");
    c.reportKeyID = reportKey.text("id");
    if (!isKeyID(c.reportKeyID))
        throw ConfigurationError("report_signing_key.id must be a key ID");
    c.reportKeyFile = reportKey.text("file");
    reportKey.finish();
    Members listen = root.object("listen");
    c.http.host = listen.text("host");
    if (!isIPAddress(c.http.host, AF_INET) && !isIPAddress(c.http.host, AF_INET6))
        throw ConfigurationError("listen.host must be an IPv4 or IPv6 address");
    // Port 0 (any free port) cannot be configured; only Scanner's portOverride can ask for it.
    c.http.port = static_cast<int>(listen.integer("port", 1, 65535));
    listen.finish();
    auto tls = root.optionalObject("tls");
    auto proxy = root.optionalObject("reverse_proxy");
    // Equal means both or neither. Past this check exactly one is set, which is why the else
    // branch below may use proxy without testing it.
    if (tls.has_value() == proxy.has_value())
        throw ConfigurationError("exactly one of tls and reverse_proxy must be given");
    if (tls) {
        c.http.tls = services::HttpService::TLS{tls->text("certificate"), tls->text("private_key")};
        tls->finish();
    } else {
        c.http.callerHeader = proxy->text("caller_header");
        if (auto addresses = proxy->optionalTextList("addresses")) {
            // A given list replaces the default addresses instead of adding to them; without one
            // the defaults stay.
            c.http.proxyAddresses.clear();
            for (const auto& address : *addresses) {
                const auto canonical = services::CallerAddress::canonical(address);
                if (!canonical) throw ConfigurationError("reverse_proxy.addresses must list IPv4 or IPv6 addresses");
                c.http.proxyAddresses.push_back(*canonical);
            }
        }
        proxy->finish();
    }
    if (auto connections = root.optionalObject("connections")) {
        if (const auto total = connections->optionalInteger("total", 1, 1'000'000))
            c.http.connectionLimit = static_cast<std::size_t>(*total);
        if (const auto perCaller = connections->optionalInteger("per_caller", 1, 1'000'000))
            c.http.connectionsPerCaller = static_cast<std::size_t>(*perCaller);
        connections->finish();
    }
    c.stateFolder = root.text("state_folder");
    if (!c.stateFolder.is_absolute())
        throw ConfigurationError("state_folder must be an absolute path");
    if (auto store = root.optionalObject("store"))
        c.store = services::StoreConfiguration::read(std::move(*store));
    // Set before "visits" is looked at, so the default holds both when that object is missing and
    // when it gives no "pool".
    c.poolSize = defaultPoolSize();
    if (auto visits = root.optionalObject("visits")) {
        c.poolSize = static_cast<int>(visits->optionalInteger("pool", 1, 64).value_or(c.poolSize));
        c.queueSize = static_cast<int>(visits->optionalInteger("queue", 0, 1024).value_or(c.queueSize));
        // The 20 seconds apply when "visits" is given without a time limit; without "visits" the
        // field keeps its initial value.
        c.visitTimeLimit = std::chrono::seconds(visits->optionalInteger("time_limit_seconds", 5, 120).value_or(20));
        visits->finish();
    }
    if (auto servers = root.optionalText("dns_servers")) {
        std::size_t start = 0;
        while (start <= servers->size()) {
            const std::size_t comma = servers->find(',', start);
            const std::string server = servers->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (server.size() > 64 || !isNameServer(server))
                throw ConfigurationError("dns_servers must be a comma-separated list of IP addresses, each with an optional "
                                         "port (192.0.2.53:53, [2001:db8::53]:53)");
            c.dnsServers.push_back(server);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (auto brands = root.optionalText("brand_list")) {
        c.brandList = *brands;
        if (!c.brandList.is_absolute())
            throw ConfigurationError("brand_list must be an absolute path");
    }
    if (root.has("allow_loopback_targets"))
        c.allowLoopbackTargets = root.boolean("allow_loopback_targets");
    // When given, Scanner compares both values with its own pins and refuses to start if either
    // differs; when left out, that comparison is skipped.
    if (auto manifest = root.optionalObject("processor_manifest")) {
        PinnedManifest pinned{manifest->text("version"), manifest->text("digest")};
        manifest->finish();
        if (!isKeyID(pinned.version))
            throw ConfigurationError("processor_manifest.version must be a version as --print-pins prints it");
        if (!isLowercaseHexDigest(pinned.digest))
            throw ConfigurationError("processor_manifest.digest must be 64 lower-case hexadecimal digits");
        c.processorManifest = std::move(pinned);
    }
    root.finish();
    return c;
}

// Returns the names in file order, duplicates included; a file with only comments and blank lines
// gives an empty list. One malformed line refuses the whole file.
std::vector<std::string> readBrandNames(const std::filesystem::path& file) {
    constexpr std::uintmax_t maximumBytes = 4 * 1024 * 1024;
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    // The size is checked before any line is read, so an oversized file is never loaded; exactly 4
    // MiB still passes.
    if (error || size > maximumBytes || !in)
        throw ConfigurationError("brand_list: the file " + file.string() + " cannot be read or is over 4 MiB");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        // getline leaves the '\r' of a CRLF line ending in place; without this a blank line in
        // such a file would be taken for a malformed entry.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t equals = line.find('=');
        // The position of '=' is also the length of the name, in bytes: "Example Bank=example.com"
        // gives 12 and the name "Example Bank". Names of 1 to 128 bytes pass, and what follows the
        // '=' is not looked at.
        if (equals == 0 || equals == std::string::npos || equals > 128)
            throw ConfigurationError("brand_list: the file " + file.string() + " holds a line that is not \"name=domain,...\"");
        names.push_back(line.substr(0, equals));
    }
    return names;
}

}  // namespace gw::scanner
