// The onboarding window's views: made once, in code, on the fixed 728 × 524 canvas; each step
// then changes texts, colours and visibility, places the step-dependent elements
// (OnboardingLayout) and, on the welcome step, moves the icon view.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "stores/Localization.h"
#include "stores/NetworkDisclosure.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/BrandUI.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WholeLineScroller.h"
#include "ui/kit/WindowText.h"
#include "ui/menubar/StatusIcon.h"
#include "ui/setup/OnboardingLayout.h"
#include "ui/setup/OnboardingViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {

namespace {

// Builds the window's view tree once and wires its controls to the flow's actions. build() makes
// the canvas, then the header, then the step controls as Qt children of that canvas, so the raw
// pointers kept in members live as long as window_. Many frames given here are just starting
// values: render() later calls renderIconArea() and layOutStep(), which move the step-dependent
// views. render() therefore has to stay the last act of build(), after each view it touches
// exists. The header is fixed except for its waiting note, which setWaitingLinks() measures and
// places.
QRect whole(const QRectF& frame) { return frame.toAlignedRect(); }

// The check box's text follows the theme (the platform palette does not know it).
void styleCheckbox(QCheckBox* box) {
    // Starts from the box's own palette, so roles not set here keep their values. Colours are
    // resolved at the time of the call, which is why build() runs this again on each appearance
    // change.
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, Theme::ink.color());
    palette.setColor(QPalette::Text, Theme::ink.color());
    palette.setColor(QPalette::Base, Theme::ground.color());
    // The style outlines the box in a darker shade of this colour: visible in either appearance.
    palette.setColor(QPalette::Window, Theme::inkMute.color());
    palette.setColor(QPalette::Highlight, Theme::accent.color());
    box->setPalette(palette);
}

// One request kind of the consent list: its symbol, then its text.
QWidget* consentRow(const QString& symbol, const QString& detail, double textWidth) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // The text starts 18 + 18 + 12 = 48 pixels from the left: margin, symbol, spacing. The
    // footnote in buildConsentCard() uses the same 48 as its margin, so both line up.
    layout->setContentsMargins(18, 9, 18, 9);
    layout->setSpacing(12);
    auto* icon = new ImageView;
    icon->setFixedSize(18, 18);
    icon->setSymbol(symbol, 12, Theme::accent);
    // The symbol only accompanies the text, which carries the accessible name.
    AccessibilityHidden::hide(icon);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new AttributedLabel(AttributedText(detail, Fonts::system(13), Theme::inkSoft));
    label->setPreferredMaxWidth(textWidth);
    label->setAccessibleName(detail);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

// The rule is a layout item rather than a child widget: addItem() hands it to the stack, which
// then owns it.
void addConsentRule(QWidget* owner, QVBoxLayout* stack) { stack->addItem(new HairlineRule(owner)); }

}  // namespace

AttributedLabel* OnboardingWindow::welcomeWordmark() {
    if (!welcomeWordmark_) {
        welcomeWordmark_ = BrandUI::wordmark(40);
        welcomeWordmark_->setParent(window_.get());
        AccessibilityHidden::hide(welcomeWordmark_);
        // Starts hidden, so asking for the wordmark does not put it on screen; renderIconArea()
        // places and shows it.
        welcomeWordmark_->hide();
    }
    return welcomeWordmark_;
}

