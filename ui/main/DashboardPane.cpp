/*
 * Builds the dashboard from scratch whenever something may have changed: rebuild() empties the
 * scrolling column, reads settings, activity and held links from the host, creates new cards and
 * arranges them in one or two columns. It runs on refresh(), on a resize that changes the fit and
 * on a new statistics range. The host has to be set before the first refresh(), or the column
 * stays empty. Card pointers last only until the next rebuild, while the chosen range, the
 * first-visit flag and the clock survive it. Clicks leave through the host or the on... callbacks,
 * which may be unset and are checked at each call.
 */
#include "ui/main/DashboardPane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Product.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/UserDefaults.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/ClickableRow.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/HeldLinksCopy.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/LayoutTools.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/StateDotView.h"
#include "ui/kit/TextLink.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"

namespace gw {

namespace {

}  // namespace

QString DashboardGreeting::title(bool firstVisit) {
    return firstVisit ? text("Welcome to Glintwatch") : text("Welcome back!");
}

DashboardPane::DashboardPane(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), defaults_(defaults), zone_(QTimeZone::systemTimeZone()) {
    // Read before it is set: this pane keeps the first-visit greeting through all its rebuilds,
    // and a pane created later on the same defaults finds the flag and shows the other greeting.
    const bool visited = defaults_.boolValue(UserDefaults::dashboardVisitedKey);
    if (!visited) {
        defaults_.setBool(UserDefaults::dashboardVisitedKey, true);
        defaults_.sync();
    }
    isFirstVisit_ = !visited;
    column_ = installScrollingStack(this);
    // The scroll area takes the focus (to scroll by keyboard): named for a reader.
    column_.scroll->setAccessibleName(text("Dashboard content"));
}

// Does not rebuild: what is on screen keeps the old clock until the next refresh(). An empty
// function brings back the system time, see now(). The zone goes to the counting functions, the
// time also to the rows of recent links.
void DashboardPane::setClock(std::function<QDateTime()> now, QTimeZone zone) {
    now_ = std::move(now);
    zone_ = std::move(zone);
}

QDateTime DashboardPane::now() const {
    return now_ ? now_() : QDateTime::currentDateTime();
}

DashboardStatistics DashboardPane::statistics(int days) const {
    if (host_ == nullptr) return {};
    // The size of the trust list is handed over as it is now and does not depend on days, unlike
    // what is counted from the entries.
    return DashboardCounts::statistics(host_->activity().entries(), host_->trust().entries().size(), days, now(), zone_);
}

DailySeries DashboardPane::dailyChecked(int days) const {
    // Takes the place of the entries when there is no host, so the counting still runs and returns
    // its series for the requested days.
    static const std::vector<Activity::Entry> none;
    return DashboardCounts::dailyChecked(host_ != nullptr ? host_->activity().entries() : none, days, now(), zone_);
}

// Rebuilds without comparing old and new state, so a caller need not say what changed. Pointers
// got earlier from banner(), chart() and the other view accessors must be fetched again
// afterwards.
void DashboardPane::refresh() {
    rebuild();
}

void DashboardPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize that fitToPane() answers with false keeps the present widgets and their state. This
    // call is also the one place in the class where isWideLayout_ can change, so the flag and the
    // arrangement built by rebuild() stay in step.
    if (column_.fitToPane(event->size().width(), isWideLayout_)) rebuild();
}

