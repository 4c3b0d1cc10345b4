// The interface-kit gallery: every card, badge, brand mark, form control, selectable row and pane
// table of the kit on one window background, with made-up texts. Shown by `gw-shots kit-gallery`
// and walked by the kit's accessibility tests.
#pragma once

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "stores/Activity.h"
#include "stores/Localization.h"
#include "ui/kit/ActivityEmptyCopy.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BadgePill.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/BrandUI.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/Decoration.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/NotePanel.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/SelectableRowView.h"
#include "ui/kit/SubtleSelectionRowView.h"
#include "ui/kit/Theme.h"

namespace gw::gallery {

inline QString text(const char* english) { return QString::fromStdString(T(english)); }

// The window background.
class Backdrop : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::ground.color());
    }
};

// A picture painted by its owner (the brand mark, a brand symbol): decorative, never an element.
class PictureDecoration final : public Decoration {
public:
    PictureDecoration(QWidget* owner, QSize size, std::function<void(QPainter&, const QRectF&)> draw)
        : Decoration(owner), draw_(std::move(draw)) {
        setPreferredSize(size);
    }
    void paint(QPainter& painter) const override { draw_(painter, QRectF(geometry())); }

private:
    std::function<void(QPainter&, const QRectF&)> draw_;
};

// A row of a list of choices: its title painted by itself, the subtle selection when selected.
class GalleryRow : public SelectableRowView {
public:
    GalleryRow(QString title, std::vector<GalleryRow*>* group) : title_(std::move(title)), group_(group) {
        setAccessibleName(title_);
        setFixedHeight(34);
        setMinimumWidth(200);
    }
    bool isSelected() const override { return selected_; }
    void setSelected(bool selected) {
        if (selected_ == selected) return;
        selected_ = selected;
        update();
        selectionChanged();
    }
    void activate() override {
        ++activations;
        for (GalleryRow* row : *group_) row->setSelected(row == this);
    }
    void move(int step) override {
        moves.push_back(step);
        const auto& rows = *group_;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] != this) continue;
            const long next = long(i) + step;
            if (next >= 0 && next < long(rows.size())) {
                rows[std::size_t(next)]->setFocus(Qt::OtherFocusReason);
                rows[std::size_t(next)]->setKeyFocused(true);
                rows[std::size_t(next)]->activate();
            }
            return;
        }
    }
    int activations = 0;
    std::vector<int> moves;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SubtleSelectionRowView::paint(painter, QRectF(rect()), selected_);
        painter.setFont(Fonts::system(13, selected_ ? QFont::DemiBold : QFont::Normal));
        painter.setPen(Theme::ink.color());
        painter.drawText(QRectF(rect()).adjusted(18, 0, -18, 0), Qt::AlignLeft | Qt::AlignVCenter, title_);
        drawFocusRing(painter, SubtleSelectionRowView::radius);
    }

private:
    QString title_;
    std::vector<GalleryRow*>* group_;
    bool selected_ = false;
};

struct Gallery {
    std::unique_ptr<QWidget> window;
    CardSurface* plainCard = nullptr;
    CardSurface* tintedCard = nullptr;
    std::vector<IconWell*> wells;
    std::vector<HairlineRule*> rules;
    std::vector<BadgePill*> badges;
    std::vector<NotePanel*> notes;
    std::unique_ptr<std::vector<GalleryRow*>> rows;
    FormRow* searchRow = nullptr;
    FormRow* fieldRow = nullptr;
    CleanSearchField* search = nullptr;
    CleanTextField* field = nullptr;
    CleanDropdown* dropdown = nullptr;
    PaneTableView* table = nullptr;
};

inline AttributedLabel* eyebrowLabel(const QString& caption) { return new AttributedLabel(Theme::eyebrow(caption)); }

inline AttributedLabel* bodyLabel(const QString& body, double width) {
    AttributedText styled(body, Fonts::system(13), Theme::inkSoft);
    auto* label = new AttributedLabel(styled);
    label->setPreferredMaxWidth(width);
    return label;
}

