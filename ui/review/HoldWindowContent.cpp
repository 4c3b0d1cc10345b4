// The hold window's content, laid out with explicit frames in the container (y grows downwards):
// header with the verdict badge and queue caption, the card with the link, the reasons, the
// decision buttons with captions, the consequence note, "More details" with the investigation area,
// and the details below the card. W is the width recomputed from the decision buttons.
#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "stores/Localization.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AccessibleDisclosure.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BadgePill.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/BrandUI.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/review/HoldLayout.h"
#include "ui/review/HoldPanel.h"
#include "ui/review/HoldWindow.h"
#include "ui/review/SelectableText.h"

namespace gw {

using holdlayout::bottom;
using holdlayout::fittedLabel;
using holdlayout::plain;

namespace {

// For the window's own wording, which T, TF and TP return as std::string. It changes nothing in
// the text, so anything that came with the link or names another application goes through shown()
// instead.
QString q(const std::string& text) { return QString::fromStdString(text); }
// For text the window did not write itself: the link's parts, a signal's explanation or detail,
// the source application's name. It is passed through OutsideText::visible before any label gets
// it.
QString shown(const std::string& outside) { return OutsideText::visible(QString::fromStdString(outside)); }

}  // namespace

// Empties the container ahead of a new layout. The animation is stopped first, and the decorations
// go while the card they were made on still exists. rebuild() calls this after it has read the
// focused role, because no focused control is left afterwards.
void HoldWindow::clearContent() {
    if (disclosureAnimation_) disclosureAnimation_->stop();
    decorations_.clear();
    // Direct children are enough: whatever lies deeper belongs to one of them and is deleted with
    // it.
    const QList<QWidget*> children = container_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        child->hide();
        // Taking the parent away removes the old widget from the container at once, so
        // shownTexts() and the reading order see the new content alone. The deletion itself waits
        // for the event loop, since a rebuild may be running inside a signal sent by one of these
        // very buttons.
        child->setParent(nullptr);
        child->deleteLater();
    }
    // These pointers do not own their widgets and would dangle after the loop above.
    // refreshQueueCaption() and refreshContextLine() take null to mean that there is nothing to
    // refresh. A new member that points into the content has to be reset here too.
    detailViews_.clear();
    disclosureButton_ = nullptr;
    cloudButton_ = nullptr;
    flightButton_ = nullptr;
    cloudProgress_ = nullptr;
    goBackButton_ = nullptr;
    openAnywayButton_ = nullptr;
    trustDomainButton_ = nullptr;
    verdictPill_ = nullptr;
    queueCaption_ = nullptr;
    cloudResultEyebrow_ = nullptr;
    linkView_ = nullptr;
    contextLine_ = nullptr;
}

// Makes the two or three decision buttons in the order they stand in the row, without placing or
// showing them: rebuild() must first derive the window's width from their titles. Each button is
// also stored in its member, by which the captions tell the buttons apart.
std::vector<PillButton*> HoldWindow::decisionButtons(const DissectedURL& link) {
    struct Spec {
        const char* title;
        PillButton::Style style;
        const char* glyph;
        void (HoldWindow::*action)();
        std::string tooltip;
        std::string accessibility;
        // Address of the member that receives the button, so one loop can both make the buttons
        // and record them.
        PillButton** slot;
    };
    std::vector<Spec> specs = {
        {"Go Back", PillButton::Style::primary, "arrow.left", &HoldWindow::goBack,
         T("Nothing opens. You stay where you were."), T("Go back — the link does not open."), &goBackButton_},
        {"Open Anyway", PillButton::Style::quiet, "arrow.up.forward.square", &HoldWindow::openAnyway,
         T("Opens this link once in your browser. Links like it are still held next time."),
         T("Open the link anyway in your browser."), &openAnywayButton_},
    };
    // Without a registrable domain there is nothing to trust, so the row has two buttons and
    // trustDomainButton_ keeps the null that clearContent() gave it.
    if (link.registrableDomain) {
        // One text serves as both tooltip and accessible name. The domain is made visible before
        // it is put into the sentence, as it comes from the link.
        const std::string text = TF(
            "Opens this link now and trusts %@ for heuristic findings. A signed known-bad match, an "
            "embedded-destination finding, or managed policy can still hold future links.",
            OutsideText::visible(q(*link.registrableDomain)).toStdString());
        specs.push_back({"Trust This Domain", PillButton::Style::quiet, "checkmark.shield", &HoldWindow::trustDomain,
                         text, text, &trustDomainButton_});
    }
    std::vector<PillButton*> buttons;
    for (const Spec& spec : specs) {
        auto* button = new PillButton(q(T(spec.title)), spec.style, 32, container_);
        button->setGlyph(QLatin1String(spec.glyph), 12);
        button->setToolTip(q(spec.tooltip));
        button->setAccessibleName(q(spec.accessibility));
        button->setFocusPolicy(Qt::StrongFocus);
        // Copied out of the loop's element because the connected lambda outlives `specs`, which
        // ends with this method.
        const auto action = spec.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
        *spec.slot = button;
        buttons.push_back(button);
    }
    return buttons;
}

