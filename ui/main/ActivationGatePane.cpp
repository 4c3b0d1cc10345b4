/*
 * Builds a pane in two parts: a scrolling explanation above a fixed bar with the main button, its
 * caption and a status line. The bar's widgets are made once and updated in place, while the
 * explanation is rebuilt whole whenever the layout width class or the state it describes changes.
 * That state is held in three flags, isWideLayout_, lostRole_ and uninstalling_, which must be set
 * before buildExplainer reads them. Facts about the browser role are pulled from the host in
 * refresh, so a newly set host has no effect on the view until refresh is called. Button and link
 * clicks go the other way, straight to the host, and do nothing while there is none.
 */
#include "ui/main/ActivationGatePane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BadgePill.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/LayoutTools.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PictureView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/ScrollingColumn.h"
#include "ui/kit/StateDotView.h"
#include "ui/kit/TextLink.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/BrandImage.h"

namespace gw {

namespace {

// A plain widget that paints the decorations its layout holds (they paint through their owner).
class Holder final : public QWidget {
public:
    explicit Holder(QWidget* parent = nullptr) : QWidget(parent) {}
};

}  // namespace

// The dot and label are made before build() because build() lays them out and ends in refresh(),
// which writes to both. Their initial colour matches the inactive state that refresh() finds while
// no host is set.
ActivationGatePane::ActivationGatePane(QWidget* parent) : QWidget(parent) {
    statusDot_ = new StateDotView(Theme::verdictHeld);
    statusLabel_ = lineLabel(QString(), 11.5, Theme::verdictHeld, QFont::Medium);
    build();
}

// Runs once, from the constructor. The frame and bar come first because buildExplainer() fills
// explainer_ and refresh() writes to the button, caption and status widgets. With no host yet,
// refresh() finds no changed flag, so the explanation has been built exactly once when this
// returns.
void ActivationGatePane::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The explanation scrolls; the action bar stays at the bottom.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content takes the viewport's width, so its centred rows move with the pane; with the
    // horizontal bar off, anything wider than the viewport could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    explainerView_ = new Holder;
    explainer_ = new QVBoxLayout(explainerView_);
    explainer_->setContentsMargins(24, 24, 24, 24);
    explainer_->setSpacing(16);
    // QScrollArea expects the widget's layout to be installed before this call, which is why
    // explainer_ is created first even though it is still empty.
    scroll->setWidget(explainerView_);
    OverlayScroller::apply(scroll);
    // Has to follow setWidget(), which turns autoFillBackground on for the widget it is given; set
    // earlier, this would be undone and the content would paint its own background.
    explainerView_->setAutoFillBackground(false);
    // The stretch of 1 against the bar's 0 gives all spare height to the explanation.
    outer->addWidget(scroll, 1);

    auto* bar = new Holder(this);
    auto* barFrame = new QVBoxLayout(bar);
    barFrame->setContentsMargins(0, 0, 0, 0);
    barFrame->setSpacing(0);
    // The rule goes into barFrame, which has no margins, so it spans the full bar; the 24 and 16
    // insets belong to the nested barLayout and apply only to the controls below.
    barFrame->addItem(new HairlineRule(bar));
    auto* barLayout = new QVBoxLayout;
    barLayout->setContentsMargins(24, 16, 24, 16);
    barLayout->setSpacing(8);
    barFrame->addLayout(barLayout);
    primaryButton_ = new PillButton(text("Switch Glintwatch on"), PillButton::Style::primary, 44);
    primaryButton_->setMinimumWidth(272);
    primaryButton_->setToolTip(text("Set Glintwatch as your default browser"));
    primaryButton_->setAccessibleDescription(text("Set Glintwatch as your default browser"));
    connect(primaryButton_, &QAbstractButton::clicked, this, [this] { activate(); });
    barLayout->addWidget(primaryButton_, 0, Qt::AlignHCenter);
    primaryCaption_ = centeredBody(text("Opens a short guide to the one setting to change \u2014 it ticks itself "
                                        "the moment you switch. Linux never makes Glintwatch open web pages."),
                                   11.5, Theme::inkMute, 420);
    barLayout->addLayout(centeredRow(primaryCaption_, 420));
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    status->addWidget(statusDot_, 0, Qt::AlignVCenter);
    status->addWidget(statusLabel_, 0, Qt::AlignVCenter);
    barLayout->addLayout(status);
    // Alignment can be set on a nested layout only once it has been added to its parent, so this
    // follows addLayout(). It keeps the dot and label together in the middle instead of spread
    // over the bar's width.
    barLayout->setAlignment(status, Qt::AlignHCenter);
    outer->addWidget(bar, 0);

