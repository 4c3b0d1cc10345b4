/*
 * Picks the Cloud Checks out of the link history, puts them in order and words the empty table.
 * The pane filters first and then sorts the result. Both steps work on copies, so the history
 * itself keeps its order.
 */
#include "ui/main/CloudCheckRows.h"

#include <algorithm>

#include "stores/Localization.h"
#include "ui/main/ActivityRows.h"

namespace gw::CloudCheckRows {

std::vector<Activity::Entry> rows(const std::vector<Activity::Entry>& entries) {
    std::vector<Activity::Entry> found;
    for (const Activity::Entry& entry : entries) {
        // Tests for presence, not content: an entry whose summary is an empty string is still
        // listed.
        if (entry.cloudCheckSummary) found.push_back(entry);
    }
    return found;
}

QString emptyMessage(bool historyOff) {
    return QString::fromStdString(historyOff ? T("Keep history is set to Off, so nothing is recorded.")
                                             : T("No Cloud Checks from this computer yet."));
}

std::vector<Activity::Entry> sorted(std::vector<Activity::Entry> list, const std::optional<SortDescriptor>& sort) {
    if (!sort || sort->key != QLatin1String("summary")) return ActivityRows::sorted(std::move(list), sort);
    const bool ascending = sort->ascending;
    // "Old" and "old" compare equal, so their dates decide, newer first. Entries that also share a
    // date keep their incoming order, because the sort is stable.
    std::stable_sort(list.begin(), list.end(), [ascending](const Activity::Entry& a, const Activity::Entry& b) {
        const QString left = QString::fromStdString(a.cloudCheckSummary.value_or(std::string())).toLower();
        const QString right = QString::fromStdString(b.cloudCheckSummary.value_or(std::string())).toLower();
        const int order = left.compare(right);
        if (order == 0) return a.date > b.date;
        return ascending ? order < 0 : order > 0;
    });
    return list;
}

}  // namespace gw::CloudCheckRows