// Works from top to bottom, each step starting from the bottom of the one before. The card, the
// reasons box and the note are created before what lies on them, so that they stack underneath,
// and get their frames once the height of their contents is known. The order of the steps
// therefore matters for both stacking and measuring.
void HoldWindow::rebuild(std::optional<LogicalFocus> restoring) {
    // 1. Nothing without a link; the focus to give back.
    if (!dissected_) return;
    // Read before clearContent(), which takes away the widget that holds the focus. An explicit
    // `restoring` wins over the present focus.
    const std::optional<LogicalFocus> role = restoring ? restoring : currentLogicalFocus();
    // 2. A clean slate.
    clearContent();
    const DissectedURL& link = *dissected_;

    // 3. Colours.
    const bool knownBad = std::any_of(signals_.begin(), signals_.end(),
                                      [](const Signal& s) { return s.kind == Signal::Kind::knownBad; });
    // A single known-bad signal is enough to turn the whole window to the danger colour, whatever
    // other signals stand beside it.
    const DynamicColor tint = knownBad ? Theme::danger : Theme::verdictHeld;
    const DynamicColor textColor = knownBad ? Theme::danger : Theme::warningText;

    // 4. Buttons and width.
    const std::vector<PillButton*> decisions = decisionButtons(link);
    const std::vector<PillButton*> investigations = investigationButtons();
    // Everything below measures from this width, and detailRow() and detailSentence() read it from
    // width_, so it has to be set before any of them runs.
    width_ = widthFitting(decisions);
    headerMarkMaxX_ = inset;
    const double W = width_;
    const double dpr = container_->devicePixelRatioF();

    // 5. Header: mark, wordmark, verdict badge, queue caption.
    double wordmarkX = inset;
    QPixmap mark;
    // The brand image comes first and a symbol is the fallback. If neither can be had, `mark`
    // stays null, no picture is made and the wordmark starts at the left inset.
    if (std::optional<QImage> image = BrandMark::mark(lockupMark, dpr)) {
        mark = QPixmap::fromImage(*image);
    } else {
        const QIcon symbol = BrandMark::symbol(QStringLiteral("magnifyingglass"));
        if (!symbol.isNull()) mark = symbol.pixmap(QSize(int(lockupMark), int(lockupMark)), dpr);
    }
    if (!mark.isNull()) {
        const QSizeF logical = mark.deviceIndependentSize();
        // Scales the width to the fixed height of 22 and keeps the proportions: a mark of 64 by 32
        // becomes 44 wide, and the wordmark then starts at 24 + 44 + 8 = 76. The lower bound of 1
        // keeps a zero height from dividing.
        const double markWidth = logical.width() / std::max(logical.height(), 1.0) * lockupMark;
        auto* markView = new QLabel(container_);
        markView->setPixmap(mark);
        markView->setScaledContents(true);
        markView->setGeometry(QRectF(inset, 24, markWidth, lockupMark).toRect());
        AccessibilityHidden::hide(markView);
        markView->show();
        wordmarkX = inset + markWidth + 8;
    }
    AttributedLabel* wordmark = BrandUI::wordmark(lockupWordmark);
    wordmark->setParent(container_);
    AccessibilityHidden::hide(wordmark);
    wordmark->move(int(std::lround(wordmarkX)), int(std::lround(24 + (lockupMark - wordmark->height()) / 2)));
    wordmark->show();
    // The right edge of the wordmark as placed; refreshQueueCaption() lets the caption reach no
    // nearer to it than 12.
    headerMarkMaxX_ = wordmark->geometry().x() + wordmark->width();

    verdictPill_ = new BadgePill(q(T("Held for review")), QStringLiteral("exclamationmark.shield.fill"), tint, textColor,
                                 false, container_);
    verdictPill_->move(int(std::lround(W - inset - verdictPill_->width())),
                       int(std::lround(24 + (lockupMark - verdictPill_->geometry().height()) / 2)));
    verdictPill_->show();
    queueCaption_ = new AttributedLabel(container_);
    queueCaption_->hide();
    // Comes after the badge is placed and headerMarkMaxX_ is set, since the caption is fitted into
    // the gap between the two. The label starts hidden and is shown by this call if links are
    // waiting.
    refreshQueueCaption();

    // 6. Context line.
    AttributedLabel* contextLine =
        fittedLabel(plain(contextText(), Fonts::system(13), Theme::inkSoft), inset, 62, W - 48, container_);
    // Kept so that refreshContextLine() can change the sentence later without a new layout.
    contextLine_ = contextLine;

    // 7. The card, beneath everything placed on it; framed in step 19.
    const double cardTop = bottom(contextLine) + 16;
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, false, container_);
    AccessibilityHidden::hide(card);  // a backdrop: what lies on it is read
    card->show();
    // Turns container coordinates into the card's own, whose origin is (inset, cardTop).
    // Decorations are made on the card and need this; labels and buttons are children of the
    // container and do not. An x of 48 becomes 24 on the card.
    const auto onCard = [&](double x, double y, double w, double h) {
        return QRectF(x - inset, y - cardTop, w, h).toRect();
    };

    // 8. Chip.
    const double chipTop = cardTop + 24;
    auto chip = std::make_unique<IconWell>(card, QStringLiteral("exclamationmark.triangle.fill"), tint, chipSize, false);
    chip->setGeometry(onCard(48, chipTop, chipSize, chipSize));
    decorations_.push_back(std::move(chip));

    // 9. Title: the registrable domain, else the host; the heading a reader finds the hold by.
    const QString titleText = shown(link.registrableDomain.value_or(link.host));
    // The text column starts at 116, which is 48 + 56 for the chip + 12 of gap, and ends at W -
    // 48, hence the width W - 164: 496 in a window 660 wide.
    AttributedLabel* title = fittedLabel(Theme::tightTitle(titleText, 21), 116, chipTop + 2, W - 164, container_);
    title->setHeading(true);

    // 10. The link, at most six lines and 104 high, with the copy menu.
    auto* linkLabel = new SelectableText(visibleText(highlightedURL(link)), W - 164, linkMaxLines, container_);
    // The line limit is given to the view above, and the height is capped here as well, so a very
    // long address cannot push the reasons and the decisions far down.
    linkLabel->setGeometry(QRectF(116, bottom(title) + 6, W - 164, std::min(linkLabel->fittedHeight(), linkMaxHeight)).toRect());
    linkLabel->setContextMenuFactory([this](QWidget* parent) { return addressContextMenu(parent); });
    linkLabel->setAccessibleName(linkLabel->shownText());
    linkLabel->show();
    linkView_ = linkLabel;

    // 11. Rule under the link.
    const double ruleOne = std::max(chipTop + chipSize, bottom(linkLabel)) + 16;
    auto rule = std::make_unique<HairlineRule>(card);
    // The rule stands 16 below whichever reaches lower, the chip or the link. With a chip ending
    // at 206 and a link ending at 190 it lies at 222; a link of several lines moves it down.
    rule->setGeometry(onCard(48, ruleOne, W - 96, 1));
    decorations_.push_back(std::move(rule));

    // 12. Reasons.
    const double boxTop = ruleOne + 1 + 16;
    const double B = W - 96;
    // Has no frame yet. It is made before the heading and the reasons so that they lie above it,
    // and is sized after the loop, when the last reason's bottom is known.
    auto* reasons = new CardSurface(Theme::groundRaised, std::nullopt, tint, std::nullopt, 10, false, container_);
    AccessibilityHidden::hide(reasons);
    reasons->show();
    AttributedLabel* heading = fittedLabel(
        plain(q(T("Why it was held")), Fonts::system(13.5, QFont::DemiBold), textColor), 66, boxTop + 18, B - 36,
        container_);
    heading->setHeading(true);
    double y = bottom(heading) + 8;
    // `y` ends at the bottom of the last reason: the gap of 8 goes between reasons and not after
    // the last. Without signals the loop adds nothing and the box holds just its heading.
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        AttributedLabel* bullet =
            fittedLabel(plain(QStringLiteral("●"), Fonts::system(8), tint), 66, y + 2, 12, container_);
        // Replaces the fitted frame with a fixed box of 12 by 12, so the explanation beside it,
        // not the bullet, sets the height of the row.
        bullet->setGeometry(66, int(std::lround(y + 2)), 12, 12);
        AccessibilityHidden::hide(bullet);
        AttributedLabel* explanation = fittedLabel(
            emphasisingDomains(shown(signals_[i].explanation), Fonts::system(13), Theme::ink), 86, y, B - 56, container_);
        y += explanation->height();
        if (i + 1 < signals_.size()) y += 8;
    }
    const double boxBottom = y + 18;
    reasons->setGeometry(QRectF(48, boxTop, B, boxBottom - boxTop).toRect());

    // 13. Rule under the reasons.
    rule = std::make_unique<HairlineRule>(card);
    rule->setGeometry(onCard(48, boxBottom + 16, W - 96, 1));
    decorations_.push_back(std::move(rule));

    // 14. Decision row.
    const double rowTop = boxBottom + 16 + 1 + 16;
    const double n = double(decisions.size());
    // Equal widths with gaps of 12 between them. At W = 660, three buttons get (660 - 96 - 24) / 3
    // = 180 each and two get 276. Rounding down keeps the row from passing W - 48. `n` is at least
    // 2, so the division holds.
    const double bw = std::floor((W - 96 - 12 * (n - 1)) / n);
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        decisions[i]->setGeometry(QRectF(48 + double(i) * (bw + 12), rowTop, bw, 44).toRect());
        decisions[i]->show();
        // Made first (the width follows their titles), read where they stand: after the heading,
        // the link and the reasons (a reader reads the children in their order).
        decisions[i]->raise();
    }

    // 15. Captions. A reader hears each with the button it explains, as the button's description,
    // and not again on its own.
    y = rowTop + 50;
    // `y` collects the lowest caption, so one that wraps onto a second line moves the note down
    // for the whole row.
    for (PillButton* button : decisions) {
        const char* english = button == goBackButton_       ? "Recommended"
                              : button == openAnywayButton_ ? "Opens just this link"
                                                            : "Opens and trusts this domain";
        AttributedLabel* caption = fittedLabel(plain(q(T(english)), Fonts::system(11.5), Theme::inkMute, Qt::AlignHCenter),
                                               button->geometry().x(), rowTop + 50, bw, container_);
        AccessibilityHidden::hide(caption);
        button->setAccessibleDescription(caption->plainText());
        y = std::max(y, bottom(caption));
    }

    // 16. Consequence note.
    const double noteTop = y + 16;
    auto* note = new CardSurface(Theme::groundRaised, std::nullopt, Theme::accent, std::nullopt, 10, false, container_);
    AccessibilityHidden::hide(note);
    note->show();
    // If the symbol does not exist the icon is left out, but the text keeps its place at 85.
    if (Symbols::exists(QStringLiteral("info.circle"))) {
        auto* info = new QLabel(container_);
        info->setPixmap(Symbols::pixmap(QStringLiteral("info.circle"), 15, SymbolWeight::medium, Theme::accent.color(), dpr));
        info->setGeometry(62, int(std::lround(noteTop + 14)), 15, 15);
        AccessibilityHidden::hide(info);
        info->show();
    }
    // Uses the same condition as decisionButtons(), so the note speaks of trusting the domain
    // exactly when the button for it is there.
    const auto [verbs, caveat] = consequenceParts(link.registrableDomain.has_value());
    // 85 is the icon's left edge at 62 plus its width of 15 and a gap of 8. The width W - 147 ends
    // the text at W - 62, which leaves the same 14 inside the note's right edge as the icon has on
    // the left.
    AttributedLabel* verbsLabel = fittedLabel(
        emphasisingActions(verbs, Fonts::system(11.5), Theme::inkSoft, Theme::ink), 85, noteTop + 14, W - 147, container_);
    AttributedLabel* caveatLabel =
        fittedLabel(plain(caveat, Fonts::system(11.5), Theme::inkMute), 85, bottom(verbsLabel) + 6, W - 147, container_);
    const double noteBottom = bottom(caveatLabel) + 14;
    note->setGeometry(QRectF(48, noteTop, W - 96, noteBottom - noteTop).toRect());

    // 17. Cloud Check status line.
    y = buildCloudStatusLine(noteBottom);

    // 18. Rule above the control row.
    rule = std::make_unique<HairlineRule>(card);
    rule->setGeometry(onCard(48, y + 16, W - 96, 1));
    decorations_.push_back(std::move(rule));

    // 19. Control row: "More details" and the investigation area.
    const double controlTop = y + 16 + 1 + 16;
    disclosureButton_ = new QToolButton(container_);
    disclosureButton_->setAutoRaise(true);
    disclosureButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosureButton_->setFocusPolicy(Qt::StrongFocus);
    disclosureButton_->setCursor(Qt::PointingHandCursor);
    // The flat button's own focus shading is too faint to see on the card.
    FocusRing::apply(disclosureButton_);
    AccessibleDisclosure::apply(disclosureButton_);
    connect(disclosureButton_, &QToolButton::clicked, this, [this] { toggleDetails(); });
    // Has to come before sizeHint() is read below, so that the button's width fits the look it is
    // given here.
    restyleDisclosureButton();
    // The row is as high as its tallest button and at least 22, and each control is centred in it.
    // With an investigation button 32 high, "More details" is placed 5 below controlTop.
    double H = 22;
    for (QAbstractButton* button : investigations) H = std::max(H, double(button->sizeHint().height()));
    disclosureButton_->setGeometry(QRectF(44, controlTop + (H - 22) / 2, disclosureButton_->sizeHint().width() + 8, 22).toRect());
    disclosureButton_->show();
    // Right-aligned with the card's content column (the decision row and the note end at W - 48), so
    // the buttons stay inside the card's border.
    double right = W - 48;
    // Placed from the right edge inwards, so the list is walked backwards to keep its first button
    // leftmost. At W = 660, with widths of 120 and 100, the second stands at 612 - 100 = 512 and
    // the first at 512 - 12 - 120 = 380.
    for (auto it = investigations.rbegin(); it != investigations.rend(); ++it) {
        const QSize size = (*it)->sizeHint();
        const double x = right - size.width();
        (*it)->setGeometry(int(std::lround(x)), int(std::lround(controlTop + (H - size.height()) / 2)), size.width(),
                           size.height());
        (*it)->show();
        right = x - 12;
    }
    // Read after "More details", in their order.
    for (QAbstractButton* button : investigations) button->raise();
    const double cardBottom = controlTop + H + 24;
    card->setGeometry(QRectF(inset, cardTop, W - 48, cardBottom - cardTop).toRect());
    // The reasons box and the note are siblings of the card, not its children. Lowering the card
    // below all its siblings keeps it from covering them.
    card->lower();

    // 20. Heights.
    collapsedHeight_ = cardBottom + 24;
    // The details are built even while they are hidden, because their height is needed for the
    // expanded size; detailViews_ collects their widgets for the switch below.
    expandedHeight_ = buildDetails(link, cardBottom + 16) + 24;

    // 21. Apply: sizes, detail visibility, the window's frame, key order, scroll, focus.
    const double height = detailsVisible_ ? expandedHeight_ : collapsedHeight_;
    // Rounded up so that a fraction of a unit does not cut the bottom edge.
    container_->setGeometry(0, 0, int(W), int(std::ceil(height)));
    // The rows come out of buildDetails() ready to be seen, so a collapsed window has to hide them
    // here after each rebuild.
    for (QWidget* view : detailViews_) view->setVisible(detailsVisible_);
    setWindowRect(frameForContentHeight(height));
    // Keyboard order: the decisions, "More details", then the investigations. It is set explicitly
    // because the investigation buttons were created before "More details" and Qt's own order
    // follows creation.
    std::vector<QWidget*> order(decisions.begin(), decisions.end());
    order.push_back(disclosureButton_);
    order.insert(order.end(), investigations.begin(), investigations.end());
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    scrollView_->verticalScrollBar()->setValue(0);
    // Last, when the new buttons are placed, shown and in order. The focus is given by role since
    // the widget that had it is gone.
    restoreLogicalFocus(role);
}

