/*
 * Filters and orders trusted entries for display, and works out which domains an import would add.
 * The pane passes its list through matching and then sorted; both return new vectors, so the
 * stored list keeps its own order. Stored domains are taken to be lower-case ASCII, which is why a
 * Unicode search has to go through the punycode helpers. The functions keep no state between
 * calls.
 */
#include "ui/main/TrustedRows.h"

#include <algorithm>
#include <unordered_set>

#include "engine/DissectedURL.h"
#include "engine/Punycode.h"
#include "stores/TrustedSitesText.h"

namespace gw {

namespace {

// The length is tested first so that the four index reads stay inside the label. Either case of
// the letters is accepted.
bool startsWithACE(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
}

// The Finder's ordering of names: case-insensitive, runs of digits compared by their value.
// Domains are lower-case ASCII (punycode labels stay in their ASCII form), so the comparison
// works on bytes.
int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    while (i < a.size() && j < b.size()) {
        // Leading zeros are skipped on both sides, so "a01" and "a1" compare equal here and the
        // caller has to break the tie.
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ai = i;
            std::size_t bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            std::size_t ae = ai;
            std::size_t be = bj;
            while (ae < a.size() && digit(a[ae])) ++ae;
            while (be < b.size() && digit(b[be])) ++be;
            // Without leading zeros, the longer run is the larger number; only runs of equal
            // length need comparing digit by digit. For "a10" and "a9" the runs have lengths 2 and
            // 1, so "a10" comes later. Nothing is converted to an integer, so long runs cannot
            // overflow.
            if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
            if (const int compared = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj)); compared != 0)
                return compared < 0 ? -1 : 1;
            i = ae;
            j = be;
            continue;
        }
        const char ca = lower(a[i]);
        const char cb = lower(b[j]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other, or both are used up: the shorter one sorts first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool TrustedRows::hasPunycode(std::string_view domain) {
    std::size_t start = 0;
    // The <= lets an empty last label through, as after a trailing dot; substr accepts a start
    // equal to the size. The next start is then past the size and ends the loop.
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        if (startsWithACE(domain.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// Rebuilds the domain label by label and puts each dot back, so empty labels and a trailing dot
// survive.
std::string TrustedRows::decoded(std::string_view domain) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = domain.find('.', start);
        const bool last = end == std::string_view::npos;
        if (last) end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        if (startsWithACE(label)) {
            const std::optional<std::string> unicode = Punycode::decodeLabel(label);
            out += unicode ? *unicode : std::string(label);
        } else {
            out += label;
        }
        if (last) break;
        out += '.';
        start = end + 1;
    }
    return out;
}

std::vector<TrustList::Entry> TrustedRows::matching(const std::vector<TrustList::Entry>& entries,
                                                    const QString& query) {
    if (query.isEmpty()) return entries;
    const QString lowered = query.toLower();
    const std::string q = lowered.toStdString();
    // Stored domains are ASCII, so a query such as "bücher" is also searched as "xn--bcher-kva".
    // If the query has no ASCII form, this stays empty and the other two tests decide.
    std::optional<std::string> ascii;
    const bool nonASCII = std::any_of(lowered.begin(), lowered.end(), [](QChar c) { return c.unicode() > 0x7f; });
    if (nonASCII) {
        if (std::optional<std::string> host = DissectedURL::canonicalASCIIHost(q); host && !host->empty())
            ascii = QString::fromStdString(*host).toLower().toStdString();
    }
    std::vector<TrustList::Entry> kept;
    for (const TrustList::Entry& entry : entries) {
        const std::string& domain = entry.domain;
        bool found = domain.find(q) != std::string::npos || (ascii && domain.find(*ascii) != std::string::npos);
        // Decoding is kept for domains that hold punycode and have not matched yet. It finds
        // partial words: "büch" has a different punycode form from "bücher", but is contained in
        // the decoded text.
        if (!found && domain.find("xn--") != std::string::npos) {
            const std::string unicode = QString::fromStdString(decoded(domain)).toLower().toStdString();
            found = unicode.find(q) != std::string::npos;
        }
        if (found) kept.push_back(entry);
    }
    return kept;
}

std::vector<TrustList::Entry> TrustedRows::sorted(std::vector<TrustList::Entry> entries,
                                                  const std::optional<SortDescriptor>& descriptor) {
    if (!descriptor) return entries;
    const bool ascending = descriptor->ascending;
    if (descriptor->key == QLatin1String("added")) {
        // Swapping the operands, rather than negating the result, keeps equal dates equivalent, as
        // stable_sort requires; they stay in their incoming order in both directions.
        std::stable_sort(entries.begin(), entries.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a.added < b.added : b.added < a.added;
        });
    } else if (descriptor->key == QLatin1String("domain")) {
        std::stable_sort(entries.begin(), entries.end(), [ascending](const auto& a, const auto& b) {
            const int compared = naturalCompare(a.domain, b.domain);
            // The direction applies to the domain text alone; the tie-break below puts newer
            // entries first either way.
            if (compared != 0) return ascending ? compared < 0 : compared > 0;
            return b.added < a.added;
        });
    }
    return entries;
}

std::vector<std::string> TrustedRows::importPreview(const TrustList& list, std::string_view text) {
    std::vector<std::string> adds;
    if (TrustedSitesText::check(text) != TrustedSitesText::Problem::none) return adds;
    std::unordered_set<std::string> known;
    for (const TrustList::Entry& entry : list.entries()) known.insert(entry.domain);
    std::size_t count = list.entries().size();
    // Accepted domains join the known set, so a domain repeated in the text is previewed once. The
    // running count includes them too: with the list one entry below the maximum, a text with
    // three new domains previews just the first.
    for (std::string_view line : TrustedSitesText::candidateLines(text)) {
        std::optional<std::string> domain = TrustList::normalize(line, list.psl());
        if (!domain || known.count(*domain) != 0) continue;
        if (count >= TrustList::kMaximumEntries) continue;
        known.insert(*domain);
        adds.push_back(std::move(*domain));
        ++count;
    }
    return adds;
}

}  // namespace gw