void DashboardPane::rebuild() {
    ++rebuilds_;
    // Clearing the column discards the widgets the members below point to, so these are reset at
    // once, before anything can return. Without a host the method ends right after that, with an
    // empty column and null accessors instead of stale pointers.
    clearLayout(column_.stack);
    banner_ = nullptr;
    heldCard_ = nullptr;
    greeting_ = nullptr;
    chart_ = nullptr;
    recentCard_ = nullptr;
    rangeDropdown_ = nullptr;
    bannerFix_.reset();
    if (host_ == nullptr) return;

    const Settings& effective = host_->settingsOverlay().effective();
    // State and fix are set together, so checking is the one state without a banner. If checking
    // is paused and Glintwatch is not the default browser either, the banner offers to resume; the
    // browser banner appears in a rebuild after that.
    AppState state = AppState::checking;
    std::optional<AppStateFix> fix;
    if (effective.paused) {
        state = AppState::paused;
        fix = AppStateFix::resume;
    } else if (!host_->isDefaultBrowser()) {
        state = AppState::notDefaultBrowser;
        fix = AppStateFix::makeDefaultBrowser;
    }
    if (fix) banner_ = fixBanner(state, *fix);
    const int held = host_->heldLinks();
    heldCard_ = held > 0 ? makeHeldLinksCard(held) : nullptr;
    // Must come after banner_ has been set above, as the greeting leaves out its reassuring lines
    // when there is a banner.
    greeting_ = makeGreeting(state, banner_ != nullptr);

    const bool historyOn = effective.historyRetentionDays != 0;
    // Empty means that history is off, which is not the same as counts of zero: overviewCard()
    // then shows a link to the settings in place of tiles and chart.
    std::optional<DashboardStatistics> stats;
    if (historyOn) stats = statistics(rangeDays_);
    CardSurface* overview = overviewCard(stats);
    AttributedLabel* quietNote = nullptr;
    // Skipped without checked links, where it would read "0 of 0 opened quietly". With 40 checked
    // and 37 quiet it begins "37 of 40 opened quietly".
    if (stats && stats->checked > 0) {
        quietNote = wrappingLabel(QString::fromStdString(TF("%1$d of %2$d opened quietly. A quiet open is Glintwatch "
                                                            "working \u2014 you only hear about a link when it needs you.",
                                                            stats->quiet, stats->checked)),
                                  11.5, Theme::inkMute);
    }
    const double recentMeasure = isWideLayout_ ? 264 : 500;
    // In the wide layout this is 52 less than the recent card's 264, which matches the 40 given to
    // the icon well plus the 12 of spacing in chipLeadColumn(). The single column uses 500 for
    // both.
    const double sideMeasure = isWideLayout_ ? 212 : 500;
    recentCard_ = recentActivityCard(recentMeasure);
    CardSurface* threat = threatDataCard(sideMeasure);
    CardSurface* cloud = cloudCheckCard(sideMeasure);

    // Both arrangements keep the same order: the single column is the left column followed by the
    // right one. A card added to one branch has to be added to the other too, or it is created and
    // never placed.
    if (isWideLayout_) {
        auto* left = new QVBoxLayout;
        if (banner_) left->addWidget(banner_);
        if (heldCard_) left->addWidget(heldCard_);
        left->addWidget(greeting_, 0, Qt::AlignLeft);
        left->addWidget(overview);
        if (quietNote) left->addWidget(quietNote, 0, Qt::AlignLeft);
        auto* right = new QVBoxLayout;
        right->addWidget(recentCard_);
        right->addWidget(threat);
        right->addWidget(cloud);
        column_.addTwoColumns(left, right);
    } else {
        if (banner_) column_.stack->addWidget(banner_);
        if (heldCard_) column_.stack->addWidget(heldCard_);
        column_.stack->addWidget(greeting_, 0, Qt::AlignLeft);
        column_.stack->addWidget(overview);
        if (quietNote) column_.stack->addWidget(quietNote);
        column_.stack->addWidget(recentCard_);
        column_.stack->addWidget(threat);
        column_.stack->addWidget(cloud);
    }
    // Goes into the stack itself and not into a column, so it follows the cards in both
    // arrangements.
    auto* honesty = new TextLink(text("What Glintwatch can and cannot see"));
    connect(honesty, &QAbstractButton::clicked, this, [this] { openHonestyPage(); });
    column_.stack->addWidget(honesty, 0, Qt::AlignLeft);
}