inline Gallery build() {
    Gallery g;
    auto window = std::make_unique<Backdrop>();
    QWidget* w = window.get();
    w->setFont(Fonts::system(13));
    auto* outer = new QVBoxLayout(w);
    outer->setContentsMargins(28, 24, 28, 28);
    outer->setSpacing(18);

    // Brand: mark, wordmark, a brand-gradient symbol; then the pane heading.
    auto* brand = new QHBoxLayout;
    brand->setSpacing(12);
    brand->addItem(new PictureDecoration(w, QSize(40, 40), [](QPainter& painter, const QRectF& box) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        if (std::optional<QImage> mark = BrandMark::mark(box.height(), ratio)) painter.drawImage(box.topLeft(), *mark);
    }));
    brand->addWidget(BrandUI::wordmark(26), 0, Qt::AlignVCenter);
    brand->addSpacing(12);
    brand->addItem(new PictureDecoration(w, QSize(28, 28), [](QPainter& painter, const QRectF& box) {
        BrandMark::symbol(QStringLiteral("checkmark.shield.fill")).paint(&painter, box.toRect());
    }));
    brand->addStretch(1);
    outer->addLayout(brand);
    outer->addLayout(PaneHeader::header(text("Interface kit"),
                                        text("Cards, badges, form controls, rows and tables, as every window uses them.")));

    // Cards: a plain elevated card and a tinted one, side by side.
    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    g.plainCard = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 18.0, 14, true);
    g.plainCard->content()->addWidget(eyebrowLabel(text("Today")));
    g.plainCard->content()->addWidget(new AttributedLabel(Theme::tightTitle(text("12 links checked"), 21)));
    g.plainCard->content()->addWidget(bodyLabel(text("Two were held for review; the rest opened quietly."), 300));
    auto* rule = new HairlineRule(g.plainCard);
    g.rules.push_back(rule);
    g.plainCard->content()->addItem(rule);
    auto* wellRow = new QHBoxLayout;
    wellRow->setSpacing(10);
    struct WellSample {
        const char* symbol;
        DynamicColor tint;
        double diameter;
        bool circular;
    };
    const WellSample wellSamples[] = {
        {"checkmark.circle.fill", Theme::verdictQuiet, 24, true}, {"hand.raised.fill", Theme::verdictHeld, 26, false},
        {"cloud.fill", Theme::verdictCloud, 30, true},            {"shield", Theme::accent, 40, false},
        {"globe", Theme::inkMute, 44, true},
    };
    for (const WellSample& sample : wellSamples) {
        auto* well = new IconWell(g.plainCard, QString::fromLatin1(sample.symbol), sample.tint, sample.diameter, sample.circular);
        g.wells.push_back(well);
        wellRow->addItem(well);
    }
    wellRow->addStretch(1);
    g.plainCard->content()->addLayout(wellRow);
    g.plainCard->content()->addStretch(1);
    cards->addWidget(g.plainCard, 1);

    g.tintedCard = new CardSurface(Theme::groundRaised, Theme::line, Theme::verdictHeld, 14.0, 10, false);
    auto* reasonRow = new QHBoxLayout;
    reasonRow->setSpacing(10);
    auto* reasonWell = new IconWell(g.tintedCard, QStringLiteral("exclamationmark.triangle.fill"), Theme::verdictHeld, 30, false);
    g.wells.push_back(reasonWell);
    reasonRow->addItem(reasonWell);
    reasonRow->addWidget(new AttributedLabel(Theme::tightTitle(text("Why it was held"), 16)), 1, Qt::AlignVCenter);
    g.tintedCard->content()->addLayout(reasonRow);
    g.tintedCard->content()->addWidget(
        bodyLabel(text("The address uses letters from another alphabet that look like a well-known brand."), 280));
    g.tintedCard->content()->addStretch(1);
    cards->addWidget(g.tintedCard, 1);
    outer->addLayout(cards);

    // Notes and badges.
    auto* notes = new QHBoxLayout;
    notes->setSpacing(18);
    g.notes.push_back(new NotePanel(QStringLiteral("info.circle"), text("Checked on this computer"),
                                    text("Links are checked here; nothing is sent anywhere unless you ask."),
                                    Theme::accent, 300));
    g.notes.push_back(new NotePanel(QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                                    text("Managed by your organization."), Theme::verdictHeld, 300));
    for (NotePanel* note : g.notes) notes->addWidget(note, 0, Qt::AlignTop);
    notes->addStretch(1);
    outer->addLayout(notes);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(10);
    g.badges.push_back(new BadgePill(text("Held"), QStringLiteral("hand.raised.fill"), Theme::verdictHeld));
    g.badges.push_back(new BadgePill(text("Opened quietly"), std::nullopt, Theme::verdictQuiet));
    g.badges.push_back(new BadgePill(text("Cloud check"), QStringLiteral("cloud.fill"), Theme::verdictCloud,
                                     std::nullopt, true));
    g.badges.push_back(new BadgePill(text("Paused"), std::nullopt, Theme::inkMute, Theme::ink, true));
    for (BadgePill* badge : g.badges) badges->addWidget(badge);
    badges->addStretch(1);
    outer->addLayout(badges);

    // The outcomes of the history, as the history and the panel show them.
    auto* outcomes = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 14.0, 14, false);
    auto* outcomeGrid = new QGridLayout;
    outcomeGrid->setHorizontalSpacing(12);
    outcomeGrid->setVerticalSpacing(6);
    const Activity::Outcome all[] = {Activity::Outcome::openedQuietly, Activity::Outcome::heldWentBack,
                                     Activity::Outcome::heldOpenedAnyway, Activity::Outcome::heldTrusted,
                                     Activity::Outcome::passedThrough, Activity::Outcome::cloudChecked,
                                     Activity::Outcome::handoffFailed};
    int line = 0;
    for (Activity::Outcome outcome : all) {
        const VerdictStyle filled = OutcomePresentation::verdictStyle(outcome, true);
        const VerdictStyle outlined = OutcomePresentation::verdictStyle(outcome, false);
        auto* a = new IconWell(outcomes, filled.symbol, filled.tint, 24, true);
        auto* b = new IconWell(outcomes, outlined.symbol, outlined.tint, 24, false);
        g.wells.push_back(a);
        g.wells.push_back(b);
        outcomeGrid->addItem(a, line / 4 * 1, (line % 4) * 4);
        outcomeGrid->addItem(b, line / 4 * 1, (line % 4) * 4 + 1);
        AttributedText words(OutcomePresentation::displayWord(outcome), Fonts::system(12.5, QFont::Medium), Theme::ink);
        words.append(QStringLiteral("\n") + OutcomePresentation::panelPhrase(outcome), Fonts::system(11), filled.tint);
        outcomeGrid->addWidget(new AttributedLabel(words), line / 4, (line % 4) * 4 + 2);
        outcomeGrid->setColumnMinimumWidth((line % 4) * 4 + 3, 8);
        ++line;
    }
    outcomes->content()->addWidget(eyebrowLabel(text("Outcomes")));
    outcomes->content()->addLayout(outcomeGrid);
    outer->addWidget(outcomes);

    // Form controls: rows of 36 and 44.
    g.search = new CleanSearchField;
    g.search->setPlaceholderText(text("Search history"));
    g.search->setText(QStringLiteral("example"));
    g.search->setMinimumWidth(240);
    g.dropdown = new CleanDropdown;
    g.dropdown->popup()->addItems({text("Last 7 days"), text("Last 30 days"), text("All time")});
    g.dropdown->setMinimumWidth(170);
    auto* emptySearch = new CleanSearchField;
    emptySearch->setPlaceholderText(text("Search trusted sites"));
    emptySearch->setMinimumWidth(200);
    g.searchRow = new FormRow({g.search, g.dropdown, emptySearch}, 36, 8);
    g.searchRow->addArrangedView(new PillButton(text("Export…"), PillButton::Style::quiet, 32));
    outer->addWidget(g.searchRow);

    g.field = new CleanTextField;
    g.field->setLeadingSymbol(QStringLiteral("link"));
    g.field->setPlaceholderText(text("Paste a link to check"));
    g.field->setMinimumWidth(320);
    auto* plainField = new CleanTextField;
    plainField->setText(QStringLiteral("example.com"));
    plainField->setMinimumWidth(200);
    g.fieldRow = new FormRow({g.field, plainField}, 44, 12);
    g.fieldRow->addArrangedView(new PillButton(text("Check"), PillButton::Style::primary, 32));
    outer->addWidget(g.fieldRow);

    // Selectable rows and a pane table side by side.
    auto* lower = new QHBoxLayout;
    lower->setSpacing(18);
    auto* rowCard = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 8.0, 14, false);
    g.rows = std::make_unique<std::vector<GalleryRow*>>();
    for (const char* title : {"Dashboard", "History", "Trusted sites", "Settings"}) {
        auto* row = new GalleryRow(text(title), g.rows.get());
        g.rows->push_back(row);
        rowCard->content()->addWidget(row);
    }
    g.rows->at(1)->setSelected(true);
    rowCard->content()->setSpacing(2);
    rowCard->content()->addStretch(1);
    lower->addWidget(rowCard, 0);

    g.table = new PaneTableView;
    auto* model = new QStandardItemModel(0, 3, g.table);
    model->setHorizontalHeaderLabels({text("Site"), text("Outcome"), text("When a much longer column title is cut")});
    const char* sites[][3] = {{"example.com", "Opened quietly", "2 min ago"},
                              {"paypa1-login.example", "Held — went back", "1 hr ago"},
                              {"news.example.org", "Cloud checked", "Yesterday"},
                              {"bit.example", "Passed through unchecked", "Mon"}};
    for (const auto& site : sites) {
        QList<QStandardItem*> items;
        for (const char* cell : site) {
            auto* item = new QStandardItem(QString::fromUtf8(cell));
            item->setSizeHint(QSize(0, 30));
            item->setEditable(false);
            items.push_back(item);
        }
        model->appendRow(items);
    }
    g.table->setModel(model);
    g.table->setFont(Fonts::system(13));
    g.table->setColumnWidth(0, 190);
    g.table->setColumnWidth(1, 190);
    g.table->setColumnWidth(2, 110);
    g.table->selectionModel()->select(model->index(1, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    g.table->setFixedHeight(150);
    lower->addWidget(g.table, 1, Qt::AlignTop);
    outer->addLayout(lower);

    // The empty history's two texts.
    outer->addWidget(bodyLabel(ActivityEmptyCopy::message(false), 760));
    outer->addWidget(bodyLabel(ActivityEmptyCopy::message(true), 760));

    w->resize(w->sizeHint().expandedTo(QSize(980, 0)));
    g.window = std::move(window);
    return g;
}

}  // namespace gw::gallery
