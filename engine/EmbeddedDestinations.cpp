// Addresses of other sites carried inside a link: written out in its path, query or fragment, or
// given as the value of a redirect parameter.
#include <algorithm>
#include <array>

#include "engine/Checks.h"
#include "engine/EncodedURLText.h"
#include "engine/WebURL.h"

namespace gw {

std::span<const std::string_view> Checks::redirectParameterNames() {
    static constexpr std::array<std::string_view, 25> names = {
        "url",      "uri",      "u",        "link",         "target",     "destination", "dest",
        "to",       "redirect", "redirect_url", "redirect_uri", "return",  "return_to",   "return_url",
        "returnurl", "next",    "continue", "goto",         "go",         "out",         "external",
        "forward",  "relay",    "callback", "callback_url",
    };
    return names;
}

bool Checks::isRedirectParameterNormalizedName(std::string_view name) {
    // Twenty-five short names: comparing them in turn costs less than hashing the name.
    const auto names = redirectParameterNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

// How a byte of a simple parameter name normalises: letters to lower case, "-" and "." to "_",
// digits and "_" as they are; 0 for every byte that makes the name take the full way.
constexpr std::array<char, 256> simpleNameBytes = [] {
    std::array<char, 256> table{};
    for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = c;
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = static_cast<char>(c - 'A' + 'a');
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = c;
    table['_'] = '_';
    table['-'] = '_';
    table['.'] = '_';
    return table;
}();

}  // namespace

bool Checks::isRedirectParameterName(std::string_view name) {
    // Names of letters, digits, "_", "-" and "." alone (nearly all) normalise byte by byte, done
    // here in a small buffer; the rest take the full way.
    constexpr std::size_t longest = 16;  // longer than every listed name
    std::array<char, longest> buffer{};
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = simpleNameBytes[static_cast<unsigned char>(name[i])];
        if (c == 0) return isRedirectParameterNormalizedName(EncodedURLText::normalizedParameterName(name));
        if (i < longest) buffer[i] = c;
    }
    return name.size() <= longest && isRedirectParameterNormalizedName(std::string_view(buffer.data(), name.size()));
}

std::optional<DissectedURL> Checks::embeddedDestination(const DissectedURL& link, const PublicSuffixList& psl) {
    auto found = findEmbedded(link, psl, true);
    if (!found) return std::nullopt;
    auto parsed = WebURL::parse(found->text);  // accepted: its host was
    if (!parsed) return std::nullopt;
    if (found->isIPHost) return DissectedURL::dissect(std::move(*parsed), psl);
    return DissectedURL::dissect(std::move(*parsed), std::move(found->registrableDomain));
}

std::optional<Checks::EmbeddedFinding> Checks::findEmbedded(const DissectedURL& link, const PublicSuffixList& psl,
                                                           bool forDissection) {
    const std::string& site = siteOf(link);
    std::size_t attempts = 0;

    // One candidate: counted, its host parsed and its site compared with the link's own. Only
    // the host decides whether a text parses, so the rest of it is never decoded here.
    const auto attempt = [&](std::string_view candidate) -> std::optional<EmbeddedFinding> {
        ++attempts;
        auto parsed = WebURL::parseHost(candidate);
        if (!parsed) return std::nullopt;
        if (DissectedURL::isIPAddress(parsed->host)) {
            if (parsed->host == site) return std::nullopt;
            return EmbeddedFinding{forDissection ? std::string(candidate) : std::string(), std::move(*parsed), true,
                                   std::nullopt};
        }
        // The registrable domain of a canonical host ends it at a label boundary, so a host that
        // does not end so with the link's site belongs to another site whatever the list says: the
        // list is asked only when the host may share the site, or when the finding is to be dissected.
        const std::string_view host = parsed->host;
        const bool mayShareSite =
            host.ends_with(site) && (host.size() == site.size() || host[host.size() - site.size() - 1] == '.');
        if (!mayShareSite && !forDissection) {
            return EmbeddedFinding{std::string(), std::move(*parsed), false, std::nullopt};
        }
        auto domain = psl.registrableDomain(parsed->host, false);
        if ((domain ? *domain : parsed->host) == site) return std::nullopt;
        return EmbeddedFinding{forDissection ? std::string(candidate) : std::string(), std::move(*parsed), false,
                               std::move(domain)};
    };
    // Once the attempts are spent every further candidate is passed over, so the test ends there.
    const auto spent = [&] { return attempts >= maxParseAttempts; };

    // The decoded query serves both passes. Without a "%" decoding leaves it as it is.
    std::string decodedQuery;
    std::string_view query;
    if (link.query) {
        if (link.query->find('%') == std::string::npos) {
            query = *link.query;
        } else {
            decodedQuery = EncodedURLText::percentDecoded(*link.query);
            query = decodedQuery;
        }
    }

    // First pass: addresses written out in full.
    const auto searchText = [&](std::string_view text, const std::string_view* decoded) -> std::optional<EmbeddedFinding> {
        // Without "://" and without escapes that could hide one, the text holds no address.
        if (spent() || (text.find("://") == std::string_view::npos && text.find('%') == std::string_view::npos)) {
            return std::nullopt;
        }
        std::string decodedHere;
        if (!decoded) decodedHere = EncodedURLText::percentDecoded(text);
        EncodedURLText::WebURLScanner candidates(decoded ? *decoded : std::string_view(decodedHere));
        while (const auto candidate = candidates.next()) {
            if (spent()) return std::nullopt;
            if (auto found = attempt(*candidate)) return found;
        }
        return std::nullopt;
    };
    if (auto found = searchText(link.path, nullptr)) return found;
    if (link.query) {
        if (auto found = searchText(*link.query, &query)) return found;
    }
    if (link.fragment) {
        if (auto found = searchText(*link.fragment, nullptr)) return found;
    }

    // Second pass: redirect parameters.
    if (!link.query || spent()) return std::nullopt;
    const std::string_view all = query;
    std::size_t start = 0;
    while (start < all.size()) {
        if (spent()) return std::nullopt;
        std::size_t end = start;
        while (end < all.size() && all[end] != '&' && all[end] != ';') ++end;
        const std::string_view parameter = all.substr(start, end - start);
        start = end + 1;

        const std::size_t equals = parameter.find('=');
        if (parameter.empty() || equals == std::string_view::npos) continue;
        if (!isRedirectParameterName(parameter.substr(0, equals))) continue;
        const std::string decodedValue = EncodedURLText::percentDecoded(parameter.substr(equals + 1));
        const std::string_view value = EncodedURLText::trimmed(decodedValue);
        if (value.empty()) continue;

        std::string candidate;
        if (value.starts_with("//")) {
            candidate = link.scheme + ":" + std::string(value);
        } else if (value.starts_with("/")) {
            continue;  // a path on the same site
        } else if (value.find("://") != std::string_view::npos) {
            candidate = std::string(value);
        } else {
            const std::string_view hostPart = value.substr(0, value.find('/'));
            if (hostPart.find('.') == std::string_view::npos && !DissectedURL::isIPAddress(hostPart)) continue;
            candidate = "https://" + std::string(value);
        }
        if (auto found = attempt(candidate)) return found;
    }
    return std::nullopt;
}

}  // namespace gw
