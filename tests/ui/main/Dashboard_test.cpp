// The dashboard with real widgets offscreen and a real history: the banner's precedence, the
// greeting's first visit, the counts and the daily series (one date range, future entries in the
// counts but on no day of the chart, calendar days across a daylight-saving change), the chart's axis, dots and
// labels, the range control keeping focus across the rebuild, recent activity and the layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>

#include "stores/UserDefaults.h"
#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/ClickableRow.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/TextLink.h"
#include "ui/kit/Theme.h"
#include "ui/main/DashboardPane.h"

namespace gw {
namespace {

using Outcome = Activity::Outcome;
using test::historyDate;
using test::MainTestHost;

QStringList texts(QWidget* root) {
    QStringList found;
    for (AttributedLabel* label : root->findChildren<AttributedLabel*>()) {
        if (label->isVisibleTo(root)) found << label->plainText();
    }
    return found;
}

class DashboardTest : public ::testing::Test {
protected:
    void SetUp() override { test::kitApp(); }

    std::unique_ptr<DashboardPane> make(MainTestHost& host, int width = 700) {
        defaults = std::make_unique<UserDefaults>(host.defaultsFile());
        auto pane = std::make_unique<DashboardPane>(*defaults);
        pane->setHost(&host);
        pane->resize(width, 900);
        pane->show();
        pane->refresh();
        test::settle();
        return pane;
    }

