/*
 * Decides which history entries the Activity table shows and in what order. A filter and a search
 * query are each tested on one entry at a time, and both must be applied by the caller. Sorting
 * works on positions in the history, so a long list can be ordered without copying its entries; a
 * second form sorts a list of entries by way of the same positions. The functions keep no state
 * between calls.
 */
#include "ui/main/ActivityRows.h"

#include <algorithm>

#include "stores/Localization.h"
#include "ui/kit/OutcomePresentation.h"

namespace gw::ActivityRows {

namespace {

QString lowered(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text).toLower() : QString();
}

// The text key of a sort by domain, outcome or source.
QString sortKey(const Activity::Entry& entry, const QString& key) {
    // An entry without a domain sorts by its stored text instead of gathering at the top under an
    // empty key.
    if (key == QLatin1String("domain")) {
        return QString::fromStdString(entry.registrableDomain.value_or(entry.urlString)).toLower();
    }
    if (key == QLatin1String("outcome")) return OutcomePresentation::displayWord(entry.outcome).toLower();
    // Any other key ends up here, so sortedPositions lets only "source" through besides the two
    // above. Entries with no source get an empty key, which comes first when ascending.
    return lowered(entry.sourceApp);
}

// Unicode order (by code point), not the locale's collation.
int compareText(const QString& a, const QString& b) {
    // QString compares UTF-16 units, which would put U+1F600 (stored as D83D DE00) before U+FF21.
    // As UTF-32 the order follows the code points, and U+FF21 comes first.
    const std::u32string left = a.toStdU32String();
    const std::u32string right = b.toStdU32String();
    return left < right ? -1 : (right < left ? 1 : 0);
}

}  // namespace

std::optional<ActivityFilter> filter(int rawValue) {
    // The range must match the five filters; 5 or -1 gives nullopt instead of an enum value no
    // switch handles.
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return ActivityFilter(rawValue);
}

int chipPosition(ActivityFilter filter) {
    const auto found = std::find(chipOrder.begin(), chipOrder.end(), filter);
    // A filter missing from chipOrder falls back to the first chip, so the result is always usable
    // as a position.
    return found == chipOrder.end() ? 0 : int(found - chipOrder.begin());
}

QString chipTitle(ActivityFilter filter) {
    switch (filter) {
    case ActivityFilter::all: return QString::fromStdString(T("All"));
    case ActivityFilter::quiet: return QString::fromStdString(T("Opened quietly"));
    case ActivityFilter::held: return QString::fromStdString(T("Held"));
    case ActivityFilter::cloud: return QString::fromStdString(T("Cloud Checks"));
    case ActivityFilter::passedThrough: return QString::fromStdString(T("Passed through"));
    }
    return {};
}

// The groups can overlap: a held entry with a cloud summary shows under both Held and Cloud
// Checks, so chip counts need not add up to All.
bool shows(ActivityFilter filter, const Activity::Entry& entry) {
    using Outcome = Activity::Outcome;
    switch (filter) {
    case ActivityFilter::all: return true;
    case ActivityFilter::quiet: return entry.outcome == Outcome::openedQuietly;
    case ActivityFilter::held:
        return entry.outcome == Outcome::heldWentBack || entry.outcome == Outcome::heldOpenedAnyway ||
               entry.outcome == Outcome::heldTrusted;
    case ActivityFilter::cloud: return entry.cloudCheckSummary.has_value();
    case ActivityFilter::passedThrough: return entry.outcome == Outcome::passedThrough;
    }
    return false;
}

// Finds the query anywhere in the link, domain, source or displayed outcome, ignoring case. As the
// outcome is matched by its displayed word, results there follow the interface language.
bool matches(const Activity::Entry& entry, const QString& query) {
    if (query.isEmpty()) return true;
    const QString q = query.toLower();
    return QString::fromStdString(entry.urlString).toLower().contains(q) ||
           (entry.registrableDomain && lowered(entry.registrableDomain).contains(q)) ||
           (entry.sourceApp && lowered(entry.sourceApp).contains(q)) ||
           OutcomePresentation::displayWord(entry.outcome).toLower().contains(q);
}

// Positions index into list and come back reordered, with none added or dropped. No sort, an empty
// key or an unknown key returns them as they came.
std::vector<std::size_t> sortedPositions(const std::vector<Activity::Entry>& list, std::vector<std::size_t> positions,
                                         const std::optional<SortDescriptor>& sort) {
    if (!sort || sort->key.isEmpty()) return positions;
    const bool ascending = sort->ascending;
    if (sort->key == QLatin1String("date")) {
        const auto before = [&](std::size_t a, std::size_t b) {
            // Both directions use a strict comparison, as the sort requires, so entries with equal
            // dates keep their incoming order.
            return ascending ? list[a].date < list[b].date : list[b].date < list[a].date;
        };
        // The history is kept newest first: the usual order needs no sorting.
        if (!std::is_sorted(positions.begin(), positions.end(), before))
            std::stable_sort(positions.begin(), positions.end(), before);
        return positions;
    }
    const QString key = sort->key;
    if (key != QLatin1String("domain") && key != QLatin1String("outcome") && key != QLatin1String("source")) {
        return positions;
    }
    // The keys once per entry, then a stable sort of their places.
    std::vector<QString> keys;
    keys.reserve(positions.size());
    for (std::size_t position : positions) keys.push_back(sortKey(list[position], key));
    std::vector<std::size_t> order(positions.size());
    // order indexes keys and positions, not list. With positions 4, 7, 9 and keys b, a, c, it
    // becomes 1, 0, 2 and the result is 7, 4, 9.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int compared = compareText(keys[a], keys[b]);
        if (compared == 0) return list[positions[b]].date < list[positions[a]].date;  // newer first either way
        return ascending ? compared < 0 : compared > 0;
    });
    std::vector<std::size_t> result;
    result.reserve(order.size());
    for (std::size_t i : order) result.push_back(positions[i]);
    return result;
}

std::vector<Activity::Entry> sorted(std::vector<Activity::Entry> list, const std::optional<SortDescriptor>& sort) {
    std::vector<std::size_t> positions(list.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    // The order is settled before any entry is moved, since sorting reads the list. Each position
    // occurs once, so no entry is moved from twice.
    positions = sortedPositions(list, std::move(positions), sort);
    std::vector<Activity::Entry> result;
    result.reserve(list.size());
    for (std::size_t position : positions) result.push_back(std::move(list[position]));
    return result;
}

}  // namespace gw::ActivityRows