void OnboardingWindow::build() {
    using namespace OnboardingLayout;
    // Made without a parent, as a top-level window owned by window_. The views below are owned
    // through it and need no deleting of their own.
    window_ = std::make_unique<SurfaceView>();
    AccessibleWindow::apply(window_.get());
    SurfaceView* canvas = window_.get();
    // CustomizeWindowHint drops the default set of title bar controls, leaving the title and the
    // close button: a fixed-size canvas has no use for maximising.
    canvas->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    canvas->setWindowTitle(QStringLiteral("Glintwatch"));
    canvas->setFixedSize(windowWidth, windowHeight);
    canvas->setFont(Fonts::system(13));
    canvas->setFill(Theme::ground);
    // This is how closing the window from outside the flow reaches eventFilter() and ends it.
    canvas->installEventFilter(this);

    buildHeader();

    chipWell_ = new IconChipView(canvas);
    chipWell_->setGeometry(whole(OnboardingLayout::chip));
    AccessibilityHidden::hide(chipWell_);

    iconView_ = new ImageView(canvas);
    iconView_->setGeometry(whole(OnboardingLayout::icon));
    AccessibilityHidden::hide(iconView_);

    eyebrowLabel_ = new AttributedLabel(canvas);
    eyebrowLabel_->setGeometry(whole(OnboardingLayout::eyebrow));

    titleLabel_ = new AttributedLabel(canvas);
    titleLabel_->setMaxLines(1);
    titleLabel_->setGeometry(whole(OnboardingLayout::title));

    bodyLabel_ = new AttributedLabel(canvas);
    // The height of 132 is provisional; layOutStep() replaces the frame once the body text has
    // been measured.
    bodyLabel_->setGeometry(whole(QRectF(bodyX, contentTop, bodyWidth, 132)));

    consentCard_ = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, false, canvas);
    consentCard_->setAccessibleName(text("What Glintwatch sends"));
    consentCard_->contain(buildConsentCard(), 1);
    // A starting frame, centred as 84 + 560 + 84 = 728. layOutStep() sets the real one on steps
    // whose layout has a frame for the card.
    consentCard_->setGeometry(84, 284, 560, 116);
    consentCard_->hide();

    browserDropdown_ = new CleanDropdown(canvas);
    browserDropdown_->setGeometry(204, 340, 320, 36);
    // The list's own name is the browser it shows: the step's question names what it is for.
    browserDropdown_->setLabel(text("Which browser should links open in?"));
    browserDropdown_->popup()->setAccessibleName(text("Which browser should links open in?"));
    // activated is sent when the user picks an entry, even the one already shown, and not when
    // code sets the index. The preselection in populateBrowserPopup() thus does not count as a
    // pick.
    connect(browserDropdown_->popup(), &QComboBox::activated, this, [this](int) { browserPicked(); });
    browserDropdown_->hide();

    demoButton_ = new PillButton(text("Try a suspicious link"), PillButton::Style::quiet, 32, canvas);
    demoButton_->setGeometry(264, 344, 200, 32);
    connect(demoButton_, &QAbstractButton::clicked, this, [this] { runDemoLink(); });
    demoButton_->hide();

    loginCheckbox_ = new QCheckBox(text("Open Glintwatch at login"), canvas);
    loginCheckbox_->setFont(Fonts::system(13));
    styleCheckbox(loginCheckbox_);
    // Read once, here; from then on the box holds the user's choice, which finish() reads. Without
    // a provider it starts unchecked.
    loginCheckbox_->setChecked(callbacks_.loginStateProvider && callbacks_.loginStateProvider());
    loginCheckbox_->adjustSize();
    loginCheckbox_->hide();

    continueAnyway_ = new LinkButton(text("Continue without it"), canvas);
    // The link's text sets its size; layOutStep() gives it its place later.
    continueAnyway_->adjustSize();
    connect(continueAnyway_, &QAbstractButton::clicked, this, [this] { skipRoleAsk(); });
    continueAnyway_->hide();

    readMoreButton_ = new LinkButton(text("Read more about what Glintwatch can see"), canvas);
    readMoreButton_->adjustSize();
    connect(readMoreButton_, &QAbstractButton::clicked, this, [this] { openHonestyPage(); });
    readMoreButton_->hide();

    statusLabel_ = new AttributedLabel(canvas);
    statusLabel_->setMaxLines(1);
    statusLabel_->setGeometry(40, 380, 648, 18);

    dotsGroup_ = new QWidget(canvas);
    const int steps = int(OnboardingSteps::all.size());
    dotsGroup_->setGeometry(whole(OnboardingLayout::dotsGroup(steps)));
    // The dots only repeat the step eyebrow ("Step 3 of 7"): nothing in them is read.
    AccessibilityHidden::hide(dotsGroup_);
    for (int i = 0; i < steps; ++i) {
        auto* dot = new DotView(dotsGroup_);
        // Dots are 6 pixels wide and 14 apart, leaving gaps of 8. With seven steps the last one
        // starts at 84 and ends at 90.
        dot->setGeometry(14 * i, 0, 6, 6);
        AccessibilityHidden::hide(dot);
        dots_.push_back(dot);
    }

    backButton_ = new PillButton(text("Back"), PillButton::Style::quiet, 32, canvas);
    backButton_->setGeometry(whole(OnboardingLayout::backButton));
    connect(backButton_, &QAbstractButton::clicked, this, [this] { goBack(); });

    primaryButton_ = new PillButton(text("Continue"), PillButton::Style::primary, 32, canvas);
    // A starting frame as well: setPrimaryTitle() fits the button to its title whenever that
    // changes.
    primaryButton_->setGeometry(whole(OnboardingLayout::primaryButton));
    connect(primaryButton_, &QAbstractButton::clicked, this, [this] { advance(); });

    // Keyboard: Return (and Enter) press the primary button, Ctrl+[ goes back; Escape closes a setup
    // run again (as the close button does) and does nothing in a first setup.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, canvas);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Goes through click(), so the keys and the mouse share the path to advance(). The
            // shortcut belongs to the window and fires wherever the focus is, hence the check on
            // the button's own state.
            if (primaryButton_->isVisible() && primaryButton_->isEnabled()) primaryButton_->click();
        });
    }
    auto* back = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), canvas);
    // Works on the welcome step too, where the Back button is hidden; goBack() itself stays put
    // there.
    connect(back, &QShortcut::activated, this, [this] { goBack(); });
    if (callbacks_.runAgain) {
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), canvas);
        connect(escape, &QShortcut::activated, this, [this] {
            // Closes the window rather than calling finish() directly, so the end runs through
            // eventFilter() just as with the close button.
            if (window_) window_->close();
        });
    }

    // Colours are resolved while painting; the check box keeps a palette of its own.
    connect(&Appearance::shared(), &Appearance::changed, loginCheckbox_, [box = loginCheckbox_] { styleCheckbox(box); });

    primaryButton_->setFocus(Qt::OtherFocusReason);
    // Fills in the first step. It touches the labels, dots, buttons and cards made above, so a new
    // view that render() uses has to be made before this line.
    render();
}

