// The arithmetic behind the dashboard: the four overview counts and the quiet count over a range
// of calendar days, the per-day series of checked links with its axis labels, and the line chart
// that draws the series. Days are calendar days of the given time zone (the system's unless a test
// says otherwise), so an entry falls on its own day across daylight-saving changes. An entry
// dated after today (the clock was moved back) counts in today's bucket, in the counts and in the
// series alike.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QWidget>

#include <cstddef>
#include <vector>

#include "stores/Activity.h"

namespace gw {

struct DashboardStatistics {
    int checked = 0;  // in range, not passed through
    int held = 0;     // in range, a held outcome
    int trusted = 0;  // the trusted-sites list's size, whatever the range
    int cloud = 0;    // in range, with a Cloud Check summary
    int quiet = 0;    // in range, opened quietly
    bool operator==(const DashboardStatistics&) const = default;
};

struct DailySeries {
    std::vector<int> counts;          // one per day, oldest first
    QStringList displayLabels;        // x-axis labels; empty where none is drawn
    QStringList accessibilityLabels;  // one per day
};

namespace DashboardCounts {

// The first day of a range of `days` days ending today.
QDate rangeStart(QDate today, int days);
// The entry's calendar day in the zone.
QDate dayOf(Activity::Date date, const QTimeZone& zone);
DashboardStatistics statistics(const std::vector<Activity::Entry>& entries, std::size_t trustedCount, int days,
                               const QDateTime& now, const QTimeZone& zone);
DailySeries dailyChecked(const std::vector<Activity::Entry>& entries, int days, const QDateTime& now,
                         const QTimeZone& zone);
// The chart's axis maximum: the largest point, at least 4 (below 5), made even.
int axisMaximum(const std::vector<int>& points);

}  // namespace DashboardCounts

// The line chart of the daily series: a grid at 0, half and the maximum with their labels, the
// area under the line, the line, dots on every point when there are fewer than 13, and the x-axis
// labels under their points, kept inside the plot's width.
class LineChartView final : public QWidget {
    Q_OBJECT
public:
    LineChartView(std::vector<int> points, QStringList labels, const QStringList& accessibilityLabels,
                  const QString& accessibilityLabel, QWidget* parent = nullptr);

    const std::vector<int>& points() const { return points_; }
    const QStringList& labels() const { return labels_; }
    // What the last paint drew (tests read these).
    int drawnDots() const { return drawnDots_; }
    QStringList drawnAxisLabels() const { return drawnAxisLabels_; }
    std::vector<QRectF> drawnXLabelRects() const { return drawnXLabels_; }
    QRectF plotRect() const { return plot_; }

    QSize sizeHint() const override { return {400, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<int> points_;
    QStringList labels_;
    int drawnDots_ = 0;
    QStringList drawnAxisLabels_;
    std::vector<QRectF> drawnXLabels_;
    QRectF plot_;
};

}  // namespace gw
