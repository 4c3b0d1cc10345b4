/*
 * Loads a table from domain suffixes to RDAP servers and answers which server serves a domain.
 * Reading a file checks and loads its bytes, then hands them to the parser, which gives either a
 * whole table or nothing; the lookups only read that table. Suffixes are lowered when stored but a
 * looked-up domain is not, so callers pass it in lower case.
 */
#include "services/site/RDAPBootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "services/common/ConfigurationFile.h"
#include "protocol/FlightCheckStrictJSON.h"

namespace gw::services::site {

namespace {

std::string lowerASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

RDAPBootstrap RDAPBootstrap::read(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
    // regular-file test below then refuses it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ConfigurationError("the file " + file.string() + " " + ConfigurationFile::whyNotOpened(file, errno));
    struct stat info {};
    std::string text;
    // Asked of the open descriptor, so type and size belong to the file being read even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              static_cast<std::size_t>(info.st_size) <= maximumBytes;
    if (ok) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t filled = 0;
        // One read may return fewer bytes than asked for, so it repeats until the text is full. An
        // error or an early end leaves it short, and the file is refused.
        while (filled < text.size()) {
            const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ok = filled == text.size();
    }
    ::close(fd);
    if (!ok) throw ConfigurationError("the file " + file.string() + " is not a regular file of 1 byte to 1 MiB");
    auto bootstrap = parse(text);
    if (!bootstrap) throw ConfigurationError("the file " + file.string() + " is not an RDAP bootstrap file");
    return std::move(*bootstrap);
}

std::optional<RDAPBootstrap> RDAPBootstrap::parse(std::string_view text) {
    if (text.size() > maximumBytes) return std::nullopt;
    const auto json = FlightCheckStrictJSON::decode(text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto services = json->find("services");
    if (services == json->end() || !services->is_array()) return std::nullopt;
    RDAPBootstrap bootstrap;
    for (const auto& service : *services) {
        // [[suffix, ...], [url, ...]]
        if (!service.is_array() || service.size() != 2 || !service[0].is_array() || !service[1].is_array()) {
            return std::nullopt;
        }
        // The first acceptable https address serves every suffix of the entry. An entry without
        // one adds nothing but does not spoil the file, whereas a malformed entry refuses it all.
        std::optional<std::string> server;
        for (const auto& url : service[1]) {
            if (!url.is_string()) return std::nullopt;
            std::string text = url.get<std::string>();
            if (!server && text.starts_with("https://") && text.size() > 8 && text.size() <= 2048) {
                if (!text.ends_with('/')) text += '/';
                server = std::move(text);
            }
        }
        for (const auto& suffix : service[0]) {
            if (!suffix.is_string() || suffix.get_ref<const std::string&>().empty()) return std::nullopt;
            if (server) bootstrap.servers_.emplace(lowerASCII(suffix.get<std::string>()), *server);
        }
    }
    return bootstrap;
}

std::optional<std::string> RDAPBootstrap::serverFor(std::string_view domain) const {
    // Longest suffix first: "example.co.uk" tries "example.co.uk", "co.uk", then "uk".
    for (std::size_t start = 0; start < domain.size();) {
        const auto found = servers_.find(domain.substr(start));
        if (found != servers_.end()) return found->second;
        const auto dot = domain.find('.', start);
        if (dot == std::string_view::npos) break;
        // Moving past the dot means only whole labels match: "notexample.uk" never finds
        // "example.uk". An empty domain or a trailing dot ends the loop without an answer.
        start = dot + 1;
    }
    return std::nullopt;
}

std::vector<std::string> RDAPBootstrap::servers() const {
    std::vector<std::string> servers;
    for (const auto& [suffix, server] : servers_) servers.push_back(server);
    // Many suffixes can share a server, and unique drops only neighbouring repeats, so the sort
    // must come first.
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

}  // namespace gw::services::site
