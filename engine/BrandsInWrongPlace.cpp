// Brand names placed where a reader looks for them (a subdomain, a hyphenated label, the user
// information) on a site the brand does not own. Compared by caseless confusable skeleton, so
// look-alike spellings match too.
#include <algorithm>
#include <array>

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

bool Checks::brandKeyMayNameIPv4Label(std::string_view key) {
    // The labels of a legacy IPv4 host (as DissectedURL::legacyIPv4Address reads it) are, in
    // lower or upper case: [+-]digits or 0x[+-]hexdigits, where "-" only stands before zeros.
    // Their skeletons are their characters' one-character skeletons side by side, so a key is
    // tested against the same shapes over those characters. Anything unusual in the tables (a
    // character of the shapes without a one-character skeleton, "-" not its own skeleton or
    // another character's) leaves the answer at true.
    std::array<bool, 256> decimal{};
    std::array<bool, 256> hexadecimal{};
    bool known = true;
    const auto finalOf = [&](char c) {
        const auto final = ConfusableSkeleton::asciiFinal(c);
        known = known && final && (*final != '-') == (c != '-');
        return final.value_or('\0');
    };
    for (const char c : std::string_view("0123456789")) {
        const auto final = static_cast<unsigned char>(finalOf(c));
        decimal[final] = hexadecimal[final] = true;
    }
    for (const char c : std::string_view("abcdefABCDEF")) hexadecimal[static_cast<unsigned char>(finalOf(c))] = true;
    const char zero = finalOf('0');
    const char plus = finalOf('+');
    const char lowerX = finalOf('x');
    const char upperX = finalOf('X');
    finalOf('-');
    if (!known) return true;

    const auto allOf = [](std::string_view text, const std::array<bool, 256>& set) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [&](char c) { return set[static_cast<unsigned char>(c)]; });
    };
    const auto zeros = [&](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return c == zero; });
    };
    // Digits, with "+" or "-" in front. A "-" piece of a label is zeros, or the "0x" before them.
    if (allOf(key, decimal) || (key.starts_with(plus) && allOf(key.substr(1), decimal))) return true;
    if (key.starts_with('-') && zeros(key.substr(1))) return true;
    if (key.size() >= 2 && key[0] == zero && (key[1] == lowerX || key[1] == upperX)) {
        const std::string_view digits = key.substr(2);
        if (digits.empty() || allOf(digits, hexadecimal)) return true;
        if (digits.starts_with(plus) && allOf(digits.substr(1), hexadecimal)) return true;
        if (digits.starts_with('-') && zeros(digits.substr(1))) return true;
    }
    return false;
}

std::optional<Checks::BrandHit> Checks::brandInWrongPlace(const DissectedURL& link, const ThreatLists::BrandMap& brands) {
    HostLabels labels(link.unicodeHost);
    return brandInWrongPlace(link, brands, labels, false);
}

std::optional<Checks::BrandHit> Checks::brandInWrongPlace(const DissectedURL& link, const ThreatLists::BrandMap& brands,
                                                          HostLabels& labels, bool skipHostLabels) {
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

    for (std::size_t i = 0; !skipHostLabels && i < labels.count(); ++i) {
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