    buildExplainer();
    refresh();
}

// Discards the explanation's contents and makes them again from the three flags, top to bottom.
// Uninstalling is tested before a lost role in both the wording and the badge, so it wins if both
// were set.
void ActivationGatePane::buildExplainer() {
    ++explainerBuilds_;
    clearLayout(explainer_);
    // Each rebuild makes new widgets, so pointers obtained earlier through the accessors go stale
    // and must be fetched again. title_ is not reset here because it is reassigned further down.
    flowCard_ = nullptr;
    infoCards_ = nullptr;
    uninstallLink_ = nullptr;
    const bool wide = isWideLayout_;
    const double measure = wide ? 760 : 420;

    // The picture is requested for the pixel ratio in force at this moment; a later change of
    // ratio reaches it only with the next rebuild.
    auto* mark = new PictureView(brandImage(48, devicePixelRatioF()));
    explainer_->addWidget(mark, 0, Qt::AlignHCenter);
    // Someone who had it working is told that the role was lost, not that it was never set.
    // One being uninstalled handed the role back itself: nothing was lost, and nothing is to come.
    explainer_->addWidget(new BadgePill(uninstalling_ ? text("Uninstalling")
                                        : lostRole_   ? text("No longer active")
                                                      : text("Not active yet"),
                                        std::nullopt, Theme::verdictHeld, std::nullopt, true),
                          0, Qt::AlignHCenter);
    AttributedLabel* title = PaneHeader::title(uninstalling_ ? text("Glintwatch is being uninstalled")
                                               : lostRole_   ? text("Glintwatch is no longer your default browser")
                                                             : text("Glintwatch isn\u2019t switched on yet"),
                                               true);
    title->setPreferredMaxWidth(measure);
    makeWrapping(title);
    title_ = title;
    explainer_->addLayout(centeredRow(title, measure));
    const QString body =
        uninstalling_
            ? text("Glintwatch handed web links back to your browser, so they go straight there again. It quits "
                   "when the uninstall is done.")
        : lostRole_ ? text("Another app took over as your default browser, so web links now skip past Glintwatch and "
                         "are not checked. Switch Glintwatch back on to have them checked again. Your history, trusted "
                         "sites and settings are all still here.")
                  : text("Glintwatch checks web links Linux sends to your default browser before they open. Until you "
                         "switch Glintwatch on as that browser, those links skip past it and are not checked.");
    explainer_->addLayout(centeredRow(centeredBody(body, 13.5, Theme::inkSoft, measure), measure));
    // The flow card and the info cards below it sit 8 apart, in a block as wide as the flow card
    // (placed in a row so it is measured at its own width).
    auto* cardsBlock = new Holder;
    cardsBlock->setFixedWidth(int(measure));
    auto* block = new QVBoxLayout(cardsBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    flowCard_ = makeFlowCard();
    block->addWidget(flowCard_);

    // Side by side, two cards and the gap fill the block exactly: 376 + 8 + 376 = 760. Stacked,
    // each takes the full 420.
    const double cardWidth = wide ? 376 : 420;
    infoCards_ = new Holder;
    // The two layout classes have no common type in a conditional expression, so both arms are
    // cast to their shared base.
    QBoxLayout* cards = wide ? static_cast<QBoxLayout*>(new QHBoxLayout(infoCards_))
                             : static_cast<QBoxLayout*>(new QVBoxLayout(infoCards_));
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    QWidget* why = infoCard(QStringLiteral("questionmark"), Theme::accent,
                            text("Why does Linux call this the \u201cdefault browser\u201d?"), Theme::ink,
                            text("It\u2019s just how Linux lets one app receive web links first. Glintwatch "
                                 "doesn\u2019t replace your browser or show web pages \u2014 it checks the links "
                                 "Linux sends it and hands them straight on."),
                            cardWidth);
    QWidget* same = infoCard(QStringLiteral("checkmark.shield.fill"), Theme::verdictQuiet,
                             text("Your browser doesn\u2019t change."), Theme::verdictQuiet,
                             text("Web pages still open in Firefox, Chrome, or whichever browser you already use. "
                                  "You can switch Glintwatch back off in your desktop\u2019s settings whenever you "
                                  "like."),
                             cardWidth);
    // Top alignment lets each card in the wide row keep its own height instead of being stretched
    // to match the taller one. Stacked cards need no such alignment.
    if (wide) {
        cards->addWidget(why, 0, Qt::AlignTop);
        cards->addWidget(same, 0, Qt::AlignTop);
    } else {
        cards->addWidget(why);
        cards->addWidget(same);
    }
    block->addWidget(infoCards_);
    explainer_->addLayout(centeredRow(cardsBlock, measure));

    uninstallLink_ = new TextLink(text("Not for you? Uninstall Glintwatch\u2026"));
    connect(uninstallLink_, &QAbstractButton::clicked, this, [this] { uninstall(); });
    explainer_->addWidget(uninstallLink_, 0, Qt::AlignHCenter);
    // Comes after addWidget() has given the link a parent, since showing a parentless widget would
    // open it as a window of its own. refresh() need not touch the link, because a change of
    // uninstalling_ causes a rebuild.
    uninstallLink_->setVisible(!uninstalling_);
    explainer_->addStretch(1);
}

// The widths are fitted to each other. With 18 inset on each side, the wide card leaves 760 - 36 =
// 724, and three steps of 220, two connectors of 16 and four gaps of 8 also make 724. The narrow
// card leaves 384 for 3 x 106 + 32 + 32 = 382, so a wider step, connector or gap would no longer
// fit.
CardSurface* ActivationGatePane::makeFlowCard() {
    const bool wide = isWideLayout_;
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 18, 14, true);
    card->setFixedWidth(wide ? 760 : 420);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(step(QStringLiteral("cursorarrow.click.2"), Theme::accent, text("You click a link"),
                        text("In email, chat, Slack \u2014 anywhere.")),
                   0, Qt::AlignTop);
    row->addWidget(new ConnectorView, 0, Qt::AlignTop);
    row->addWidget(step(QStringLiteral("checkmark.shield"), Theme::verdictQuiet, text("Glintwatch checks it"),
                        text("We examine its address locally before anything opens.")),
                   0, Qt::AlignTop);
    row->addWidget(new ConnectorView, 0, Qt::AlignTop);
    row->addWidget(step(QStringLiteral("safari"), Theme::verdictCloud, text("Opens in your browser"),
                        text("Most links open quietly; the rest are held for review.")),
                   0, Qt::AlignTop);
    card->content()->addLayout(row);
    card->content()->setAlignment(row, Qt::AlignHCenter);
    return card;
}