// Lays the header out from left to right, carrying the next free x along: brand first, then the
// tagline. Needs window_, for the parent and the pixel ratio.
void OnboardingWindow::buildHeader() {
    using namespace OnboardingLayout;
    // Linux windows have their own title bar: the header starts at the canvas's text column
    // rather than beside window buttons drawn inside the canvas.
    constexpr int left = 40;
    auto* header = new SurfaceView(window_.get());
    header->setGeometry(0, 0, int(windowWidth), int(headerHeight));
    header->setFill(Theme::groundRaised);
    header->setBottomHairline(true);

    int next = 0;
    const double ratio = window_->devicePixelRatioF();
    if (const std::optional<QImage> mark = BrandMark::mark(26, ratio)) {
        // deviceIndependentSize() divides the image's pixels by its ratio: 61 pixels at ratio 2
        // are 30.5, rounded up to 31 so the mark is not squeezed.
        const int markWidth = int(std::ceil(mark->deviceIndependentSize().width()));
        auto* image = new ImageView(header);
        image->setImage(*mark);
        // Centred in the header: 17 + 26 + 17 = 60.
        image->setGeometry(left, 17, markWidth, 26);
        AccessibilityHidden::hide(image);
        AttributedLabel* wordmark = BrandUI::wordmark(17);
        wordmark->setParent(header);
        AccessibilityHidden::hide(wordmark);
        wordmark->move(left + markWidth + 8, (int(headerHeight) - wordmark->height()) / 2);
        // QRect::right() is left + width - 1, so 1 is added to reach the true edge, then a gap of
        // 12. A wordmark at 80 that is 100 wide has right() 179 and puts the tagline at 192.
        next = wordmark->geometry().right() + 1 + 12;
    } else {
        auto* glyph = new ImageView(header);
        // Without a brand mark the status glyph stands in, as a mask coloured on painting so that
        // it follows the theme.
        glyph->setTintedMask(StatusIcon::image(StatusIcon::Variant::checking, false, 20, ratio), Theme::ink);
        glyph->setGeometry(left, 20, 20, 20);
        AccessibilityHidden::hide(glyph);
        auto* name = new AttributedLabel(Theme::tightTitle(QStringLiteral("Glintwatch"), 17), header);
        name->adjustSize();
        // 28 is the glyph's width of 20 and a gap of 8.
        name->move(left + 28, (int(headerHeight) - name->height()) / 2);
        next = name->geometry().right() + 1 + 12;
    }
    auto* tagline = new AttributedLabel(Theme::eyebrow(OnboardingSteps::tagline()), header);
    tagline->setAccessibleName(OnboardingSteps::tagline());  // shown in capitals, read as written
    tagline->adjustSize();
    tagline->move(next, (int(headerHeight) - tagline->height()) / 2 + 1);
    // Kept as the left limit for the waiting note, which must not run into the tagline.
    headerTextEnd_ = tagline->geometry().right() + 1;

    // Right-aligned on the header: held links that wait for setup (set by setWaitingLinks()).
    waitingNote_ = new AttributedLabel(header);
    waitingNote_->setMaxLines(1);
    waitingNote_->hide();
}