// Can be called at any time: without built content it does nothing and is not counted. It is
// called by rebuild() and changes the caption alone, leaving the rest of the layout in place.
void HoldWindow::refreshQueueCaption() {
    if (!queueCaption_ || !verdictPill_) return;
    ++queueCaptionRefreshes_;
    if (queuedCount_ < 1) {
        queueCaption_->hide();
        return;
    }
    AttributedText text(q(TP("%d more held links are waiting", queuedCount_)), Fonts::system(11), Theme::inkSoft);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    queueCaption_->setText(text);
    queueCaption_->setMaxLines(1);
    const double natural = std::ceil(TextBlock::naturalWidth(text));
    const double height = std::ceil(TextBlock::height(text, std::max(natural, 1.0), 1));
    const double badgeLeft = verdictPill_->geometry().x();
    // The caption may fill the space between the wordmark and the badge, less gaps of 12 and 8.
    // With the badge at 516 and the wordmark ending at 200 that is 516 - 8 - 212 = 296: a text 340
    // wide is cut to 296 with an ellipsis, and one 180 wide keeps its width and ends at 508. Where
    // nothing is left, the width is 0.
    const double space = std::max(0.0, badgeLeft - 8 - (headerMarkMaxX_ + 12));
    const double width = std::min(natural, space);
    const double centreY = verdictPill_->geometry().y() + verdictPill_->geometry().height() / 2.0;
    queueCaption_->setGeometry(QRectF(badgeLeft - 8 - width, centreY - height / 2, width, height).toRect());
    queueCaption_->show();
}