// Makes one column of the flow card: chip, heading, then body, all centred on a fixed width. The
// trailing stretch keeps the contents at the top when the column is given extra height.
QWidget* ActivationGatePane::step(const QString& symbol, DynamicColor tint, const QString& title, const QString& body) {
    const double width = isWideLayout_ ? 220 : 106;
    auto* view = new Holder;
    view->setFixedWidth(int(width));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The well is a layout item, not a widget, and paints through the view passed here, so that
    // must be the widget whose layout holds it.
    auto* well = new IconWell(view, symbol, tint, stepChipDiameter, true, 19.8);
    well->setAlignment(Qt::AlignHCenter);
    column->addItem(well);
    column->addSpacing(8);
    AttributedLabel* heading = centeredBody(title, 11.5, Theme::ink, width);
    // The text is copied, made semibold over its whole length and set back; changing the copy
    // alone would leave the label as it was.
    AttributedText headingText = heading->text();
    headingText.setFont(0, int(title.size()), Fonts::system(11.5, QFont::DemiBold));
    heading->setText(headingText);
    column->addWidget(heading);
    column->addSpacing(6);
    column->addWidget(centeredBody(body, 11, Theme::inkMute, width));
    column->addStretch(1);
    return view;
}

QWidget* ActivationGatePane::infoCard(const QString& symbol, DynamicColor tint, const QString& heading,
                                      DynamicColor headingColor, const QString& body, double width) {
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 18, 14, false);
    card->setFixedWidth(int(width));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* well = new IconWell(card, symbol, tint, infoChipDiameter, true, 13.5);
    row->addLayout(pinnedToTop(well));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // What remains for text after both 18 insets, the 30 chip and the 12 gap: 298 in a 376 card,
    // 342 in a 420 one. It must change together with infoChipDiameter, the row spacing or the
    // card's inset.
    const double measure = width - 36 - 30 - 12;
    texts->addWidget(wrappingLabel(heading, 13.5, headingColor, measure, QFont::DemiBold));
    texts->addWidget(wrappingLabel(body, 11.5, Theme::inkSoft, measure));
    texts->addStretch(1);
    row->addLayout(texts, 1);
    card->content()->addLayout(row);
    return card;
}

