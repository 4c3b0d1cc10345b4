// The list rules of the Cloud Check pane's past checks, apart from its views: which history
// entries are Cloud Checks, the empty-table text and the table's sort orders.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "stores/Activity.h"
#include "ui/main/PagedTableCard.h"

namespace gw::CloudCheckRows {

// The entries that carry a Cloud Check summary, in the order given.
std::vector<Activity::Entry> rows(const std::vector<Activity::Entry>& entries);

// History off: that nothing is recorded; otherwise that no check was recorded yet (localized).
QString emptyMessage(bool historyOff);

// Sorted by the descriptor: "summary" compares the summaries without regard to case (an absent one
// counts as empty; equal summaries newer first in both directions); every other key, and no
// descriptor, sorts as the Activity table does.
std::vector<Activity::Entry> sorted(std::vector<Activity::Entry> list, const std::optional<SortDescriptor>& sort);

}  // namespace gw::CloudCheckRows