// The state picks the colour and the texts, the fix picks the button's caption. The fix is also
// kept in bannerFix_, where bannerFixTapped() finds it, so the button does what its caption says.
CardSurface* DashboardPane::fixBanner(AppState state, AppStateFix fix) {
    bannerFix_ = fix;
    const DynamicColor color = state == AppState::notDefaultBrowser ? Theme::danger : Theme::verdictHeld;
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, color, 18, 14, true);
    card->setObjectName(QStringLiteral("DashboardBanner"));
    QVBoxLayout* content = card->content();
    content->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new StateDotView(color), 0, Qt::AlignVCenter);
    AttributedLabel* headlineLabel = lineLabel(QString::fromStdString(headline(state)), 13.5, Theme::ink, QFont::DemiBold);
    // Above the pane title: the heading the window's reader focus finds first.
    headlineLabel->setObjectName(QString::fromLatin1(PaneHeader::navigationTargetName));
    top->addWidget(headlineLabel, 1, Qt::AlignVCenter);
    content->addLayout(top);
    content->addWidget(wrappingLabel(QString::fromStdString(panelMessage(state)), 13, Theme::inkSoft));
    auto* button = new PillButton(QString::fromStdString(callToAction(fix)), PillButton::Style::primary, 32);
    button->setObjectName(QStringLiteral("DashboardBannerFix"));
    connect(button, &QAbstractButton::clicked, this, [this] { bannerFixTapped(); });
    content->addWidget(button, 0, Qt::AlignLeft);
    // Not every state need have a closing line; without one the banner ends at the button.
    if (const std::optional<std::string> after = afterFix(state))
        content->addWidget(wrappingLabel(QString::fromStdString(*after), 11.5, Theme::inkMute));
    return card;
}

// Called only with held above zero. The number is the one read during the rebuild, so a link held
// later shows up with the next rebuild. It does not depend on the history setting or on the chosen
// range.
CardSurface* DashboardPane::makeHeldLinksCard(int held) {
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, Theme::verdictHeld, 18, 14, true);
    card->setObjectName(QStringLiteral("DashboardHeldLinks"));
    QVBoxLayout* content = card->content();
    content->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new StateDotView(Theme::verdictHeld), 0, Qt::AlignVCenter);
    // Waiting now, as the tile below counts the links held in the range.
    AttributedLabel* count = lineLabel(HeldLinksCopy::waiting(held), 13.5, Theme::ink, QFont::DemiBold);
    count->setObjectName(QStringLiteral("DashboardHeldLinksCount"));
    top->addWidget(count, 1, Qt::AlignVCenter);
    content->addLayout(top);
    auto* review = new PillButton(text("Review now"), PillButton::Style::primary, 32);
    review->setObjectName(QStringLiteral("DashboardReviewHeldLinks"));
    connect(review, &QAbstractButton::clicked, this, [this] { reviewHeldLinks(); });
    content->addWidget(review, 0, Qt::AlignLeft);
    return card;
}

void DashboardPane::reviewHeldLinks() {
    // setHost() can take the host away without a rebuild, which leaves the old buttons on screen;
    // that is why the actions check host_ again at the click.
    if (host_ != nullptr) host_->reviewHeldLinks();
}

QWidget* DashboardPane::makeGreeting(AppState state, bool showsBanner) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("DashboardGreeting"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    AttributedLabel* title = PaneHeader::title(DashboardGreeting::title(isFirstVisit_), false);
    makeWrapping(title);
    column->addWidget(title);
    // These lines say that links are being checked, which would contradict a banner about paused
    // checking or another default browser. With a banner the block holds the title alone.
    if (state == AppState::checking && !showsBanner) {
        column->addWidget(wrappingLabel(text("Glintwatch is checking links before you open them."), 13.5, Theme::inkSoft));
        column->addWidget(wrappingLabel(text("Most links open quietly in your browser. Anything that looks off is held "
                                             "so you can decide first."),
                                        13, Theme::inkMute));
    }
    return block;
}