void OnboardingWindow::setWaitingLinks(int count) {
    // A negative count is treated as none. Since waitingLinks_ starts at 0 with the note hidden, a
    // first call with 0 has nothing to do.
    count = std::max(count, 0);
    if (!waitingNote_ || count == waitingLinks_) return;
    waitingLinks_ = count;
    if (count == 0) {
        waitingNote_->hide();
        return;
    }
    using namespace OnboardingLayout;
    const QString note = QString::fromStdString(TP("%d held links wait until setup closes.", count));
    AttributedText styled(note, Fonts::system(12), Theme::inkSoft);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    waitingNote_->setText(styled);
    waitingNote_->setAccessibleName(note);
    const int right = int(windowWidth) - 40;
    // The right edge is 728 - 40 = 688. If the tagline ends at 400, the room is 688 - 416 = 272: a
    // note 300 wide is cut to 272, one 200 wide keeps its width and starts at 488.
    const int room = std::max(0, right - (headerTextEnd_ + 16));
    const int width = std::min(room, int(std::ceil(TextBlock::naturalWidth(styled))));
    // The width is at least 1 for measuring, even when no room is left beside the tagline.
    const int height = int(std::ceil(TextBlock::height(styled, std::max(width, 1), 1)));
    waitingNote_->setGeometry(right - width, (int(headerHeight) - height) / 2 + 1, width, height);
    waitingNote_->show();
}

QWidget* OnboardingWindow::buildConsentCard() {
    // Made without a parent; build() passes the returned area on to the card's contain().
    consentScroll_ = new QScrollArea;
    consentScroll_->setFrameShape(QFrame::NoFrame);
    consentScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    consentScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the list take the viewport's width, so long texts wrap and the list grows downwards;
    // the horizontal bar can stay off.
    consentScroll_->setWidgetResizable(true);
    // The card paints the background; the list and a slim scroller lie on it.
    QPalette clear = consentScroll_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    consentScroll_->setPalette(clear);
    consentScroll_->setAutoFillBackground(false);
    consentScroll_->viewport()->setAutoFillBackground(false);
    OverlayScroller::apply(consentScroll_);
    // Nothing in the list takes the focus: the list itself does, for its keys to scroll it, named
    // by what it lists.
    consentScroll_->setAccessibleName(text("What Glintwatch sends"));

    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    // setWidget() below turns the list's background filling on, so it is the transparent palette
    // that lets the card show through.
    list->setPalette(clear);
    auto* stack = new QVBoxLayout(list);
    stack->setContentsMargins(0, 5, 0, 8);
    stack->setSpacing(0);
    bool first = true;
    for (const NetworkDisclosureItem& item : NetworkDisclosure::items()) {
        // Rules go between rows, and one more after the loop parts the last row from the footnote.
        // Three items give two rules here and a third below.
        if (!first) addConsentRule(list, stack);
        first = false;
        stack->addWidget(consentRow(QString::fromStdString(item.symbol), QString::fromStdString(item.detail), 492));
    }
    addConsentRule(list, stack);
    auto* footnoteBox = new QVBoxLayout;
    footnoteBox->setContentsMargins(48, 9, 18, 4);
    const QString footnote =
        text("Nothing else. Everyday links are checked on this computer, and no clicked full link ever leaves it. "
             "Cloud Check sends only a public registrable domain when you explicitly ask. Background-capable "
             "requests wait for this acknowledgement. Like any internet connection, a request reveals your network "
             "IP address to the service it reaches; the Privacy Notice explains retention.");
    auto* note = new AttributedLabel(AttributedText(footnote, Fonts::system(11.5), Theme::inkMute));
    // The same text width as in the rows: 48 + 492 + 18 = 558, two pixels less than the card's
    // 560.
    note->setPreferredMaxWidth(492);
    note->setAccessibleName(footnote);
    footnoteBox->addWidget(note);
    stack->addLayout(footnoteBox);
    // Takes up spare height at the bottom, so rows stay together at the top when the list is
    // shorter than the card.
    stack->addStretch(1);
    // Called once the list has its layout and content, as QScrollArea expects; the area owns the
    // list from here on.
    consentScroll_->setWidget(list);
    // The card shows whole lines and scrolls from line to line.
    consentLines_ = new WholeLineScroller(consentScroll_);
    return consentScroll_;
}

