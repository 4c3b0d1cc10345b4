// The dashboard's side cards: recent activity, threat data and Cloud Check.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "ui/kit/ActivityEmptyCopy.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/ClickableRow.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/LayoutTools.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/StateDotView.h"
#include "ui/kit/TextLink.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/DashboardPane.h"
#include "ui/main/HistoryCells.h"

namespace gw {

namespace {

// The name a history row shows: the registrable domain, else the stored link text; outside text,
// shown with its control and direction characters visible.
QString entryName(const Activity::Entry& entry) {
    // Only a missing domain leads to the link text; a domain that is set but empty is still used.
    // The history row uses the result three times: as its label, in its spoken name and as the
    // text that Copy Domain puts on the clipboard.
    const std::string& raw = entry.registrableDomain ? *entry.registrableDomain : entry.urlString;
    return OutsideText::visible(QString::fromStdString(raw));
}

}  // namespace

// Puts the icon well and a new column side by side in the card and returns that column, so the
// caller adds its texts there and not to card->content(). The stretch of 1 gives the column the
// width the well leaves. Once the row is added, the layouts belong to the card and must not be
// deleted by the caller.
QVBoxLayout* DashboardPane::chipLeadColumn(CardSurface* card, const QString& symbol, DynamicColor tint) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* well = new IconWell(card, symbol, tint, 40, false, 18);
    row->addLayout(pinnedToTop(well));
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    row->addLayout(column, 1);
    card->content()->addLayout(row);
    return column;
}