namespace {

// The sentence for a link clicked or pasted `ago` before now: "a moment ago" within the first
// minute, then in whole minutes, then in whole hours. A source application's name is put in after
// the count, so that nothing in the name is read as a placeholder.
QString contextSentence(std::chrono::seconds ago, bool pasted, const std::optional<QString>& sourceApp) {
    // A held time later than the clock, as after the clock was set back, counts as zero and reads
    // "a moment ago". The division drops the remainder: 59 seconds give 0 minutes, 60 give 1.
    const long long minutes = std::max<long long>(0, ago.count()) / 60;
    if (minutes < 1) {
        if (pasted) return q(T("You pasted this link into Check a Link a moment ago. It has not opened."));
        if (sourceApp) return q(TF("You clicked this link in %@ a moment ago. It has not opened.", sourceApp->toStdString()));
        return q(T("You clicked this link a moment ago. It has not opened."));
    }
    const bool inHours = minutes >= 60;
    // Whole hours, rounded down: 59 minutes stay 59 minutes, and 119 minutes become 1 hour. There
    // is no larger unit, so two days read as 48 hours.
    const long long count = inHours ? minutes / 60 : minutes;
    if (pasted) {
        return q(inHours ? TP("You pasted this link into Check a Link %d hours ago. It has not opened.", count)
                         : TP("You pasted this link into Check a Link %d minutes ago. It has not opened.", count));
    }
    if (!sourceApp) {
        return q(inHours ? TP("You clicked this link %d hours ago. It has not opened.", count)
                         : TP("You clicked this link %d minutes ago. It has not opened.", count));
    }
    const std::string counted =
        inHours ? TP("You clicked this link in %2$@ %1$d hours ago. It has not opened.", count)
                : TP("You clicked this link in %2$@ %1$d minutes ago. It has not opened.", count);
    // The order must match the numbered placeholders, count first and name second. The numbers let
    // a translation put the two in whichever order its language needs.
    const FormatArg args[] = {FormatArg(count), FormatArg(sourceApp->toStdString())};
    return q(formatLocalized(counted, args, QLocale()));
}

}  // namespace

