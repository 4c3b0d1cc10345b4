// The cells the two tables of the link history share (Activity, and Cloud Check's past checks):
// the link cell, the time cell, what type-to-select matches and what Copy copies. Main thread only.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "stores/Activity.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

class LinkCellView;

namespace HistoryCells {

// The registrable domain of the entry's link, or the whole link without one.
QString domain(const Activity::Entry& entry);
// The domain over the link, with the verdict `symbol` in `tint`.
LinkCellView* link(const Activity::Entry& entry, const QString& symbol, DynamicColor tint);
// When the entry was recorded, relative to `now`; the exact moment as its tool tip.
QWidget* time(const Activity::Entry& entry, const QDateTime& now);
// The two texts of that cell: how long ago (never in the future), and the exact moment.
QString when(const Activity::Entry& entry, const QDateTime& now);
QString exactWhen(const Activity::Entry& entry);
// Type-to-select searches the link column by domain: the text of `row` in `column`, if any.
std::optional<QString> typeToSelect(const std::vector<Activity::Entry>& rows, int row, const QString& column);
// What Copy puts on the clipboard for the selected entry: its link.
std::optional<QString> copyText(const Activity::Entry* entry);

}  // namespace HistoryCells

}  // namespace gw
