#include "ui/main/HistoryCells.h"

#include <algorithm>

#include "ui/kit/Formatters.h"
#include "ui/kit/WindowText.h"
#include "ui/main/LinkCellView.h"
#include "ui/main/PagedTableCard.h"

namespace gw::HistoryCells {

QString domain(const Activity::Entry& entry) {
    return QString::fromStdString(entry.registrableDomain.value_or(entry.urlString));
}

LinkCellView* link(const Activity::Entry& entry, const QString& symbol, DynamicColor tint) {
    auto* cell = new LinkCellView;
    cell->setDomain(domain(entry));
    cell->setLink(QString::fromStdString(entry.urlString));
    cell->setVerdict(symbol, tint);
    return cell;
}

QWidget* time(const Activity::Entry& entry, const QDateTime& now) {
    QWidget* cell = textCell(when(entry, now), true, std::nullopt);
    cell->setToolTip(exactWhen(entry));
    return cell;
}

QString when(const Activity::Entry& entry, const QDateTime& now) {
    // What was recorded lies in the past: an entry stamped after `now` (recorded just after the
    // clock was read, or before the clock was set back) was recorded now.
    const QDateTime recorded = dateTime(entry.date);
    return Formatters::relative().string(recorded.isValid() && now.isValid() ? std::min(recorded, now) : recorded, now);
}

QString exactWhen(const Activity::Entry& entry) { return Formatters::absolute().string(dateTime(entry.date)); }

std::optional<QString> typeToSelect(const std::vector<Activity::Entry>& rows, int row, const QString& column) {
    if (column != QLatin1String("link") || row < 0 || row >= int(rows.size())) return std::nullopt;
    return domain(rows[std::size_t(row)]);
}

std::optional<QString> copyText(const Activity::Entry* entry) {
    if (entry == nullptr) return std::nullopt;
    return QString::fromStdString(entry->urlString);
}

}  // namespace gw::HistoryCells