// A demonstration has a fixed sentence and ignores clock, origin and application. For a real hold
// the sentence is computed afresh on each call, so the same hold gives different texts as time
// passes.
QString HoldWindow::contextText() const {
    if (isDemo_) return q(T("A demonstration — nothing was clicked, and nothing opens unless you choose."));
    const QDateTime now = now_ ? now_() : QDateTime::currentDateTime();
    // An unknown held time or an invalid clock gives zero seconds, which the sentence words as "a
    // moment ago".
    const std::chrono::seconds ago(heldAt_ && now.isValid() ? heldAt_->secsTo(now) : 0);
    // Pasted into Check a Link, not clicked anywhere: the user asked for this check.
    const std::optional<QString> app = sourceApp_ ? std::optional<QString>(shown(*sourceApp_)) : std::nullopt;
    // For a pasted link the application is dropped even if one is recorded, because the sentence
    // then names Check a Link.
    return contextSentence(ago, checkedByHand_, checkedByHand_ ? std::nullopt : app);
}

// Keeps the sentence in step with the clock while the hold is undecided. Once it is answered the
// line stays as it was.
void HoldWindow::refreshContextLine() {
    if (!contextLine_ || decided_) return;
    const QString text = contextText();
    // The usual way out: the sentence counts whole minutes or hours, so between two steps there is
    // nothing to do.
    if (text == contextLine_->plainText()) return;
    const AttributedText styled = plain(text, Fonts::system(13), Theme::inkSoft);
    // The same height: the line changes in place, nothing else moves (a selection in the link
    // stays). Otherwise the content is laid out again around it.
    if (int(std::ceil(TextBlock::height(styled, contextLine_->width(), 0))) + 2 == contextLine_->height()) {
        contextLine_->setText(styled);
        return;
    }
    // Reached when the new sentence takes up a different height, for instance by wrapping onto
    // another line. The rebuild replaces all widgets, which drops a selection and scrolls to the
    // top, but gives the focus back by role.
    rebuild();
}

