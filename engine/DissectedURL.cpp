// Dissection of a parsed link into what the checks need. The host functions of DissectedURL
// live in HostCanonicalization.cpp.
#include "engine/DissectedURL.h"

#include "engine/PublicSuffixList.h"
#include "engine/Punycode.h"

namespace gw {
namespace {

std::vector<std::string_view> splitAtDots(std::string_view text) {
    std::vector<std::string_view> pieces;
    pieces.reserve(8);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// The display host with every decodable "xn--" label in Unicode letters.
std::string unicodeForm(std::string_view displayHost) {
    std::string out;
    out.reserve(displayHost.size());
    bool firstPiece = true;
    for (const std::string_view piece : splitAtDots(displayHost)) {
        if (!firstPiece) out.push_back('.');
        firstPiece = false;
        if (piece.substr(0, 4) == "xn--") {
            if (auto decoded = Punycode::decodeLabel(piece)) {
                out.append(*decoded);
                continue;
            }
        }
        out.append(piece);
    }
    return out;
}

}  // namespace

DissectedURL DissectedURL::dissect(const WebURL& link, const PublicSuffixList& psl) {
    DissectedURL d;
    d.original = link.original;
    d.url = link.url;
    d.scheme = link.scheme;
    d.host = link.host;
    const auto labels = splitAtDots(link.host);
    d.hostLabels.assign(labels.begin(), labels.end());
    d.isIPHost = isIPAddress(link.host);
    d.unicodeHost = d.isIPHost ? link.host : unicodeForm(link.displayHost);
    if (link.user) {
        d.userInfo = *link.user;
        if (link.password) d.userInfo->append(":").append(*link.password);
    }
    d.hasUserInfo = d.userInfo.has_value();
    if (!d.isIPHost) d.registrableDomain = psl.registrableDomain(link.host, false);
    d.path = link.path;
    d.query = link.query;
    d.fragment = link.fragment;
    return d;
}

}  // namespace gw
