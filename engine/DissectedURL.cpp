// Dissection of a parsed link into what the checks need. The host functions of DissectedURL
// live in HostCanonicalization.cpp.
#include "engine/DissectedURL.h"

#include <algorithm>

#include "engine/PublicSuffixList.h"
#include "engine/Punycode.h"

namespace gw {
namespace {

// Sets `out` to the display host with every decodable "xn--" label in Unicode letters.
void setUnicodeForm(std::string& out, std::string_view displayHost) {
    if (displayHost.find("xn--") == std::string_view::npos) {
        out.assign(displayHost);
        return;
    }
    out.clear();
    out.reserve(displayHost.size());
    for (std::size_t start = 0;;) {
        const std::size_t dot = displayHost.find('.', start);
        const std::string_view piece =
            displayHost.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::optional<std::string> decoded;
        if (piece.substr(0, 4) == "xn--") decoded = Punycode::decodeLabel(piece);
        out.append(decoded ? std::string_view(*decoded) : piece);
        if (dot == std::string_view::npos) return;
        out.push_back('.');
        start = dot + 1;
    }
}

// The labels of a host, empty ones included.
std::vector<std::string> labelsOf(std::string_view host) {
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(std::count(host.begin(), host.end(), '.')) + 1);
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            labels.emplace_back(host.substr(start));
            return labels;
        }
        labels.emplace_back(host.substr(start, dot - start));
        start = dot + 1;
    }
}

// Moves what it can from a link passed as a temporary, copies from any other. Without a list,
// `domain` is the registrable domain the caller has already taken from one.
template <typename Link>
DissectedURL dissected(Link&& link, const PublicSuffixList* psl, std::optional<std::string> domain) {
    DissectedURL d;
    d.hostLabels = labelsOf(link.host);
    // The host is read as an IPv4 address once; the listed-address lookup takes the number.
    d.ipv4Address = DissectedURL::legacyIPv4Address(link.host);
    d.isIPHost = d.ipv4Address || DissectedURL::isIPv6Form(link.host);
    if (d.isIPHost) d.unicodeHost.assign(link.host);
    else setUnicodeForm(d.unicodeHost, link.displayHost);
    if (link.user) {
        d.userInfo = std::forward<Link>(link).user;
        if (link.password) d.userInfo->append(":").append(*link.password);
    }
    d.hasUserInfo = d.userInfo.has_value();
    if (!d.isIPHost) d.registrableDomain = psl ? psl->registrableDomain(link.host, false) : std::move(domain);
    d.original = std::forward<Link>(link).original;
    d.url = std::forward<Link>(link).url;
    d.scheme = std::forward<Link>(link).scheme;
    d.host = std::forward<Link>(link).host;
    d.path = std::forward<Link>(link).path;
    d.query = std::forward<Link>(link).query;
    d.fragment = std::forward<Link>(link).fragment;
    return d;
}

}  // namespace

std::string DissectedURL::unicodeHostOf(std::string_view host, std::string_view displayHost, bool isIPHost) {
    std::string unicodeHost;
    if (isIPHost) unicodeHost.assign(host);
    else setUnicodeForm(unicodeHost, displayHost);
    return unicodeHost;
}

std::string DissectedURL::unicodeHostOf(std::string_view host, std::string&& displayHost, bool isIPHost) {
    if (isIPHost) return std::string(host);
    if (displayHost.find("xn--") == std::string::npos) return std::move(displayHost);
    std::string unicodeHost;
    setUnicodeForm(unicodeHost, displayHost);
    return unicodeHost;
}

DissectedURL DissectedURL::dissect(const WebURL& link, const PublicSuffixList& psl) {
    return dissected(link, &psl, std::nullopt);
}

DissectedURL DissectedURL::dissect(WebURL&& link, const PublicSuffixList& psl) {
    return dissected(std::move(link), &psl, std::nullopt);
}

DissectedURL DissectedURL::dissect(WebURL&& link, std::optional<std::string> registrableDomain) {
    return dissected(std::move(link), nullptr, std::move(registrableDomain));
}

}  // namespace gw