void OnboardingWindow::renderIconArea() {
    using namespace OnboardingLayout;
    // Drawn anew on each render for the window's current pixel ratio. Steps other than welcome,
    // and a missing mark, take the symbol-on-chip path below.
    const std::optional<QImage> mark =
        step_ == Step::welcome ? BrandMark::mark(76, window_->devicePixelRatioF()) : std::nullopt;
    if (mark) {
        AttributedLabel* wordmark = welcomeWordmark();
        // Sized first, because the width and height read below depend on it.
        wordmark->adjustSize();
        const int markWidth = int(std::ceil(mark->deviceIndependentSize().width()));
        const int group = markWidth + 10 + wordmark->width();
        // Mark, gap and wordmark are centred as one group. A mark 76 wide and a wordmark 200 wide
        // make 286, so the group starts at 221 and the wordmark at 307.
        const int x0 = (int(windowWidth) - group) / 2;
        iconView_->setGeometry(x0, 80, markWidth, 76);
        iconView_->setImage(*mark);
        wordmark->move(x0 + markWidth + 10, 80 + (76 - wordmark->height()) / 2);
        wordmark->show();
        chipWell_->hide();
        return;
    }
    // Tests the member instead of calling welcomeWordmark(), which would make the label just to
    // hide it.
    if (welcomeWordmark_) welcomeWordmark_->hide();
    // The welcome step may have moved and resized the icon view, so its normal frame is restored
    // before the symbol is set.
    iconView_->setGeometry(whole(OnboardingLayout::icon));
    iconView_->setIcon(BrandMark::symbol(OnboardingSteps::symbol(step_)));
    chipWell_->show();
}

void OnboardingWindow::layOutStep() {
    using namespace OnboardingLayout;
    Input input;
    input.step = step_;
    // Measures the text the label holds now, so callers set the body before calling this. The
    // controls' size hints go in as well, since their widths follow the wording.
    input.bodyTextHeight = TextBlock::height(bodyLabel_->text(), bodyWidth, 0);
    input.checkbox = loginCheckbox_->sizeHint();
    input.readMore = readMoreButton_->sizeHint();
    input.continueAnyway = continueAnyway_->sizeHint();
    const Frames frames = OnboardingLayout::frames(input);
    bodyLabel_->setGeometry(whole(frames.body));
    // A step without a status line lends its room to its own control.
    statusLabel_->setVisible(!frames.status.isEmpty());
    // An empty frame means this step has no place for the view, which then keeps its old geometry.
    // Apart from the status line, visibility is left to render() and updateStatus().
    if (!frames.status.isEmpty()) statusLabel_->setGeometry(whole(frames.status));
    if (!frames.consentCard.isEmpty()) consentCard_->setGeometry(whole(frames.consentCard));
    if (!frames.dropdown.isEmpty()) browserDropdown_->setGeometry(whole(frames.dropdown));
    if (!frames.demoButton.isEmpty()) demoButton_->setGeometry(whole(frames.demoButton));
    if (!frames.checkbox.isEmpty()) loginCheckbox_->setGeometry(whole(frames.checkbox));
    if (!frames.readMore.isEmpty()) readMoreButton_->setGeometry(whole(frames.readMore));
    if (!frames.continueAnyway.isEmpty()) continueAnyway_->setGeometry(whole(frames.continueAnyway));
}

}  // namespace gw