    std::unique_ptr<UserDefaults> defaults;
};

TEST_F(DashboardTest, TheBannerShowsTheFixAndPausedWins) {
    struct Case {
        bool paused;
        bool isDefault;
        std::optional<AppStateFix> fix;
        AppState state;
    };
    const Case cases[] = {
        {true, true, AppStateFix::resume, AppState::paused},
        {true, false, AppStateFix::resume, AppState::paused},
        {false, false, AppStateFix::makeDefaultBrowser, AppState::notDefaultBrowser},
        {false, true, std::nullopt, AppState::checking},
    };
    for (const Case& item : cases) {
        Settings local = MainTestHost::historyOn();
        local.paused = item.paused;
        MainTestHost host(item.isDefault, local);
        auto pane = make(host);
        EXPECT_EQ(pane->bannerFix(), item.fix);
        const QStringList shown = texts(pane->content());
        EXPECT_EQ(shown.contains(QString::fromStdString(headline(item.state))), item.fix.has_value());
        if (item.fix) {
            ASSERT_NE(pane->banner(), nullptr);
            EXPECT_EQ(pane->banner()->fill().base, item.paused ? Theme::verdictHeld : Theme::danger);
            auto* button = pane->banner()->findChild<PillButton*>(QStringLiteral("DashboardBannerFix"));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text().toStdString(), callToAction(*item.fix));
            button->click();
            ASSERT_EQ(host.fixes.size(), 1u);
            EXPECT_EQ(host.fixes[0], *item.fix);
            // With a banner the greeting is the title alone.
            EXPECT_FALSE(shown.contains("Glintwatch is checking links before you open them."));
        } else {
            EXPECT_EQ(pane->banner(), nullptr);
            EXPECT_TRUE(shown.contains("Glintwatch is checking links before you open them."));
        }
    }
}

// While links are held for review the dashboard says how many, first after the banner in either
// arrangement, with the way to them; with none it says nothing of them.
TEST_F(DashboardTest, HeldLinksAreCountedWithTheWayToThem) {
    struct Case {
        int held;
        int width;
        const char* says;
    };
    const Case cases[] = {
        {0, 700, nullptr},
        {1, 700, "A link is held for review and waiting for you."},
        {10, 700, "10 links are held for review and waiting for you."},
        {10, 1000, "10 links are held for review and waiting for you."},
        {2, 1000, "2 links are held for review and waiting for you."},
    };
    for (const Case& item : cases) {
        MainTestHost host(false, MainTestHost::historyOn());
        host.held = item.held;
        auto pane = make(host, item.width);
        const std::string where = std::to_string(item.held) + " held, " + std::to_string(item.width) + " wide";
        CardSurface* card = pane->heldLinksCard();
        const QStringList shown = texts(pane->content());
        if (!item.says) {
            EXPECT_EQ(card, nullptr) << where;
            EXPECT_TRUE(shown.filter(QStringLiteral("waiting for you")).isEmpty()) << where;
            continue;
        }
        ASSERT_NE(card, nullptr) << where;
        EXPECT_TRUE(shown.contains(QString::fromUtf8(item.says))) << where;
        // Under the banner (not the default browser here), above the greeting.
        ASSERT_NE(pane->banner(), nullptr);
        const QPoint cardTop = card->mapTo(pane.get(), QPoint(0, 0));
        EXPECT_GT(cardTop.y(), pane->banner()->mapTo(pane.get(), QPoint(0, 0)).y()) << where;
        EXPECT_LT(cardTop.y(), pane->greetingBlock()->mapTo(pane.get(), QPoint(0, 0)).y()) << where;
        auto* review = card->findChild<PillButton*>(QStringLiteral("DashboardReviewHeldLinks"));
        ASSERT_NE(review, nullptr) << where;
        EXPECT_EQ(review->text(), QStringLiteral("Review now"));
        review->click();
        EXPECT_EQ(host.reviews, 1) << where;
    }
}

TEST_F(DashboardTest, TheGreetingKnowsTheFirstVisitAndKeepsIt) {
    MainTestHost host(true);
    auto first = make(host);
    EXPECT_TRUE(first->isFirstVisit());
    EXPECT_TRUE(texts(first->content()).contains("Welcome to Glintwatch"));
    EXPECT_TRUE(UserDefaults(host.defaultsFile()).boolValue(UserDefaults::dashboardVisitedKey));
    first->refresh();
    test::settle();
    EXPECT_TRUE(texts(first->content()).contains("Welcome to Glintwatch"));
    auto later = make(host);
    EXPECT_FALSE(later->isFirstVisit());
    EXPECT_TRUE(texts(later->content()).contains("Welcome back!"));
}

TEST_F(DashboardTest, CountsAndSeriesShareOneRangeAndFutureEntriesLeaveTheChart) {
    MainTestHost host(true);
    const QTimeZone zone("Europe/Berlin");
    const QDateTime now(QDate(2026, 6, 10), QTime(15, 0), zone);
    auto day = [&](int offset, int hour = 10) { return historyDate(QDateTime(now.date().addDays(offset), QTime(hour, 0), zone)); };
    host.record("old.example", Outcome::openedQuietly, day(-7));   // before a 7-day range
    host.record("a.example", Outcome::openedQuietly, day(-6));     // first day of the range
    host.record("b.example", Outcome::heldWentBack, day(-3));
    host.record("c.example", Outcome::passedThrough, day(-2));     // counts nowhere
    host.record("d.example", Outcome::cloudChecked, day(-1), "Registered 3 years ago");
    host.record("e.example", Outcome::heldTrusted, day(0, 9));
    host.record("f.example", Outcome::openedQuietly, historyDate(now.addSecs(3 * 3600 * 24)));  // clock moved back
    host.trust().add("trusted.example");
    host.trust().add("other.example");

    const std::vector<Activity::Entry>& entries = host.activity().entries();
    const DashboardStatistics stats = DashboardCounts::statistics(entries, host.trust().entries().size(), 7, now, zone);
    EXPECT_EQ(stats.checked, 5);
    EXPECT_EQ(stats.held, 2);
    EXPECT_EQ(stats.trusted, 2);
    EXPECT_EQ(stats.cloud, 1);
    EXPECT_EQ(stats.quiet, 2);

    const DailySeries series = DashboardCounts::dailyChecked(entries, 7, now, zone);
    EXPECT_EQ(series.counts, (std::vector<int>{1, 0, 0, 1, 0, 1, 1})) << "the entry dated after today is on no day";
    int total = 0;
    for (int count : series.counts) total += count;
    EXPECT_EQ(total, stats.checked - 1);  // the tiles count it; today's point does not
    ASSERT_EQ(series.accessibilityLabels.size(), 7);
    EXPECT_EQ(series.displayLabels, series.accessibilityLabels);  // every day labelled under 11 days

    const DailySeries month = DashboardCounts::dailyChecked(entries, 30, now, zone);
    ASSERT_EQ(month.displayLabels.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(month.displayLabels[i].isEmpty(), (29 - i) % 5 != 0) << i;

    // Without history entries: zeros.
    const DailySeries none = DashboardCounts::dailyChecked({}, 7, now, zone);
    EXPECT_EQ(none.counts, std::vector<int>(7, 0));
}

TEST_F(DashboardTest, DaysAreCalendarDaysAcrossADaylightSavingChange) {
    const QTimeZone zone("Europe/Berlin");
    ASSERT_TRUE(zone.isValid());
    // Summer time starts on 29 March 2026 at 02:00 (the day has 23 hours); it ends on 25 October
    // (25 hours).
    for (const QDate& changeDay : {QDate(2026, 3, 29), QDate(2026, 10, 25)}) {
        MainTestHost host(true);
        const QDateTime now(changeDay.addDays(2), QTime(0, 30), zone);
        auto at = [&](QDate date, QTime time) { return historyDate(QDateTime(date, time, zone)); };
        host.record("a.example", Outcome::openedQuietly, at(changeDay.addDays(-1), QTime(23, 30)));
        host.record("b.example", Outcome::openedQuietly, at(changeDay, QTime(0, 15)));
        host.record("c.example", Outcome::openedQuietly, at(changeDay, QTime(23, 45)));
        host.record("d.example", Outcome::openedQuietly, at(changeDay.addDays(1), QTime(0, 5)));
        host.record("e.example", Outcome::openedQuietly, at(changeDay.addDays(2), QTime(0, 10)));
        const DailySeries series = DashboardCounts::dailyChecked(host.activity().entries(), 7, now, zone);
        EXPECT_EQ(series.counts, (std::vector<int>{0, 0, 0, 1, 2, 1, 1})) << changeDay.toString().toStdString();
    }
}

TEST_F(DashboardTest, TheChartAxisDotsAndLabels) {
    const std::pair<std::vector<int>, int> axes[] = {
        {{}, 4}, {{0, 0}, 4}, {{4, 1}, 4}, {{5}, 6}, {{7, 2}, 8}, {{10}, 10}, {{11, 3}, 12}};
    for (const auto& [points, maximum] : axes) EXPECT_EQ(DashboardCounts::axisMaximum(points), maximum);

    MainTestHost host(true);
    const QDateTime now = QDateTime::currentDateTime();
    host.record("a.example", Outcome::openedQuietly, historyDate(now.addSecs(-60)));
    auto pane = make(host, 700);
    ASSERT_NE(pane->chart(), nullptr);
    pane->chart()->resize(500, 150);
    pane->chart()->grab();
    EXPECT_EQ(pane->chart()->drawnDots(), 7);
    EXPECT_EQ(pane->chart()->drawnAxisLabels(), (QStringList{"0", "2", "4"}));
    EXPECT_EQ(pane->chart()->drawnXLabelRects().size(), 7u);
    for (const QRectF& label : pane->chart()->drawnXLabelRects()) {
        EXPECT_GE(label.left(), pane->chart()->plotRect().left() - 0.01);
        EXPECT_LE(label.right(), pane->chart()->plotRect().right() + 0.01);
    }
    EXPECT_FALSE(pane->chart()->accessibleDescription().isEmpty());

    pane->rangeChanged(1);
    test::settle();
    ASSERT_NE(pane->chart(), nullptr);
    pane->chart()->resize(500, 150);
    pane->chart()->grab();
    EXPECT_EQ(pane->chart()->points().size(), 30u);
    EXPECT_EQ(pane->chart()->drawnDots(), 0);
    EXPECT_EQ(pane->chart()->drawnXLabelRects().size(), 6u);

    // One point or none: only the grid and its labels.
    LineChartView single({3}, {"Mon"}, {"Mon"}, "chart");
    single.resize(300, 150);
    single.grab();
    EXPECT_EQ(single.drawnDots(), 0);
    EXPECT_TRUE(single.drawnXLabelRects().empty());
    EXPECT_EQ(single.drawnAxisLabels().size(), 3);
}

TEST_F(DashboardTest, TheRangeControlKeepsKeyboardFocusAcrossTheRebuild) {
    MainTestHost host(true);
    auto pane = make(host);
    test::showActive(*pane);
    ASSERT_NE(pane->rangeDropdown(), nullptr);
    CleanDropdown* old = pane->rangeDropdown();
    old->popup()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(old->popup()->hasFocus());
    old->popup()->setCurrentIndex(1);
    Q_EMIT old->popup()->activated(1);
    test::settle();
    EXPECT_EQ(pane->rangeDays(), 30);
    ASSERT_NE(pane->rangeDropdown(), nullptr);
    EXPECT_NE(pane->rangeDropdown(), old);
    EXPECT_EQ(pane->rangeDropdown()->popup()->currentIndex(), 1);
    EXPECT_TRUE(pane->rangeDropdown()->popup()->hasFocus());
    // The range survives a refresh.
    pane->refresh();
    test::settle();
    EXPECT_EQ(pane->rangeDays(), 30);
}

TEST_F(DashboardTest, RecentActivityListsTheFiveNewestAndOpensThem) {
    MainTestHost host(true);
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<QUuid> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(host.record("site" + std::to_string(i) + ".example", Outcome::openedQuietly,
                                  historyDate(now.addSecs(-3600 * (7 - i)))));
    auto pane = make(host, 700);
    std::vector<ClickableRow*> rows;
    for (ClickableRow* row : pane->recentCard()->findChildren<ClickableRow*>(QStringLiteral("DashboardRecentRow")))
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 5u);
    std::vector<QUuid> opened;
    pane->onSelectActivity = [&](const QUuid& id) { opened.push_back(id); };
    rows.front()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], ids.back());  // the newest first
    EXPECT_TRUE(rows.front()->accessibleName().startsWith("site6.example, "));
    ASSERT_EQ(rows.front()->contextActions.size(), 2u);
    rows.front()->contextActions[1].second();
    EXPECT_EQ(QApplication::clipboard()->text(), "site6.example");
}