// Passes a running `y` from row to row, so a row that is left out leaves no gap. The result is the
// bottom of the last part, from which rebuild() takes the expanded height.
double HoldWindow::buildDetails(const DissectedURL& link, double top) {
    double y = top;
    y = detailRow(q(T("Address")), shown(link.original), y);
    y = detailRow(q(T("Scheme")), shown(link.scheme), y);
    y = detailRow(q(T("Host")), shown(link.host), y);
    // Shown just when it differs from the host above, as it does for a punycode name; otherwise
    // the row would repeat it.
    if (link.unicodeHost != link.host) y = detailRow(q(T("Unicode host")), shown(link.unicodeHost), y);
    if (link.registrableDomain) y = detailRow(q(T("Registrable domain")), shown(*link.registrableDomain), y);
    if (!link.path.empty()) y = detailRow(q(T("Path")), shown(link.path), y);
    if (link.query && !link.query->empty()) y = detailRow(q(T("Query")), shown(*link.query), y);
    // Unlike the query, this part gets its row even when it is empty: its presence in the address
    // is enough.
    if (link.userInfo) y = detailRow(q(T("Before the @")), shown(*link.userInfo), y);
    for (const Signal& signal : signals_) {
        if (signal.detail) y = detailRow(signalDetailName(signal.kind), shown(*signal.detail), y);
    }
    return buildCloudResultSection(y);
}

