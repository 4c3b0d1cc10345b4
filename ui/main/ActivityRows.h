// The list rules of the Activity pane, apart from its views: the five filters and their chips,
// the search over an entry's texts and the table's sort orders.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "stores/Activity.h"
#include "ui/main/PagedTableCard.h"

namespace gw {

// The history filters (the values are fixed: other sections name them).
enum class ActivityFilter { all = 0, held = 1, cloud = 2, quiet = 3, passedThrough = 4 };

namespace ActivityRows {

// The chips' order: All, Opened quietly, Held, Cloud Checks, Passed through.
inline constexpr std::array<ActivityFilter, 5> chipOrder{ActivityFilter::all, ActivityFilter::quiet,
                                                         ActivityFilter::held, ActivityFilter::cloud,
                                                         ActivityFilter::passedThrough};
// A raw value 0...4; nothing for any other.
std::optional<ActivityFilter> filter(int rawValue);
// The position of a filter's chip.
int chipPosition(ActivityFilter filter);
// "All", "Opened quietly", "Held", "Cloud Checks", "Passed through" (localized).
QString chipTitle(ActivityFilter filter);

// Whether the filter shows the entry.
bool shows(ActivityFilter filter, const Activity::Entry& entry);
// The search text as used: spaces and tabs trimmed at both ends.
QString trimmedQuery(const QString& text);
// Whether the lower-cased query is part of the lower-cased link, domain, source application or
// outcome word (absent fields never match); an empty query matches everything.
bool matches(const Activity::Entry& entry, const QString& query);

// Sorted by the descriptor: "date" (stable), "domain", "outcome" or "source" (ties newer first in
// both directions); without a descriptor or with another key, the list as given.
std::vector<Activity::Entry> sorted(std::vector<Activity::Entry> list, const std::optional<SortDescriptor>& sort);
// The same order over positions in `list`, so that a long history is ordered without copying its
// entries.
std::vector<std::size_t> sortedPositions(const std::vector<Activity::Entry>& list, std::vector<std::size_t> positions,
                                         const std::optional<SortDescriptor>& sort);

}  // namespace ActivityRows

}  // namespace gw