TEST_F(DashboardTest, RowsAreCompactInTwoColumns) {
    MainTestHost host(true);
    const QDateTime now = QDateTime::currentDateTime();
    host.record("evil.example", Outcome::heldWentBack, historyDate(now.addSecs(-60)));
    for (int width : {700, 1000}) {
        auto pane = make(host, width);
        const auto rows = pane->recentCard()->findChildren<ClickableRow*>(QStringLiteral("DashboardRecentRow"));
        ASSERT_EQ(rows.size(), 1);
        AttributedLabel* nameLabel = nullptr;
        AttributedLabel* wordLabel = nullptr;
        for (AttributedLabel* label : rows[0]->findChildren<AttributedLabel*>()) {
            if (label->plainText().contains(".example")) nameLabel = label;
            if (label->plainText() == OutcomePresentation::displayWord(Outcome::heldWentBack)) wordLabel = label;
        }
        ASSERT_NE(nameLabel, nullptr);
        ASSERT_NE(wordLabel, nullptr);
        EXPECT_EQ(nameLabel->plainText(), "evil.example");
        // Two columns (a 264 measure): the word and time sit under the name; one column: beside it.
        const bool compact = wordLabel->mapTo(rows[0], QPoint(0, 0)).y() > nameLabel->mapTo(rows[0], QPoint(0, 0)).y() + 4;
        EXPECT_EQ(compact, width >= 880) << width;
    }
}

