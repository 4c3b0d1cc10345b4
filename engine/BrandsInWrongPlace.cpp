// Brand names placed where a reader looks for them (a subdomain, a hyphenated label, the user
// information) on a site the brand does not own. Compared by caseless confusable skeleton, so
// look-alike spellings match too.
#include <algorithm>

#include "engine/Checks.h"

namespace gw {
namespace {

// Calls visit on every non-empty piece of text between separators, in order, until it answers
// true. A text without the separator has no pieces apart from itself, which the caller has
// already tried, so it is not visited again.
template <typename Visit>
bool eachPiece(std::string_view text, char separator, Visit&& visit) {
    if (text.find(separator) == std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start && visit(text.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<Checks::BrandHit> Checks::brandInWrongPlace(const DissectedURL& link, const ThreatLists::BrandMap& brands) {
    HostLabels labels(link.unicodeHost);
    return brandInWrongPlace(link, brands, labels);
}

std::optional<Checks::BrandHit> Checks::brandInWrongPlace(const DissectedURL& link, const ThreatLists::BrandMap& brands,
                                                          HostLabels& labels) {
    if (brands.empty()) return std::nullopt;
    std::optional<BrandHit> hit;
    // Candidates in order; the first that names a brand on a foreign site is the hit.
    const auto matches = [&](std::string_view token, const std::string& source) {
        const auto entry = brands.find(token);
        if (entry == brands.end() || entry->second.empty()) return false;
        const auto& official = entry->second;
        if (link.registrableDomain &&
            std::find(official.begin(), official.end(), *link.registrableDomain) != official.end()) {
            return false;
        }
        hit = BrandHit{std::string(token), official.front(), source};
        return true;
    };

    for (std::size_t i = 0; i < labels.count(); ++i) {
        const auto* analysis = labels.analysis(i);  // none for labels over the scalar bound
        if (!analysis) continue;
        const std::string_view skeleton = analysis->skeleton;
        if (matches(skeleton, link.unicodeHost)) return hit;
        if (eachPiece(skeleton, '-', [&](std::string_view piece) { return matches(piece, link.unicodeHost); })) {
            return hit;
        }
    }

    if (link.userInfo) {
        const auto analysis = ConfusableSkeleton::analyze(*link.userInfo);
        if (!analysis) return std::nullopt;
        const std::string_view skeleton = analysis->skeleton;
        const std::string& source = *link.userInfo;
        if (matches(skeleton, source)) return hit;
        if (eachPiece(skeleton, '.', [&](std::string_view piece) { return matches(piece, source); })) return hit;
        if (eachPiece(skeleton, '-', [&](std::string_view piece) { return matches(piece, source); })) return hit;
    }
    return std::nullopt;
}

}  // namespace gw
