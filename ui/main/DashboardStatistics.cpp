#include "ui/main/DashboardStatistics.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "stores/Localization.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/Theme.h"
#include "ui/kit/AccessibleRole.h"
#include "ui/main/MainWindowAccessibility.h"

namespace gw {

namespace DashboardCounts {

namespace {

bool isHeld(Activity::Outcome outcome) {
    return outcome == Activity::Outcome::heldWentBack || outcome == Activity::Outcome::heldOpenedAnyway ||
           outcome == Activity::Outcome::heldTrusted;
}

// Where entries fall among the days from `start`: the day boundaries are found once, so a long
// history costs a search per entry rather than a time-zone conversion.
class DayIndex {
public:
    DayIndex(QDate start, int days, const QTimeZone& zone) {
        bounds_.reserve(std::size_t(days) + 1);
        for (int i = 0; i <= days; ++i) {
            const QDate day = start.addDays(i);
            if (!day.isValid()) break;
            bounds_.push_back(QDateTime(day, QTime(0, 0), zone).toMSecsSinceEpoch());
        }
    }

    // The day's place from the start (0...days - 1), `days` for a moment after the last day, or none
    // before the start (or for a date that is no moment).
    std::optional<int> position(Activity::Date date) const {
        const double milliseconds = std::floor(date.time_since_epoch().count() * 1000.0);
        // Within the range QDateTime keeps (about ±292 million years).
        if (!std::isfinite(milliseconds) || std::abs(milliseconds) > 9.0e18 || bounds_.empty()) return std::nullopt;
        const auto moment = static_cast<qint64>(milliseconds);
        const auto after = std::upper_bound(bounds_.begin(), bounds_.end(), moment);
        if (after == bounds_.begin()) return std::nullopt;
        return int(after - bounds_.begin()) - 1;
    }

private:
    std::vector<qint64> bounds_;
};

}  // namespace

QDate rangeStart(QDate today, int days) {
    const QDate start = today.addDays(1 - std::max(days, 0));
    return start.isValid() ? start : today;
}

QDate dayOf(Activity::Date date, const QTimeZone& zone) {
    const double seconds = date.time_since_epoch().count();
    if (!std::isfinite(seconds)) return {};
    const auto milliseconds = static_cast<qint64>(std::floor(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(milliseconds, zone).date();
}

DashboardStatistics statistics(const std::vector<Activity::Entry>& entries, std::size_t trustedCount, int days,
                               const QDateTime& now, const QTimeZone& zone) {
    DashboardStatistics result;
    result.trusted = int(std::min<std::size_t>(trustedCount, 1u << 30));
    const QDate start = rangeStart(now.toTimeZone(zone).date(), days);
    const DayIndex index(start, 0, zone);
    for (const Activity::Entry& entry : entries) {
        if (!index.position(entry.date)) continue;  // before the start; no upper bound
        if (entry.outcome != Activity::Outcome::passedThrough) ++result.checked;
        if (isHeld(entry.outcome)) ++result.held;
        if (entry.cloudCheckSummary) ++result.cloud;
        if (entry.outcome == Activity::Outcome::openedQuietly) ++result.quiet;
    }
    return result;
}

DailySeries dailyChecked(const std::vector<Activity::Entry>& entries, int days, const QDateTime& now,
                         const QTimeZone& zone) {
    days = std::max(days, 0);
    DailySeries series;
    series.counts.assign(std::size_t(days), 0);
    const QDate start = rangeStart(now.toTimeZone(zone).date(), days);
    const DayIndex index(start, days, zone);
    for (const Activity::Entry& entry : entries) {
        if (entry.outcome == Activity::Outcome::passedThrough || days == 0) continue;
        // A day after today (a clock set back since) has no point on the chart; the counts above
        // still include it, having no upper bound.
        const std::optional<int> position = index.position(entry.date);
        if (position && *position < days) ++series.counts[std::size_t(*position)];
    }
    const int step = days < 11 ? 1 : 5;
    for (int i = 0; i < days; ++i) {
        QDate day = start.addDays(i);
        if (!day.isValid()) day = start;
        const QString label = Formatters::monthDay().string(QDateTime(day, QTime(12, 0)));
        series.accessibilityLabels.append(label);
        series.displayLabels.append((days - 1 - i) % step == 0 ? label : QString());
    }
    return series;
}

int axisMaximum(const std::vector<int>& points) {
    int largest = points.empty() ? 0 : *std::max_element(points.begin(), points.end());
    if (largest < 5) largest = 4;
    if (largest % 2 != 0) ++largest;
    return largest;
}

}  // namespace DashboardCounts

LineChartView::LineChartView(std::vector<int> points, QStringList labels, const QStringList& accessibilityLabels,
                             const QString& accessibilityLabel, QWidget* parent)
    : QWidget(parent), points_(std::move(points)), labels_(std::move(labels)) {
    AccessibleRole::set(this, QAccessible::Graphic);
    setAccessibleName(accessibilityLabel);
    setAccessibleDescription(MainWindowAccessibility::chartValue(points_, accessibilityLabels));
    setFixedHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LineChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawnDots_ = 0;
    drawnAxisLabels_.clear();
    drawnXLabels_.clear();

    // The view's coordinates grow downwards; `up(y)` turns a height above the bottom into one.
    const double W = width();
    const double H = height();
    auto up = [H](double y) { return H - y; };

    const int maximum = DashboardCounts::axisMaximum(points_);
    const QLocale locale;
    const QString axis[3] = {locale.toString(0), locale.toString(maximum / 2), locale.toString(maximum)};
    const QFont axisFont = Fonts::monospacedDigits(11);
    const QFontMetricsF axisMetrics(axisFont);
    double widest = 0;
    for (const QString& label : axis) widest = std::max(widest, axisMetrics.horizontalAdvance(label));
    const double left = widest + 8;
    plot_ = QRectF(left, 16, std::max(1.0, W - left - 8), std::max(1.0, H - 24));  // y from the bottom

    const double fractions[3] = {0, 0.5, 1.0};
    painter.setFont(axisFont);
    for (int i = 0; i < 3; ++i) {
        const double lineY = plot_.y() + fractions[i] * plot_.height();
        painter.fillRect(QRectF(plot_.x(), up(lineY) - 1, plot_.width(), 1), Theme::line.color());
        const double labelWidth = axisMetrics.horizontalAdvance(axis[i]);
        const double labelHeight = axisMetrics.height();
        const double labelBottom = lineY - labelHeight / 2 + 0.5;
        painter.setPen(Theme::inkMute.color());
        painter.drawText(QRectF(plot_.x() - 8 - labelWidth, up(labelBottom + labelHeight), labelWidth, labelHeight),
                         Qt::AlignRight | Qt::AlignVCenter, axis[i]);
        drawnAxisLabels_.append(axis[i]);
    }

    const std::size_t n = points_.size();
    if (n < 2) return;
    const double step = plot_.width() / double(n - 1);
    std::vector<QPointF> positions;
    positions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = plot_.x() + double(i) * step;
        const double y = plot_.y() + plot_.height() * double(points_[i]) / double(maximum);
        positions.emplace_back(x, up(y));
    }

    QPainterPath area;
    area.moveTo(positions.front().x(), up(plot_.y()));
    for (const QPointF& point : positions) area.lineTo(point);
    area.lineTo(positions.back().x(), up(plot_.y()));
    area.closeSubpath();
    QColor fill = Theme::accent.color();
    fill.setAlphaF(0.08f);
    painter.fillPath(area, fill);

    QPainterPath line;
    line.moveTo(positions.front());
    for (std::size_t i = 1; i < n; ++i) line.lineTo(positions[i]);
    QPen pen(Theme::accent.color(), 2);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);

    if (n < 13) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent.color());
        for (const QPointF& point : positions) {
            painter.drawEllipse(point, 2.5, 2.5);
            ++drawnDots_;
        }
    }

    const QFont labelFont = Fonts::system(11);
    const QFontMetricsF labelMetrics(labelFont);
    painter.setFont(labelFont);
    painter.setPen(Theme::inkMute.color());
    for (qsizetype i = 0; i < labels_.size() && std::size_t(i) < n; ++i) {
        const QString& label = labels_[i];
        if (label.isEmpty()) continue;
        const double w = labelMetrics.horizontalAdvance(label);
        const double h = labelMetrics.height();
        const double x = std::max(plot_.x(), std::min(plot_.right() - w, positions[std::size_t(i)].x() - w / 2));
        const double y = std::max(0.0, (16 - h) / 2);
        const QRectF box(x, up(y + h), w, h);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, label);
        drawnXLabels_.push_back(box);
    }
}

}  // namespace gw