TEST_F(DashboardTest, HistoryOffAndAnEmptyHistory) {
    Settings off;
    off.historyRetentionDays = 0;
    MainTestHost host(true, off);
    auto pane = make(host);
    const QStringList shown = texts(pane->content());
    EXPECT_TRUE(shown.contains("History is off, so counts aren\u2019t kept."));
    EXPECT_EQ(pane->chart(), nullptr);
    EXPECT_EQ(pane->rangeDropdown(), nullptr);
    bool quietNote = false;
    for (const QString& text : shown) quietNote = quietNote || text.contains("opened quietly.");
    EXPECT_FALSE(quietNote);
    // The demonstration and the missing threat data report.
    for (PillButton* button : pane->content()->findChildren<PillButton*>()) {
        if (button->text() == "See what a held link looks like") button->click();
    }
    ASSERT_EQ(host.demoHolds.size(), 1u);
    EXPECT_EQ(host.demoHolds[0], "Dashboard demonstration");
    for (TextLink* link : pane->content()->findChildren<TextLink*>()) {
        if (link->text() == "Report a Problem") link->click();
    }
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0], std::optional<std::string>("No threat data is installed yet."));
    for (TextLink* link : pane->content()->findChildren<TextLink*>()) {
        if (link->text() == "What Glintwatch can and cannot see") link->click();
    }
    ASSERT_EQ(host.forwarded.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(host.forwarded[0]).endsWith("/how-it-works#honesty"));
}

TEST_F(DashboardTest, TheColumnFollowsTheWidthAndCrossing880RebuildsOnce) {
    MainTestHost host(true);
    auto pane = make(host, 879);
    EXPECT_FALSE(pane->isWideLayout());
    EXPECT_EQ(pane->columnWidth(), 560);
    const int before = pane->rebuilds();
    pane->resize(880, 900);
    test::settle();
    EXPECT_TRUE(pane->isWideLayout());
    EXPECT_EQ(pane->columnWidth(), 832);
    EXPECT_EQ(pane->rebuilds(), before + 1);
    pane->resize(1000, 900);
    test::settle();
    EXPECT_EQ(pane->rebuilds(), before + 1);
    EXPECT_EQ(pane->columnWidth(), 952);
    pane->resize(1500, 900);
    test::settle();
    EXPECT_EQ(pane->columnWidth(), 1100);
    pane->resize(700, 900);
    test::settle();
    EXPECT_FALSE(pane->isWideLayout());
    EXPECT_EQ(pane->rebuilds(), before + 2);
}

}  // namespace
}  // namespace gw
