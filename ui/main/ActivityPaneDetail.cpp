// The Activity pane's detail card and every action on an entry or on the whole history.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/windows/MainWindowHost.h"
#include "engine/WebURL.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/TrustList.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/DestructiveConfirmation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/PaneUI.h"
#include "ui/main/ReflowRow.h"
#include "ui/review/SelectableText.h"

namespace gw {

namespace {

// Word wrap suits prose such as status lines, reasons and meta text. An empty value is a normal
// input: showDetail uses it to clear a label before hiding it.
AttributedText wrapped(const QString& value, double size, DynamicColor color) {
    AttributedText styled(value, Fonts::system(size), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return styled;
}

// Cuts an overlong value at its end instead of wrapping, so the title and the domain each keep to
// one line beside the chip.
AttributedText oneLine(const QString& value, double size, DynamicColor color, QFont::Weight weight = QFont::Normal) {
    AttributedText styled(value, Fonts::system(size, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    return styled;
}

// Links break at any character, because a long one may hold no space to wrap at and would
// otherwise run past the card's measure.
AttributedText urlText(const QString& value) {
    AttributedText styled(value, Fonts::system(11.5), Theme::ink);
    styled.setLineBreak(AttributedText::LineBreak::characterWrap);
    return styled;
}

// The history counts seconds since the epoch as a double, Qt whole milliseconds: 1,500 ms becomes
// 1.5. showDetail does the reverse.
Activity::Date historyDate(const QDateTime& when) {
    return Activity::Date(std::chrono::duration<double>(double(when.toMSecsSinceEpoch()) / 1000.0));
}

// Shows a notice with a single OK button. Return and Escape both point at index 0, the only
// button, and the answer is ignored because there is nothing to choose.
void presentAlert(Alert::Style style, const QString& message, const QString& informative, QWidget* pane) {
    Alert alert;
    alert.style = style;
    alert.message = message;
    alert.informativeText = informative;
    alert.buttons = {text("OK")};
    alert.returnButton = 0;
    alert.escapeButton = 0;
    // A pane that is not on screen gives no window to attach to, so the alert then becomes modal
    // to the application instead of to a window.
    QWidget* window = pane->isVisible() ? pane->window() : nullptr;
    alert.modality = window ? Alert::Modality::window : Alert::Modality::application;
    Dialogs::alerts().present(alert, window, [](int) {});
}

}  // namespace

// Makes only the empty card at its fixed width. The views inside wait for buildDetailContent, so a
// pane that never shows an entry does not pay for them.
void ActivityPane::buildDetailCard() {
    detailCard_ = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, true);
    detailCard_->setFixedWidth(int(detailWidth));
}

void ActivityPane::buildDetailContent() {
    // detailScroll_ doubles as the "already built" mark. Every detail getter and showDetail come
    // through here, so repeated calls must return before making a second set of views.
    if (detailScroll_ != nullptr) return;
    auto* document = new QWidget;
    auto* stack = new QVBoxLayout(document);
    // These margins and the card's inset give detailMeasure: 280 wide, less 2 × 1 inset and 2 × 17
    // margin, leaves 244. Change one and the others must follow, or wrapped text no longer fits
    // the column.
    stack->setContentsMargins(17, 17, 17, 17);
    stack->setSpacing(8);

    detailChip_ = new IconWell(document, QStringLiteral("checkmark.circle.fill"), Theme::verdictQuiet, 30, false, 13.5);
    detailTitle_ = new AttributedLabel(oneLine({}, 15, Theme::ink, QFont::DemiBold));
    detailTitle_->setMaxLines(1);
    detailDomain_ = lineLabel({}, 11, Theme::inkMute);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(detailTitle_);
    titles->addWidget(detailDomain_);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(12);
    chipRow->addItem(detailChip_);
    chipRow->addLayout(titles, 1);
    stack->addLayout(chipRow);
    stack->addItem(new HairlineRule(document));

    // The link has a layout of its own so that showDetail can swap in a new view for each entry
    // without disturbing its place between the two rules.
    detailURLHolder_ = new QVBoxLayout;
    detailURLHolder_->setContentsMargins(0, 0, 0, 0);
    detailURL_ = new SelectableText(urlText({}), detailMeasure, 0);
    detailURL_->setAccessibleName(text("Link"));
    detailURLHolder_->addWidget(detailURL_);
    stack->addLayout(detailURLHolder_);
    stack->addItem(new HairlineRule(document));

    detailSignalsHeading_ = eyebrowLabel(text("Why it was held"));
    detailSignals_ = wrappingLabel({}, 11.5, Theme::inkSoft, detailMeasure);
    detailMeta_ = wrappingLabel({}, 11.5, Theme::inkSoft, detailMeasure);
    detailCloud_ = wrappingLabel({}, 11.5, Theme::inkSoft, detailMeasure);
    for (QWidget* view : std::initializer_list<QWidget*>{detailSignalsHeading_, detailSignals_, detailMeta_, detailCloud_})
        stack->addWidget(view);
    stack->addItem(new HairlineRule(document));

    // Makes a full-width button that runs one of the pane's actions. The title is what is drawn
    // and the label is what assistive technology reads; both are looked up as localized text. The
    // action takes no entry: it works on whatever is selected when it is clicked.
    auto button = [&](const char* title, PillButton::Style style, const char* label, void (ActivityPane::*action)()) {
        auto* made = new PillButton(text(title), style, 32);
        made->setAccessibleName(text(label));
        connect(made, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
        stack->addWidget(made);
        return made;
    };
    copyButton_ = button("Copy Link", PillButton::Style::quiet, "Copy this link to the clipboard", &ActivityPane::copyLink);
    openButton_ = button("Open", PillButton::Style::quiet, "Check this link again and open it", &ActivityPane::openEntry);
    trustButton_ = button("Trust This Domain", PillButton::Style::quiet, "Add this link’s domain to your trusted sites",
                          &ActivityPane::trustDomain);
    // The status line stays hidden until trustDomain has something to say, and showDetail hides it
    // again when another entry is shown.
    detailStatus_ = PaneUI::caption({}, detailMeasure);
    detailStatus_->hide();
    stack->addWidget(detailStatus_);
    // The returned button is not kept, since reporting is offered for every entry and its state
    // never changes with the selection.
    button("Report Incorrect Result", PillButton::Style::primary, "Report that this result looks wrong",
           &ActivityPane::reportEntry);
    stack->addWidget(PaneUI::caption(text("The report will not include this link unless you paste it in yourself."),
                                     detailMeasure));
    // Takes up spare height when the card is taller than its entry, so the views stay packed at
    // the top.
    stack->addStretch(1);

    // Beside the table a tall entry scrolls inside the card, which never grows past the body.
    auto* scroll = new QScrollArea;
    // Set before the event filter is installed, because eventFilter recognises the document by
    // asking detailScroll_ for its widget.
    detailScroll_ = scroll;
    // Its content changes height with each entry and each status line.
    document->installEventFilter(this);
    scroll->setWidget(document);
    // The document follows the viewport's width, so wrapped labels get their height from the room
    // they really have. fitDetailToBody works out the same height by hand.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->setAccessibleName(text("Activity details"));
    OverlayScroller::apply(scroll);
    detailCard_->contain(scroll, detailInset);
}

// The detail views, made on first use.
IconWell* ActivityPane::detailChip() {
    buildDetailContent();
    return detailChip_;
}

AttributedLabel* ActivityPane::detailTitle() {
    buildDetailContent();
    return detailTitle_;
}

AttributedLabel* ActivityPane::detailDomain() {
    buildDetailContent();
    return detailDomain_;
}

SelectableText* ActivityPane::detailURL() {
    buildDetailContent();
    return detailURL_;
}

AttributedLabel* ActivityPane::detailSignalsHeading() {
    buildDetailContent();
    return detailSignalsHeading_;
}

AttributedLabel* ActivityPane::detailSignals() {
    buildDetailContent();
    return detailSignals_;
}

AttributedLabel* ActivityPane::detailMeta() {
    buildDetailContent();
    return detailMeta_;
}

AttributedLabel* ActivityPane::detailCloud() {
    buildDetailContent();
    return detailCloud_;
}

AttributedLabel* ActivityPane::detailStatus() {
    buildDetailContent();
    return detailStatus_;
}

PillButton* ActivityPane::trustButton() {
    buildDetailContent();
    return trustButton_;
}

PillButton* ActivityPane::copyButton() {
    buildDetailContent();
    return copyButton_;
}

PillButton* ActivityPane::openButton() {
    buildDetailContent();
    return openButton_;
}

// A layout request from the document means its content may have changed height, so the card is
// fitted again. The event is only observed and still goes on to its usual handling.
bool ActivityPane::eventFilter(QObject* watched, QEvent* event) {
    if (detailScroll_ != nullptr && watched == detailScroll_->widget() && event->type() == QEvent::LayoutRequest)
        fitDetailToBody();
    return QWidget::eventFilter(watched, event);
}

// Does nothing until both the body and the detail views exist, as either may be asked about first.
// It runs when the card is shown and again on each layout request of the document.
void ActivityPane::fitDetailToBody() {
    if (body_ == nullptr || detailScroll_ == nullptr) return;
    // Zero is the answer beside the table: with no minimum, the scroll area can shrink to the
    // body's height and scroll a long entry.
    int height = 0;
    if (body_->isStacked()) {
        QWidget* document = detailScroll_->widget();
        // 280 less the 1 point inset on both sides gives 278, the width at which the document's
        // height is measured.
        const int width = int(detailWidth) - 2 * detailInset;  // with no scroll bar beside it
        // As the scroll area sizes its document: at least its minimum, and the height its width needs.
        height = document->minimumSizeHint().expandedTo(document->minimumSize()).height();
        if (document->hasHeightForWidth()) height = std::max(height, document->heightForWidth(width));
    }
    // When stacked the area is as tall as its content and the pane does the scrolling, so a bar
    // here would only take width away from the text.
    detailScroll_->setVerticalScrollBarPolicy(body_->isStacked() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // This runs on many layout requests, so the minimum is touched only when it differs; setting
    // it can itself cause another layout pass.
    if (detailScroll_->minimumHeight() != height) detailScroll_->setMinimumHeight(height);
}

// Reads the card's own hidden flag and not isVisible, which would also be false whenever the pane
// or its window is off screen.
bool ActivityPane::isDetailVisible() const { return !detailCard_->isHidden(); }

// The fit comes after the card is shown; a card being hidden needs none.
void ActivityPane::setDetailVisible(bool visible) {
    detailCard_->setVisible(visible);
    if (visible) fitDetailToBody();
}

// Fills every detail view from one entry and then shows the card. The views are reused from entry
// to entry, so each optional part must be set or hidden here, or the previous entry's text would
// remain.
void ActivityPane::showDetail(const Activity::Entry& entry) {
    buildDetailContent();
    // The status line belongs to one entry. After trusting entry A, a refresh that shows A again
    // keeps the message, while choosing B clears it. With no id remembered the comparison is also
    // unequal, so the line is cleared.
    if (detailStatusEntryID_ != entry.id) {
        detailStatusEntryID_.reset();
        detailStatus_->setText(wrapped({}, 11, Theme::inkMute));
        detailStatus_->hide();
    }
    const VerdictStyle style = OutcomePresentation::verdictStyle(entry.outcome, true);
    detailChip_->set(style.symbol, style.tint);
    detailTitle_->setText(oneLine(OutcomePresentation::displayWord(entry.outcome), 15, style.tint, QFont::DemiBold));
    // The domain comes from outside, so it goes through outside() before it is drawn, as do the
    // link, source app, reasons and cloud summary below. An entry with no domain gives an empty
    // text and the label is hidden.
    detailDomain_->setText(oneLine(entry.registrableDomain ? outside(*entry.registrableDomain) : QString(), 11,
                                   Theme::inkMute));
    detailDomain_->setVisible(entry.registrableDomain.has_value());

    // The link as stored, literally: a selectable text made for each entry.
    auto* url = new SelectableText(urlText(outside(entry.urlString)), detailMeasure, 0);
    url->setAccessibleName(text("Link"));  // the field reads as the link it holds
    url->setFixedHeight(int(url->fittedHeight()));
    detailURLHolder_->replaceWidget(detailURL_, url);
    detailURL_->deleteLater();
    // The old view goes away once the event loop runs, so a pointer taken from detailURL() must
    // not be kept across a change of entry.
    detailURL_ = url;

    trustButton_->setEnabled(entry.registrableDomain.has_value());
    trustButton_->restyle();
    // An entry kept as a placeholder (a link to a network address) has no link to copy or open.
    copyButton_->setVisible(entry.registrableDomain.has_value());
    openButton_->setVisible(entry.registrableDomain.has_value());

    // The stored double may fall just short of a whole millisecond after scaling; rounding keeps
    // it from losing one, where a plain cast would cut it off.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(std::llround(entry.date.time_since_epoch().count() * 1000.0));
    QString meta = Formatters::absolute().string(when);
    // The source is added only when the entry has one and showsSourceApp() agrees; otherwise the
    // line is the time alone.
    if (entry.sourceApp && showsSourceApp()) {
        meta += QStringLiteral(" · ") + QString::fromStdString(TF("From %@", outside(*entry.sourceApp).toStdString()));
    }
    detailMeta_->setText(wrapped(meta, 11.5, Theme::inkSoft));

    // Without reasons both the heading and the list are hidden, so the heading never stands over
    // an empty space.
    const bool hasSignals = !entry.signalTexts.empty();
    QStringList lines;
    QStringList read;  // the reasons without their bullets, which are only drawn
    for (const std::string& signal : entry.signalTexts) {
        lines << QStringLiteral("• ") + outside(signal);
        read << outside(signal);
    }
    // Reasons A and B are drawn as "• A" and "• B" on two lines, while the accessible name holds
    // just A and B.
    detailSignals_->setText(wrapped(lines.join(QLatin1Char('\n')), 11.5, Theme::inkSoft));
    detailSignals_->setAccessibleName(read.join(QLatin1Char('\n')));
    detailSignalsHeading_->setVisible(hasSignals);
    detailSignals_->setVisible(hasSignals);

    detailCloud_->setText(wrapped(entry.cloudCheckSummary ? outside(*entry.cloudCheckSummary) : QString(), 11.5,
                                  Theme::inkSoft));
    detailCloud_->setVisible(entry.cloudCheckSummary.has_value());
    // Shown last, so that the fit it triggers measures this entry's content and not the one
    // before.
    setDetailVisible(true);
}

// The items run the same methods as the buttons and keys. Only the three whose state depends on
// the entry are kept in members; prepareRowMenu reaches the rest through the menu's action list.
QMenu* ActivityPane::buildRowMenu() {
    auto* menu = new QMenu(this);
    auto item = [&](const char* title, void (ActivityPane::*action)()) {
        QAction* made = menu->addAction(text(title));
        connect(made, &QAction::triggered, this, [this, action] { (this->*action)(); });
        return made;
    };
    menuCopyItem_ = item("Copy Link", &ActivityPane::copyLink);
    menuOpenItem_ = item("Open", &ActivityPane::openEntry);
    menuTrustItem_ = item("Trust This Domain", &ActivityPane::trustDomain);
    menu->addSeparator();
    item("Remove from History", &ActivityPane::removeSelectedEntry);
    menu->addSeparator();
    item("Report Incorrect Result", &ActivityPane::reportEntry);
    return menu;
}

// Sets the menu up for one click and hands back the same menu each time, so every state changed
// here must be set in both directions.
QMenu* ActivityPane::prepareRowMenu(int row) {
    const bool onRow = row >= 0 && row < int(rows_.size());
    // The menu's actions read the selection, not this row number, so the clicked row has to be
    // selected before the menu opens.
    if (onRow) paged_->selectForMenu(row);
    for (QAction* action : rowMenu_->actions()) {
        if (!action->isSeparator()) action->setEnabled(onRow);
    }
    // onRow is tested first because it guards the index: -1 must not reach rows_.
    const bool hasLink = onRow && rows_[std::size_t(row)].registrableDomain.has_value();
    // Below the rows Copy Link and Open stay visible but disabled. On a placeholder row they
    // vanish, as the buttons in the card do.
    menuCopyItem_->setVisible(!onRow || hasLink);
    menuOpenItem_->setVisible(!onRow || hasLink);
    // Must follow the loop above, which has just enabled every item for a row.
    if (onRow && !hasLink) menuTrustItem_->setEnabled(false);
    return rowMenu_;
}

// Checks for a domain again although the button is hidden without one, since the action can also
// be started in other ways. The link is copied as stored, not in the form prepared for display.
void ActivityPane::copyLink() {
    const Activity::Entry* entry = selectedEntry();
    if (entry == nullptr || !entry->registrableDomain) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(entry->urlString));
}

// A link from the history is not opened directly. It is parsed anew and handed to the host like a
// clicked link, so it is checked again under the present settings.
void ActivityPane::openEntry() {
    const Activity::Entry* entry = selectedEntry();
    if (entry == nullptr || host_ == nullptr) return;
    std::optional<WebURL> link = WebURL::parse(entry->urlString);
    // The log line says only that a link was refused and leaves the link itself out of the log.
    if (!link) {
        Log::info("activity: refused malformed or oversized URL during recheck");
        return;
    }
    host_->handleClickedURL(std::move(*link), std::nullopt);
}

// Rows count within the page shown, and a number outside it is ignored. The id is stored first
// because openEntry looks up the selection.
void ActivityPane::rowDoubleClicked(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    selectedID_ = rows_[std::size_t(row)].id;
    openEntry();
}

// Adds the selected entry's domain to Trusted Sites and reports the outcome: success in the card's
// status line, failure as an alert.
void ActivityPane::trustDomain() {
    const Activity::Entry* entry = selectedEntry();
    if (entry == nullptr || host_ == nullptr) return;
    // Copied because entry points into rows_, which the refresh below may replace.
    const QUuid id = entry->id;
    // Without a domain the link text itself is offered, and the trust list decides whether to
    // reject it.
    const TrustList::AddResult result = host_->trust().add(entry->registrableDomain.value_or(entry->urlString));
    switch (result.kind) {
    case TrustList::AddResult::Kind::added:
    case TrustList::AddResult::Kind::alreadyTrusted: {
        const QString message = QString::fromStdString(
            TF("%@ is in Trusted Sites. Only heuristic findings for this domain and its subdomains are bypassed; signed "
               "known-bad, embedded-destination, and managed-policy findings can still be held.",
               OutsideText::visible(QString::fromStdString(result.domain)).toStdString()));
        // Set before the refresh so that showDetail, if it runs for this entry, sees its own id
        // and does not clear the status line.
        detailStatusEntryID_ = id;
        refresh();
        // Goes through the getter, which builds the views if needed; the next line can then use
        // the member directly.
        detailStatus()->setText(wrapped(message, 11, Theme::inkSoft));
        detailStatus_->show();
        Announce::post(message, window());
        break;
    }
    case TrustList::AddResult::Kind::failed:
        presentAlert(Alert::Style::critical, text("The trusted site could not be saved"),
                     textNamingDataFolder("Glintwatch left the trusted-sites list unchanged. Check that you "
                                          "can write to %@ and try again."),
                     this);
        break;
    case TrustList::AddResult::Kind::rejected:
        presentAlert(Alert::Style::warning, text("This link does not contain a domain Glintwatch can trust"),
                     text("Only links with a standard web domain can be added to Trusted Sites."), this);
        break;
    }
}

void ActivityPane::reportEntry() {
    // Only a fixed sentence is passed on, never the link, which keeps the promise made in the
    // caption under the button.
    if (host_ != nullptr) host_->openProblemReport(T("A link was held that I believe is fine."));
}

// Moves the selection to a neighbour so that repeated removals can go on from the same place. In
// A, B, C, removing B selects C and removing C selects B; removing the only row leaves nothing
// selected.
void ActivityPane::removeSelectedEntry() {
    const Activity::Entry* entry = selectedEntry();
    if (entry == nullptr || host_ == nullptr) return;
    // The subtraction holds only while selectedEntry() returns a pointer into rows_ and not one to
    // a copy.
    const auto row = std::size_t(entry - rows_.data());
    std::optional<QUuid> neighbour;
    if (row + 1 < rows_.size()) neighbour = rows_[row + 1].id;
    else if (row > 0) neighbour = rows_[row - 1].id;
    host_->activity().remove(entry->id);
    // Chosen before the refresh, which then rebuilds the page with the neighbour as the selection.
    selectedID_ = neighbour;
    refresh();
    Announce::post(text("Removed from history."), window());
}

// Runs in two later steps, the user's answer and the result of the clearing. The pane may be gone
// by either, so both callbacks hold a QPointer and test it, and the host, again.
void ActivityPane::clearHistory() {
    QPointer<ActivityPane> self(this);
    QWidget* sheetWindow = isVisible() ? window() : nullptr;
    confirmDestructive(text("Clear the link history?"), text("Every entry is removed from this computer. Nothing else changes."),
                       text("Clear History"), text("Cancel"), sheetWindow, [self](bool confirmed) {
                           if (!confirmed || !self || self->host_ == nullptr) return;
                           self->host_->activity().clear([self](bool cleared) {
                               if (!self || self->host_ == nullptr) return;
                               if (cleared) {
                                   self->refresh();
                                   Announce::post(text("Link history cleared."), self->window());
                                   return;
                               }
                               presentAlert(Alert::Style::critical, text("The link history could not be cleared"),
                                            textNamingDataFolder("Glintwatch restored the visible entries "
                                                                 "because the history file could not be "
                                                                 "removed. Check that you can write to %@ "
                                                                 "and try again."),
                                            self);
                               // The page is read again after a failure too, so that it shows the
                               // entries the history still holds.
                               self->refresh();
                           });
                       });
}

void ActivityPane::retentionChanged() {
    if (host_ == nullptr) return;
    QPointer<ActivityPane> self(this);
    // The pane's own clock supplies the date, so a fixed clock set with setClock applies here as
    // well.
    PaneUI::chooseRetention(retentionPopup_, host_, isVisible() ? window() : nullptr, historyDate(now()),
                            [self](bool) {
                                // Refreshes whatever the result, so the pane shows the host's
                                // present state whether or not the change went through.
                                if (self) self->refresh();
                            });
}

}  // namespace gw
