// The dashboard: the main window's first section. It greets the user, shows a banner with a
// one-click fix while checking is paused or Glintwatch is not the default browser (paused wins),
// says how many links are held for review (with the way to them) while any is,
// sums up the last 7 or 30 days in four counters and a line chart, lists the five most recent
// links, says which threat data is installed and explains Cloud Check. It reads everything from
// its host and stores nothing but the first-visit flag. Main thread.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/controller/AppState.h"
#include "app/windows/MainSection.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/DynamicColor.h"
#include "ui/kit/ScrollingColumn.h"
#include "ui/main/DashboardStatistics.h"
#include "ui/main/MainSectionPane.h"
#include "ui/main/PaneRequests.h"

class QBoxLayout;
class QVBoxLayout;

namespace gw {

class CardSurface;
class UserDefaults;

namespace DashboardGreeting {
// "Welcome to Glintwatch" on the first visit, otherwise "Welcome back!".
QString title(bool firstVisit);
}  // namespace DashboardGreeting

class DashboardPane final : public QWidget, public MainSectionPane {
    Q_OBJECT
public:
    // Reads the first-visit flag and sets it; builds no content (the first refresh() does).
    explicit DashboardPane(UserDefaults& defaults, QWidget* parent = nullptr);

    std::function<void(MainSection)> onNavigate;
    std::function<void(const QUuid&)> onSelectActivity;
    std::function<void(ActivityFilterRequest)> onFilterActivity;

    // MainSectionPane.
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override;
    bool focusSearch() override { return false; }

    // The statistics and the series of the last `days` days from the host (zeros without one).
    DashboardStatistics statistics(int days) const;
    DailySeries dailyChecked(int days) const;

    // The clock and the calendar's time zone (tests).
    void setClock(std::function<QDateTime()> now, QTimeZone zone);

    // Actions.
    void bannerFixTapped();
    void rangeChanged(int index);
    void openActivity();
    void openCloudCheck();
    void openSettings();
    void reportMissingThreatData();
    void showDemoHold();
    void openHonestyPage();
    void reviewHeldLinks();

    // State and views (tests).
    bool isFirstVisit() const { return isFirstVisit_; }
    bool isWideLayout() const { return isWideLayout_; }
    int rangeDays() const { return rangeDays_; }
    int rebuilds() const { return rebuilds_; }
    double columnWidth() const { return column_.width; }
    const std::optional<AppStateFix>& bannerFix() const { return bannerFix_; }
    CardSurface* banner() const { return banner_; }
    // The card that says how many links are held for review (none while none is).
    CardSurface* heldLinksCard() const { return heldCard_; }
    CleanDropdown* rangeDropdown() const { return rangeDropdown_; }
    LineChartView* chart() const { return chart_; }
    QWidget* greetingBlock() const { return greeting_; }
    QWidget* recentCard() const { return recentCard_; }
    QWidget* content() const { return column_.column; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    CardSurface* fixBanner(AppState state, AppStateFix fix);
    CardSurface* makeHeldLinksCard(int held);
    QWidget* makeGreeting(AppState state, bool showsBanner);
    CardSurface* overviewCard(const std::optional<DashboardStatistics>& stats);
    QWidget* tile(const QString& caption, const QString& symbol, DynamicColor tint, int count,
                  const char* accessibilityFormat, std::function<void()> action);
    CardSurface* recentActivityCard(double measure);
    CardSurface* threatDataCard(double measure);
    CardSurface* cloudCheckCard(double measure);
    QVBoxLayout* chipLeadColumn(CardSurface* card, const QString& symbol, DynamicColor tint);
    QDateTime now() const;

    MainWindowHost* host_ = nullptr;
    UserDefaults& defaults_;
    ScrollingColumn column_;
    int rangeDays_ = 7;
    QPointer<CleanDropdown> rangeDropdown_;
    bool isWideLayout_ = false;
    bool isFirstVisit_ = false;
    std::optional<AppStateFix> bannerFix_;
    CardSurface* banner_ = nullptr;
    CardSurface* heldCard_ = nullptr;
    QWidget* greeting_ = nullptr;
    LineChartView* chart_ = nullptr;
    QWidget* recentCard_ = nullptr;
    int rebuilds_ = 0;
    std::function<QDateTime()> now_;
    QTimeZone zone_;
};

}  // namespace gw
