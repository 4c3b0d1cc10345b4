// The IANA bootstrap file for domain names (RFC 9224, "dns.json"): which RDAP servers answer for
// which top-level domains. The site reads the file the configuration names at start; an
// operator refreshes it by replacing the file and restarting.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::services::site {

class RDAPBootstrap {
public:
    static constexpr std::size_t maximumBytes = 1024 * 1024;

    // Throws ConfigurationError when the file is unreadable, larger than 1 MiB or not of the
    // bootstrap form.
    static RDAPBootstrap read(const std::filesystem::path& file);
    // The same from the file's text; nothing when it is not of the form.
    static std::optional<RDAPBootstrap> parse(std::string_view text);

    // The base URL (https, ending in "/") of the server for the domain's longest listed suffix.
    std::optional<std::string> serverFor(std::string_view domain) const;
    // Every server's base URL, once each.
    std::vector<std::string> servers() const;
    std::size_t size() const { return servers_.size(); }

private:
    std::map<std::string, std::string, std::less<>> servers_;  // suffix ("com", "co.uk") -> base URL
};

}  // namespace gw::services::site