CardSurface* DashboardPane::overviewCard(const std::optional<DashboardStatistics>& stats) {
    CardSurface* card = standardCard(16);
    card->setObjectName(QStringLiteral("DashboardOverview"));
    QVBoxLayout* content = card->content();
    // Returning here leaves rangeDropdown_ and chart_ null, as rebuild() reset them, so users of
    // either must expect null while history is off.
    if (!stats) {
        content->addWidget(wrappingLabel(text("History is off, so counts aren\u2019t kept."), 13, Theme::ink));
        auto* link = new TextLink(text("Turn on history in Settings"));
        connect(link, &QAbstractButton::clicked, this, [this] { openSettings(); });
        content->addWidget(link, 0, Qt::AlignLeft);
        return card;
    }
    auto* header = new QHBoxLayout;
    header->addWidget(lineLabel(text("Overview"), 13.5, Theme::ink, QFont::DemiBold), 1, Qt::AlignVCenter);
    auto* dropdown = new CleanDropdown;
    // The order matters: rangeChanged() gets the index and takes 1 as 30 days and anything else as
    // 7. A new range needs a change there and in setCurrentIndex() below.
    dropdown->popup()->addItem(text("Last 7 days"));
    dropdown->popup()->addItem(text("Last 30 days"));
    dropdown->popup()->setCurrentIndex(rangeDays_ == 30 ? 1 : 0);
    // The list's own name is the range it shows: it is named by its label.
    dropdown->setLabel(text("Statistics range"));
    dropdown->popup()->setAccessibleName(text("Statistics range"));
    dropdown->setAccessibleName(text("Statistics range"));
    dropdown->setFixedWidth(150);
    // activated is sent for a choice by the user and not for setCurrentIndex(), so preselecting
    // the range in a rebuild cannot set off another rebuild.
    connect(dropdown->popup(), qOverload<int>(&QComboBox::activated), this, [this](int index) { rangeChanged(index); });
    rangeDropdown_ = dropdown;
    header->addWidget(dropdown, 0, Qt::AlignVCenter);
    content->addLayout(header);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(16);
    const char* toActivity = "%1$@ %2$@ \u2014 open Activity";
    tiles->addWidget(tile(text("Links checked"), QStringLiteral("link"), Theme::accent, stats->checked, toActivity,
                          [this] {
                              if (onFilterActivity) onFilterActivity(ActivityFilterRequest::all);
                          }),
                     1);
    tiles->addWidget(tile(text("Held for review"), QStringLiteral("exclamationmark.triangle.fill"), Theme::verdictHeld,
                          stats->held, toActivity,
                          [this] {
                              if (onFilterActivity) onFilterActivity(ActivityFilterRequest::held);
                          }),
                     1);
    // Has a format of its own because the number ignores the range and the click leads to Trusted
    // Sites, not to a filtered activity list.
    QWidget* trusted = tile(text("Domains trusted"), QStringLiteral("checkmark.shield.fill"), Theme::verdictQuiet,
                            stats->trusted, "%1$@ %2$@ \u2014 the list\u2019s current size \u2014 open Trusted Sites",
                            [this] {
                                if (onNavigate) onNavigate(MainSection::trustedSites);
                            });
    trusted->setToolTip(text("The number of domains on your Trusted Sites list right now \u2014 the date range "
                             "doesn\u2019t apply."));
    tiles->addWidget(trusted, 1);
    tiles->addWidget(tile(text("Cloud Checks"), QStringLiteral("cloud.fill"), Theme::verdictCloud, stats->cloud,
                          toActivity,
                          [this] {
                              if (onFilterActivity) onFilterActivity(ActivityFilterRequest::cloud);
                          }),
                     1);
    content->addLayout(tiles);

    // Uses the same rangeDays_ that rebuild() gave to statistics(), so the chart covers the range
    // of the tiles above it.
    DailySeries series = dailyChecked(rangeDays_);
    chart_ = new LineChartView(series.counts, series.displayLabels, series.accessibilityLabels,
                               QString::fromStdString(TF("Links checked per day, last %d days", rangeDays_)));
    content->addWidget(chart_);
    return card;
}