double HoldWindow::detailRow(const QString& title, const QString& value, double y) {
    const double W = width_;
    // Here T is the title column's width and hides the translation function of the same name, so
    // titles arrive already translated. At a width of 660 it is 153, the value starts at 24 + 153
    // + 8 = 185 and is 451 wide.
    const double T = (W - 48) * 0.25;
    // A long title wraps in its column rather than being cut.
    AttributedText heading = Theme::eyebrow(title);
    heading.setLineBreak(AttributedText::LineBreak::wordWrap);
    AttributedLabel* titleLabel = fittedLabel(heading, 24, y + 2, T, container_);
    titleLabel->setAccessibleName(title);  // shown in capitals, read as written
    const double V = 24 + T + 8;
    AttributedText valueText(value, Fonts::monospaced(11.5), Theme::inkSoft);
    // Addresses and queries can run on without a space, so they may break at any character instead
    // of overflowing the column.
    valueText.setLineBreak(AttributedText::LineBreak::characterWrap);
    auto* valueView = new SelectableText(valueText, W - 24 - V, 0, container_);
    valueView->setGeometry(QRectF(V, y, W - 24 - V, valueView->fittedHeight()).toRect());
    valueView->setAccessibleName(title);
    valueView->show();
    // Both halves of the row are registered, or one of them would stay visible when the details
    // are collapsed.
    detailViews_.push_back(titleLabel);
    detailViews_.push_back(valueView);
    // The row ends at the lowest of value, title and the minimum of 18, plus a gap of 6. A value
    // 15 high beside a title 14 high gives max(15, 16, 18) + 6, so the next row starts 24 further
    // down.
    return std::max({y + valueView->height(), y + 2 + titleLabel->height(), y + detailRowMinimum}) + 6;
}

// Adds no gap beneath the sentence, unlike detailRow(); the caller spaces what follows.
double HoldWindow::detailSentence(const AttributedText& text, double y) {
    AttributedLabel* label = fittedLabel(text, 24, y, width_ - 48, container_);
    detailViews_.push_back(label);
    return y + label->height();
}

// Lists the texts in the order of the container's children, which the raise() calls in rebuild()
// bring in line with the reading order. Visibility is not asked, so collapsed details and a hidden
// queue caption are included. Pictures and surfaces match none of the types and are passed over.
QStringList HoldWindow::shownTexts() const {
    QStringList texts;
    for (QWidget* child : container_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* label = qobject_cast<AttributedLabel*>(child)) {
            texts << label->plainText();
        } else if (auto* text = qobject_cast<SelectableText*>(child)) {
            texts << text->shownText();
        } else if (auto* badge = qobject_cast<BadgePill*>(child)) {
            texts << badge->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            texts << button->text();
        }
    }
    return texts;
}

}  // namespace gw
