#include "ui/main/TrustedRows.h"

#include <QCollator>

#include <algorithm>
#include <unordered_set>

#include "engine/DissectedURL.h"
#include "engine/Punycode.h"
#include "stores/TrustedSitesText.h"

namespace gw {

namespace {

bool startsWithACE(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
}

}  // namespace

bool TrustedRows::hasPunycode(std::string_view domain) {
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        if (startsWithACE(domain.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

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
        std::stable_sort(entries.begin(), entries.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a.added < b.added : b.added < a.added;
        });
    } else if (descriptor->key == QLatin1String("domain")) {
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QString> keys;
        keys.reserve(entries.size());
        for (const auto& entry : entries) keys.push_back(QString::fromStdString(entry.domain));
        std::vector<std::size_t> order(entries.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int compared = collator.compare(keys[a], keys[b]);
            if (compared != 0) return ascending ? compared < 0 : compared > 0;
            return entries[b].added < entries[a].added;
        });
        std::vector<TrustList::Entry> result;
        result.reserve(entries.size());
        for (std::size_t index : order) result.push_back(std::move(entries[index]));
        return result;
    }
    return entries;
}

std::vector<std::string> TrustedRows::importPreview(const TrustList& list, std::string_view text) {
    std::vector<std::string> adds;
    if (TrustedSitesText::check(text) != TrustedSitesText::Problem::none) return adds;
    std::unordered_set<std::string> known;
    for (const TrustList::Entry& entry : list.entries()) known.insert(entry.domain);
    std::size_t count = list.entries().size();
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