// Rebuilds only when the width crosses wideLayoutWidth, so dragging the window within one layout
// costs nothing here. The constructor builds the narrow form, so a pane first laid out wide is
// built a second time.
void ActivationGatePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= wideLayoutWidth;
    if (wide == isWideLayout_) return;
    isWideLayout_ = wide;
    buildExplainer();
}

// Sorts the host's answers into at most one of active, uninstalling and lost, in that order of
// precedence. If the host reports both a removal and a lost role, only the removal is shown. No
// host counts as plainly not active.
void ActivationGatePane::refresh() {
    const bool active = host_ != nullptr && host_->isDefaultBrowser();
    const bool uninstalling = !active && host_ != nullptr && host_->removalUnderway();
    const bool lost = !active && !uninstalling && host_ != nullptr && host_->defaultBrowserRoleLost();
    if (lost != lostRole_ || uninstalling != uninstalling_) {
        // Both flags are stored before the rebuild because buildExplainer() reads them. Becoming
        // active from the plain inactive state changes neither, so then only the bar is updated.
        lostRole_ = lost;
        uninstalling_ = uninstalling;
        buildExplainer();
    }
    const DynamicColor color = active ? Theme::verdictQuiet : Theme::verdictHeld;
    statusDot_->setColor(color);
    AttributedText status(active         ? text("Active \u2014 Glintwatch is your default browser.")
                          : uninstalling ? text("Uninstalling \u2014 web links go straight to your browser again.")
                          : lost         ? text("No longer active \u2014 another app is your default browser now.")
                                         : text("Not active yet \u2014 Glintwatch is not your default browser."),
                          Fonts::system(11.5, QFont::Medium), color);
    // The status stays on one line and loses its end when space is short.
    status.setLineBreak(AttributedText::LineBreak::truncateTail);
    statusLabel_->setText(status);
    primaryButton_->setText(active ? text("You\u2019re all set") : text("Switch Glintwatch on"));
    primaryButton_->setAccessibleName(primaryButton_->text());
    // Once active, the button stays visible as a disabled confirmation; it disappears only during
    // an uninstall.
    primaryButton_->setEnabled(!active);
    // Nothing is switched on while Glintwatch is being removed.
    primaryButton_->setVisible(!uninstalling);
    primaryCaption_->setVisible(!uninstalling);
    primaryButton_->restyle();
}

void ActivationGatePane::activate() {
    if (host_ != nullptr) host_->showDefaultBrowserGuide();
}

void ActivationGatePane::uninstall() {
    if (host_ != nullptr) host_->runUninstaller();
}

// MARK: ConnectorView

ConnectorView::ConnectorView(QWidget* parent) : QWidget(parent) {
    // As tall as a step's chip and, like the steps, aligned to the top of the row, so the arrow's
    // middle at 22 meets the centre of the 44 chips.
    setFixedSize(int(ActivationGatePane::connectorWidth), int(ActivationGatePane::stepChipDiameter));
}

double ConnectorView::tipX() const {
    return layoutDirection() == Qt::RightToLeft ? 6 : width() - 6;
}

// Draws a shaft and an open head, mirrored for right-to-left. Left to right at width 16, the shaft
// runs from x 2 to 10 and the head's arms start at x 6; mirrored, it runs from 14 to 6 with arms
// from 10. At height 44 the arms start at y 18.5 and 25.5 and meet at 22. The painter has no brush
// by default, so the head is stroked and not filled.
void ConnectorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::inkMute.color(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const double middle = height() / 2.0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double start = rtl ? width() - 2 : 2;
    const double tip = tipX();
    const double back = rtl ? 4 : -4;
    painter.drawLine(QPointF(start, middle), QPointF(tip, middle));
    QPainterPath head;
    head.moveTo(tip + back, middle - 3.5);
    head.lineTo(tip, middle);
    head.lineTo(tip + back, middle + 3.5);
    painter.drawPath(head);
}

}  // namespace gw