// Reads host_ without a check: rebuild(), the caller, has already returned when it is null.
// Besides going to the wrapping labels, measure decides below whether a row takes one line or two.
CardSurface* DashboardPane::recentActivityCard(double measure) {
    CardSurface* card = standardCard();
    card->setObjectName(QStringLiteral("DashboardRecentActivity"));
    QVBoxLayout* content = card->content();
    auto* header = new QHBoxLayout;
    header->addWidget(eyebrowLabel(text("Recent activity")), 1, Qt::AlignVCenter);
    auto* viewAll = new TextLink(text("View Full Activity"));
    connect(viewAll, &QAbstractButton::clicked, this, [this] { openActivity(); });
    header->addWidget(viewAll, 0, Qt::AlignVCenter);
    content->addLayout(header);

    const std::vector<Activity::Entry>& entries = host_->activity().entries();
    if (entries.empty()) {
        // Zero retention days means history is off, which gets another message than a history that
        // is merely empty. The setting is looked at only when there are no entries, so entries
        // that still exist are listed even with history off.
        const bool historyOff = host_->settingsOverlay().effective().historyRetentionDays == 0;
        content->addWidget(wrappingLabel(ActivityEmptyCopy::message(historyOff), 13, Theme::inkMute, measure));
        auto* demo = new PillButton(text("See what a held link looks like"), PillButton::Style::quiet, 32);
        demo->setAccessibleName(demo->text());
        connect(demo, &QAbstractButton::clicked, this, [this] { showDemoHold(); });
        content->addWidget(demo, 0, Qt::AlignLeft);
        content->addWidget(wrappingLabel(text("A staged example \u2014 nothing is clicked, nothing opens, nothing is "
                                              "recorded."),
                                         11.5, Theme::inkMute, measure));
        return card;
    }

    // Follows from the layout: rebuild() passes 264 in the wide layout, so rows there are compact,
    // with outcome and time under the name, and 500 in the single column, where name, outcome and
    // time share one line.
    const bool compact = measure < 360;
    // Read once before the loop, so every row's time is worded against the same moment, and taken
    // from now(), so a clock set by setClock() counts here too.
    const QDateTime now = this->now();
    // Caps the list at five without sorting: 12 entries give 5 rows, 3 give 3. The first ones are
    // taken as they come, so the card shows the latest links only as long as the list is ordered
    // newest first.
    const std::size_t shown = std::min<std::size_t>(entries.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        const Activity::Entry& entry = entries[i];
        const QString name = entryName(entry);
        const QString word = OutcomePresentation::displayWord(entry.outcome);
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(8);
        auto* dot = new StateDotView(OutcomePresentation::verdictStyle(entry.outcome, true).tint);
        AttributedLabel* nameLabel = lineLabel(name, 13, Theme::ink, QFont::Medium);
        nameLabel->setSizePolicy(compact ? QSizePolicy::Preferred : QSizePolicy::Ignored, QSizePolicy::Preferred);
        AttributedLabel* wordLabel = lineLabel(word, 11, Theme::inkSoft);
        AttributedLabel* timeLabel =
            lineLabel(HistoryCells::when(entry, now), 11, Theme::inkMute);
        if (compact) {
            // With Ignored the text's own width makes no demand on the layout, so a long name
            // takes the room there is instead of widening the card.
            nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(dot, 0, Qt::AlignTop);
            auto* stack = new QVBoxLayout;
            stack->setSpacing(6);
            stack->addWidget(nameLabel);
            auto* detail = new QHBoxLayout;
            detail->setSpacing(8);
            detail->addWidget(wordLabel);
            detail->addWidget(timeLabel);
            detail->addStretch(1);
            stack->addLayout(detail);
            row->addLayout(stack, 1);
        } else {
            row->addWidget(dot, 0, Qt::AlignVCenter);
            row->addWidget(nameLabel, 1, Qt::AlignVCenter);
            row->addWidget(wordLabel, 0, Qt::AlignVCenter);
            row->addWidget(timeLabel, 0, Qt::AlignVCenter);
        }
        // Lets clicks on the dot and the texts through to the row. This has to come after the
        // layouts are attached: in a compact row the labels become children of body only with
        // row->addLayout(), and an earlier search would not find them.
        for (QWidget* child : body->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The id is copied, like the name in the copy action, because the callbacks run long after
        // this method has returned and must not hold a reference into the activity list, which can
        // change by then.
        const QUuid id = entry.id;
        auto open = [this, id] {
            if (onSelectActivity) onSelectActivity(id);
        };
        auto* clickable = new ClickableRow(body, open);
        clickable->setObjectName(QStringLiteral("DashboardRecentRow"));
        // The row speaks as one item, name first and outcome second; the time is shown but not
        // part of the spoken name.
        clickable->setAccessibleName(QString::fromStdString(
            TF("%1$@, %2$@ \u2014 open in Activity", name.toStdString(), word.toStdString())));
        clickable->contextActions = {
            {text("Open in Activity"), open},
            {text("Copy Domain"),
             [name] {
                 if (QClipboard* clipboard = QApplication::clipboard()) {
                     clipboard->clear();
                     clipboard->setText(name);
                 }
             }},
        };
        content->addWidget(clickable);
    }
    return card;
}

CardSurface* DashboardPane::threatDataCard(double measure) {
    CardSurface* card = standardCard();
    card->setObjectName(QStringLiteral("DashboardThreatData"));
    QVBoxLayout* column = chipLeadColumn(card, QStringLiteral("shield.lefthalf.filled"), Theme::verdictQuiet);
    column->addWidget(eyebrowLabel(text("Threat data")));
    const ThreatLists& lists = host_->threatLists();
    const QString version = OutsideText::visible(QString::fromStdString(lists.version()));
    // The version text "none" stands for no installed data, and it is compared raw, not in its
    // display form. Three cases follow: nothing installed, with a link to report it; a version
    // without a date; a version with its date.
    if (lists.version() == "none") {
        column->addWidget(wrappingLabel(text("No threat data is installed yet."), 13, Theme::ink, measure));
        column->addWidget(wrappingLabel(text("Glintwatch installs threat data automatically \u2014 if this message "
                                             "stays, report a problem."),
                                        11.5, Theme::inkSoft, measure));
        auto* report = new TextLink(text("Report a Problem"));
        connect(report, &QAbstractButton::clicked, this, [this] { reportMissingThreatData(); });
        column->addWidget(report, 0, Qt::AlignLeft);
    } else if (!lists.date()) {
        column->addWidget(
            wrappingLabel(QString::fromStdString(TF("Version %@.", version.toStdString())), 13, Theme::ink, measure));
    } else {
        // The branch above has ruled out a missing date. The tick count goes into
        // fromSecsSinceEpoch() unconverted, so date() has to count in whole seconds.
        const auto seconds = lists.date()->time_since_epoch().count();
        const QString date = Formatters::mediumDate().string(QDateTime::fromSecsSinceEpoch(seconds));
        column->addWidget(wrappingLabel(
            QString::fromStdString(TF("Threat data version %1$@ \u2014 refreshed %2$@. New look-alike and shortener "
                                      "tricks arrive this way.",
                                      version.toStdString(), date.toStdString())),
            13, Theme::ink, measure));
    }
    return card;
}

CardSurface* DashboardPane::cloudCheckCard(double measure) {
    CardSurface* card = standardCard();
    card->setObjectName(QStringLiteral("DashboardCloudCheck"));
    QVBoxLayout* column = chipLeadColumn(card, QStringLiteral("cloud.fill"), Theme::verdictCloud);
    column->addWidget(eyebrowLabel(text("Cloud Check")));
    column->addWidget(wrappingLabel(text("Cloud Check sends only the public registrable domain for passive "
                                         "registration-age intelligence. The full link never leaves this computer and "
                                         "our server never opens it."),
                                    13, Theme::ink, measure));
    column->addWidget(wrappingLabel(text("It only ever runs when you ask it to."), 13, Theme::inkSoft, measure));
    auto* open = new PillButton(text("Open Cloud Check"), PillButton::Style::quiet, 32);
    // Only asks for the Cloud Check section through onNavigate; the card itself starts no check.
    connect(open, &QAbstractButton::clicked, this, [this] { openCloudCheck(); });
    column->addWidget(open, 0, Qt::AlignLeft);
    return card;
}

}  // namespace gw