QWidget* DashboardPane::tile(const QString& caption, const QString& symbol, DynamicColor tint, int count,
                             const char* accessibilityFormat, std::function<void()> action) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* well = new IconWell(body, symbol, tint, 52, true, 23.4);
    well->setAlignment(Qt::AlignHCenter);
    column->addItem(well);
    column->addSpacing(8);
    // Written with the digit grouping of the default locale, 1234 as "1,234" in US English for
    // example, and used again for the spoken name so that both agree.
    const QString formatted = QLocale().toString(count);
    AttributedText countText(formatted, Fonts::monospacedDigits(30, QFont::Bold), Theme::ink);
    countText.setAlignment(Qt::AlignHCenter);
    countText.setLineBreak(AttributedText::LineBreak::truncateTail);
    auto* countLabel = new AttributedLabel(countText);
    countLabel->setMaxLines(1);
    column->addWidget(countLabel);
    column->addSpacing(6);
    // A narrow tile wraps its caption between words rather than cutting it.
    AttributedText captionText(caption, Fonts::system(13), Theme::inkSoft);
    captionText.setAlignment(Qt::AlignHCenter);
    captionText.setLineBreak(AttributedText::LineBreak::wordWrap);
    auto* captionLabel = new AttributedLabel(captionText);
    captionLabel->setMaxLines(2);
    column->addWidget(captionLabel);
    // The labels let clicks through, so that the whole tile acts as one button. The casts are
    // needed because the loop's braced list must hold elements of one type.
    for (QWidget* child : {static_cast<QWidget*>(countLabel), static_cast<QWidget*>(captionLabel)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new ClickableRow(body, std::move(action));
    // Ignoring the size hint lets the four tiles, all with stretch 1, share the width evenly
    // however long their captions are. The minimum below keeps them from vanishing: four times 60
    // plus three gaps of 16 make the row at least 288 wide.
    row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->setMinimumWidth(60);
    const std::string label = TF(accessibilityFormat, formatted.toStdString(), caption.toStdString());
    row->setAccessibleName(QString::fromStdString(label));
    return row;
}

// MARK: Actions

void DashboardPane::bannerFixTapped() {
    // Does nothing when the last rebuild made no banner. The banner is not touched here; it
    // changes with the next rebuild.
    if (bannerFix_ && host_ != nullptr) host_->performFix(*bannerFix_);
}

void DashboardPane::rangeChanged(int index) {
    rangeDays_ = index == 1 ? 30 : 7;
    QWidget* focus = QApplication::focusWidget();
    // Has to be worked out before rebuild(), which discards the dropdown. The focus may sit on the
    // dropdown or on a widget inside it, and both count.
    const bool focusWasInside =
        rangeDropdown_ && focus != nullptr && (focus == rangeDropdown_.data() || rangeDropdown_->isAncestorOf(focus));
    rebuild();
    // rangeDropdown_ now points to the new dropdown, or is null if history has been turned off
    // since. Giving it the focus lets a keyboard user go on from the same place; if the focus was
    // elsewhere, it is not moved here.
    if (focusWasInside && rangeDropdown_) rangeDropdown_->popup()->setFocus(Qt::OtherFocusReason);
}

// Opens the section without asking for a filter, unlike the tiles, which go through
// onFilterActivity.
void DashboardPane::openActivity() {
    if (onNavigate) onNavigate(MainSection::activity);
}

void DashboardPane::openCloudCheck() {
    if (onNavigate) onNavigate(MainSection::cloudCheck);
}

void DashboardPane::openSettings() {
    if (onNavigate) onNavigate(MainSection::settings);
}

void DashboardPane::reportMissingThreatData() {
    // Passes on the sentence that the threat data card shows above its link.
    if (host_ != nullptr) host_->openProblemReport(T("No threat data is installed yet."));
}

void DashboardPane::showDemoHold() {
    if (host_ != nullptr) host_->presentDemoHold(T("Dashboard demonstration"));
}

void DashboardPane::openHonestyPage() {
    if (host_ != nullptr) host_->forward(Product::honestyURL(), {});
}

}  // namespace gw
