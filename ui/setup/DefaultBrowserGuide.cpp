#include "ui/setup/DefaultBrowserGuide.h"

#include <QAccessible>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "stores/Localization.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/VisibleWindowGeometry.h"
#include "ui/kit/WindowText.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/DirectDefaultChange.h"
#include "ui/setup/OnboardingViews.h"

namespace gw {

namespace {

constexpr double measure = 436;  // the content width inside the 32-pixel insets
constexpr double stepTextWidth = 402;
constexpr double screenMargin = 12;

AttributedLabel* wrappingLabel(const QString& content, double size, DynamicColor color, double width) {
    auto* label = new AttributedLabel(AttributedText(content, Fonts::system(size), color));
    label->setPreferredMaxWidth(width);
    label->setAccessibleName(content);
    return label;
}

AttributedText statusText(const QString& content, DynamicColor color) {
    AttributedText line(content, Fonts::system(11.5), color);
    line.setLineBreak(AttributedText::LineBreak::wordWrap);
    return line;
}

}  // namespace

DefaultBrowserGuide::DefaultBrowserGuide(Callbacks callbacks, std::chrono::milliseconds interval)
    : callbacks_(std::move(callbacks)), interval_(interval) {
    build();
}

DefaultBrowserGuide::~DefaultBrowserGuide() {
    if (window_) window_->removeEventFilter(this);
}

bool DefaultBrowserGuide::polling() const { return watch_ != nullptr && watch_->isActive(); }

QHBoxLayout* DefaultBrowserGuide::step(int number, const QString& content, QWidget* below) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new NumberDisc(number), 0, Qt::AlignTop);
    AttributedLabel* label = wrappingLabel(content, 13, Theme::ink, stepTextWidth);
    if (below == nullptr) {
        row->addWidget(label, 1, Qt::AlignTop);
        return row;
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(label);
    column->addWidget(below);
    row->addLayout(column, 1);
    return row;
}

void DefaultBrowserGuide::build() {
    window_ = std::make_unique<DefaultBrowserGuidePanel>();
    AccessibleWindow::apply(window_.get());
    DefaultBrowserGuidePanel* panel = window_.get();
    panel->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    panel->setWindowTitle(text("Set your default browser"));
    panel->setFont(Fonts::system(13));
    panel->installEventFilter(this);
    QPointer<DefaultBrowserGuide> weak(this);
    panel->onCancel = [weak] {
        if (weak && weak->window_) weak->window_->close();
    };

    auto* document = new QWidget;
    auto* stack = new QVBoxLayout(document);
    stack->setContentsMargins(32, 32, 32, 32);
    stack->setSpacing(0);

    // 1. The header row.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    double headingWidth = measure;
    if (const std::optional<QImage> mark = BrandMark::mark(26, panel->devicePixelRatioF())) {
        auto* image = new ImageView;
        image->setImage(*mark);
        const int markWidth = int(std::ceil(mark->deviceIndependentSize().width()));
        image->setFixedSize(markWidth, 26);
        header->addWidget(image, 0, Qt::AlignVCenter);
        headingWidth -= markWidth + 12;
    }
    AttributedText headingText = Theme::tightTitle(text("Make Glintwatch your default browser"), 21);
    headingText.setLineBreak(AttributedText::LineBreak::wordWrap);
    auto* heading = new AttributedLabel(headingText);
    heading->setMaxLines(2);
    heading->setPreferredMaxWidth(headingWidth);
    heading->setAccessibleName(headingText.plainText());
    header->addWidget(heading, 1, Qt::AlignVCenter);
    stack->addLayout(header);
    stack->addSpacing(16);

    // 2. The introduction.
    stack->addWidget(wrappingLabel(
        text("This sounds bigger than it is. Glintwatch doesn\u2019t open web pages and doesn\u2019t want to \u2014 it reads "
             "web links your desktop sends to Glintwatch, checks them, and hands them straight to the browser you already "
             "use. You can switch back to your previous browser or any browser at any time."),
        13, Theme::inkSoft, measure));
    stack->addSpacing(16);

    // 3–7. The road through the desktop's settings; the change made here instead, where the
    // desktop has no settings program to open.
    settingsRoute_ = buildSettingsRoute();
    stack->addWidget(settingsRoute_);
    directRoute_ = buildDirectRoute();
    directRoute_->hide();
    stack->addWidget(directRoute_);
    stack->addSpacing(16);

    // 8. The primary button.
    primaryButton_ = new PillButton(text("Open Settings"), PillButton::Style::primary, 32);
    connect(primaryButton_, &QAbstractButton::clicked, this, [this] {
        if (succeeded_) {
            closeGuide();
        } else if (directChange_) {
            makeDefaultNow();
        } else {
            openSettings();
        }
    });
    stack->addWidget(primaryButton_, 0, Qt::AlignLeft);
    stack->addSpacing(8);

    // 9. The status row.
    auto* statusRow = new QHBoxLayout;
    statusRow_ = statusRow;
    statusRow->setSpacing(8);
    spinner_ = new Spinner;
    spinner_->startAnimation();
    statusRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    statusIcon_ = new ImageView;
    statusIcon_->setFixedSize(14, 14);
    statusIcon_->hide();
    statusRow->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    const QString waiting = text("Waiting \u2014 this ticks the moment you switch.");
    statusLabel_ = new AttributedLabel(statusText(waiting, Theme::inkMute));
    statusLabel_->setPreferredMaxWidth(measure - 22);
    statusLabel_->setAccessibleName(waiting);
    statusRow->addWidget(statusLabel_, 1, Qt::AlignVCenter);
    stack->addLayout(statusRow);
    stack->addSpacing(16);

    // 10. The later button.
    laterButton_ = new LinkButton(text("Do this later"), Theme::inkMute);
    connect(laterButton_, &QAbstractButton::clicked, this, [this] { closeGuide(); });
    stack->addWidget(laterButton_, 0, Qt::AlignLeft);

    // The document scrolls vertically inside the window when the screen is too short for it.
    scrollArea_ = new QScrollArea(panel);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a place of its own for Tab: the focus goes to the buttons in it, which it scrolls to.
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    OverlayScroller::apply(scrollArea_);
    scrollArea_->setWidgetResizable(true);
    // The window paints the background in the current appearance; nothing above it fills.
    QPalette clear = scrollArea_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scrollArea_->setPalette(clear);
    document->setPalette(clear);
    scrollArea_->setAutoFillBackground(false);
    scrollArea_->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    scrollArea_->setWidget(document);
    auto* frame = new QVBoxLayout(panel);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scrollArea_);

    // Keys: Return presses the primary button; Escape presses "Do this later" while it shows,
    // else cancels (closes) the window.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, panel);
        connect(shortcut, &QShortcut::activated, this, [this] { primaryButton_->click(); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
    connect(escape, &QShortcut::activated, this, [this] {
        if (laterButton_->isVisible()) {
            laterButton_->click();
        } else {
            window_->cancelOperation();
        }
    });

    if (callbacks_.canOpenSettings && !callbacks_.canOpenSettings()) {
        offerDirectChange(text("This desktop has no settings app for default applications that Glintwatch can open, "
                               "so Glintwatch can make the change for you \u2014 only when you click."));
    }
    fitToContent();
    primaryButton_->setFocus(Qt::OtherFocusReason);
}

QWidget* DefaultBrowserGuide::buildSettingsRoute() {
    auto* route = new QWidget;
    auto* stack = new QVBoxLayout(route);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // 3. The drawn setting, then its caption.
    stack->addWidget(new SettingsMockView(measure), 0, Qt::AlignLeft);
    stack->addSpacing(8);
    stack->addWidget(wrappingLabel(text("That\u2019s the row to find \u2014 it\u2019s in your desktop\u2019s settings, on "
                                        "the page of default applications, usually near the top."),
                                   11.5, Theme::inkMute, measure));
    stack->addSpacing(16);

    // 5–7. The steps.
    stack->addLayout(
        step(1, text("Click Open Settings below \u2014 it opens your desktop\u2019s default applications for you.")));
    stack->addSpacing(8);
    stack->addLayout(step(2, text("Find the web browser row \u2014 it may be called \u201cWeb\u201d or \u201cWeb "
                                  "browser\u201d.")));
    stack->addSpacing(8);
    stack->addLayout(
        step(3, text("Click that menu and choose Glintwatch. This window will tick the moment you do.")));
    return route;
}

QWidget* DefaultBrowserGuide::buildDirectRoute() {
    auto* route = new QWidget;
    auto* stack = new QVBoxLayout(route);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    directReason_ = wrappingLabel(QString(), 13, Theme::ink, measure);
    stack->addWidget(directReason_);
    stack->addSpacing(16);
    stack->addLayout(step(1, text("Click Make Glintwatch Default below \u2014 your desktop then hands web links to "
                                  "Glintwatch, and this window ticks.")));
    // The command is the same change, for a terminal; it is shown as it is typed.
    const QString command = terminalCommand();
    auto* commandLabel = new AttributedLabel(AttributedText(command, Fonts::monospaced(12), Theme::ink));
    commandLabel->setPreferredMaxWidth(stepTextWidth);
    commandLabel->setAccessibleName(command);
    commandStep_ = new QWidget;
    QHBoxLayout* commandRow = step(2, DirectDefaultChange::terminalLead(), commandLabel);
    commandRow->setContentsMargins(0, 8, 0, 0);
    commandStep_->setLayout(commandRow);
    stack->addWidget(commandStep_);
    return route;
}

QString DefaultBrowserGuide::terminalCommand() const {
    return DirectDefaultChange::terminalCommand(callbacks_.desktopID);
}

void DefaultBrowserGuide::offerDirectChange(const QString& reason) {
    directChange_ = true;
    AttributedText line(reason, Fonts::system(13), Theme::ink);
    directReason_->setText(line);
    directReason_->setAccessibleName(reason);
    settingsRoute_->hide();
    // The road through the settings is not taken from here on: a reader no longer meets it.
    AccessibilityHidden::hide(settingsRoute_);
    directRoute_->show();
    if (!succeeded_) {
        primaryButton_->setText(text("Make Glintwatch Default"));
        primaryButton_->restyle();
    }
}

void DefaultBrowserGuide::setStatus(const QString& status, DynamicColor color) {
    statusLabel_->setText(statusText(status, color));
    statusLabel_->setAccessibleName(status);
}

std::optional<AssociationFile::Result> DefaultBrowserGuide::listRefusal() const {
    if (!callbacks_.listRefusal) return std::nullopt;
    return callbacks_.listRefusal();
}

bool DefaultBrowserGuide::stopIfListRefuses(bool clicked) {
    const std::optional<AssociationFile::Result> refusal = listRefusal();
    if (!refusal) {
        if (stopped_) resumeWaiting();
        return false;
    }
    // Nothing made here or in the desktop's settings can take until the user mends the list: the
    // guide says what is wrong and what to do, offers no command, and waits no more.
    const QString action = directChange_ ? text("Make Glintwatch Default") : text("Open Settings");
    const QString why = DirectDefaultChange::listRefusal(*refusal, action);
    const bool changed = !stopped_ || statusLabel_->plainText() != why;
    stopped_ = true;
    stopWatch();
    spinner_->stopAnimation();
    spinner_->hide();
    statusIcon_->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), 14, Theme::warningText);
    statusIcon_->show();
    // Beside the first line of what may be a paragraph.
    statusRow_->setAlignment(statusIcon_, Qt::AlignTop);
    setStatus(why, Theme::ink);
    commandStep_->hide();
    fitToContent();
    if (changed || clicked) Announce::post(why, window_.get(), false);
    return true;
}

void DefaultBrowserGuide::resumeWaiting() {
    stopped_ = false;
    statusIcon_->hide();
    statusRow_->setAlignment(statusIcon_, Qt::AlignVCenter);
    spinner_->show();
    spinner_->startAnimation();
    setStatus(text("Waiting \u2014 this ticks the moment you switch."));
    commandStep_->show();
    fitToContent();
    startWatch();
}

void DefaultBrowserGuide::startWatch() {
    stopWatch();
    if (succeeded_ || stopped_ || !window_ || !window_->isVisible()) return;
    watch_ = new QTimer(this);
    watch_->setTimerType(Qt::PreciseTimer);
    watch_->setInterval(int(interval_.count()));
    QPointer<DefaultBrowserGuide> weak(this);
    connect(watch_, &QTimer::timeout, this, [weak] {
        if (weak) weak->refreshStatus();
    });
    watch_->start();
}

void DefaultBrowserGuide::fitToContent() {
    QLayout* stack = scrollArea_->widget()->layout();
    stack->invalidate();
    const double contentHeight = std::ceil(stack->totalHeightForWidth(width));
    scrollArea_->widget()->setMinimumHeight(int(contentHeight));
    fitToScreen(contentHeight);
}

void DefaultBrowserGuide::fitToScreen(double contentHeight) {
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    // The window is not resizable: sized here and nowhere else, the window manager gives it no
    // resize handle.
    if (!screen) {
        window_->setFixedSize(int(width), int(contentHeight));
        return;
    }
    const QRectF visible =
        QRectF(screen->availableGeometry()).adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin);
    const QRect frame = VisibleWindowGeometry::constrainedFrame(QSizeF(width, contentHeight),
                                                                QRectF(window_->geometry()), visible)
                            .toRect();
    window_->setFixedSize(frame.size());
    window_->setGeometry(frame);
}

void DefaultBrowserGuide::show() {
    if (!window_) return;
    if (!window_->isVisible()) {
        // Centred on its screen (a compositor may place it itself).
        if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = window_->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->setGeometry(frame);
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    refreshStatus();
    stopWatch();
    if (!succeeded_ && !stopIfListRefuses()) startWatch();
    focusPrimary();
}

void DefaultBrowserGuide::sayWhyNotDefault() {
    if (!callbacks_.whyNotDefault) return;
    const std::optional<BrowserRoleReading::Reading> reading = callbacks_.whyNotDefault();
    const QString why = reading ? DirectDefaultChange::roleDisagreement(*reading, text("Make Glintwatch Default"))
                                : QString();
    if (why == disagreement_) return;
    if (disagreement_.isEmpty()) reasonBefore_ = directChange_ ? directReason_->plainText() : QString();
    disagreement_ = why;
    if (why.isEmpty()) {
        // Over without success: the change this window offers stays, with the reason it had.
        offerDirectChange(reasonBefore_.isEmpty() ? DirectDefaultChange::changeOffer() : reasonBefore_);
        fitToContent();
        return;
    }
    // The desktop names Glintwatch already, so its settings cannot help: the change this window
    // makes can, and the reason says what the settings do not show.
    offerDirectChange(why);
    fitToContent();
    Announce::post(why, window_.get(), false);
}

void DefaultBrowserGuide::refreshStatus() {
    if (succeeded_ || !callbacks_.isDefaultNow) return;
    if (!callbacks_.isDefaultNow()) {
        sayWhyNotDefault();
        return;
    }
    succeeded_ = true;
    if (!disagreement_.isEmpty()) {
        // What differed is over: the reason above goes back to the one the offer had.
        disagreement_.clear();
        offerDirectChange(reasonBefore_.isEmpty() ? DirectDefaultChange::changeOffer() : reasonBefore_);
    }
    stopped_ = false;
    statusRow_->setAlignment(statusIcon_, Qt::AlignVCenter);
    spinner_->stopAnimation();
    spinner_->hide();
    statusIcon_->setSymbol(QStringLiteral("checkmark.circle.fill"), 14, Theme::verdictQuiet);
    statusIcon_->show();
    const QString success = text("You\u2019re all set \u2014 Glintwatch is now your default browser.");
    statusLabel_->setText(statusText(success, Theme::successText));
    statusLabel_->setAccessibleName(success);
    primaryButton_->setText(text("Done"));
    primaryButton_->restyle();
    laterButton_->hide();
    fitToContent();  // the window gives back the later button's room, from the same top-left
    stopWatch();
    focusPrimary();
    QAccessibleEvent moved(primaryButton_, QAccessible::LocationChanged);
    QAccessible::updateAccessibility(&moved);
    Announce::post(success, window_.get(), false);
}

void DefaultBrowserGuide::openSettings() {
    const bool opened = callbacks_.onOpenSettings && callbacks_.onOpenSettings();
    if (succeeded_) return;
    if (opened) {
        // The list is looked at again: the user may have mended it before this click.
        stopIfListRefuses(true);
        return;
    }
    // No settings program could be started: the guide offers to make the change itself, and
    // keeps waiting should the user make it elsewhere.
    offerDirectChange(DirectDefaultChange::settingsNotOpenedReason());
    fitToContent();
    focusPrimary();
    Announce::post(directReason_->plainText(), window_.get(), false);
    if (stopped_) stopIfListRefuses();  // the same fault, now named with the button the user sees
}

void DefaultBrowserGuide::makeDefaultNow() {
    if (succeeded_) return;
    const bool made = callbacks_.makeDefault && callbacks_.makeDefault();
    // Done only once the role reads back as Glintwatch's.
    refreshStatus();
    if (succeeded_) return;
    // A list that cannot take a default: the command would meet it too.
    if (!made && stopIfListRefuses(true)) return;
    if (stopped_) resumeWaiting();
    // What the readers still make of it is said above; the status says it did not take.
    const QString failure =
        made && !disagreement_.isEmpty()
            ? text("Not every reader names Glintwatch yet \u2014 see above. This ticks the moment they all do.")
        : made ? text("Your desktop still names another browser. Run the command above in a terminal \u2014 this "
                      "ticks the moment you switch.")
             : text("Glintwatch could not make itself the default here. Run the command above in a terminal "
                    "\u2014 this ticks the moment you switch.");
    setStatus(failure);
    fitToContent();
    // Where the readers differ, a reader hears what differs, not where to look for it.
    Announce::post(made && !disagreement_.isEmpty() ? disagreement_ : failure, window_.get(), false);
}

void DefaultBrowserGuide::closeGuide() {
    if (window_) window_->close();
}

void DefaultBrowserGuide::focusPrimary() {
    primaryButton_->setFocus(Qt::OtherFocusReason);
    scrollArea_->ensureWidgetVisible(primaryButton_);
}

void DefaultBrowserGuide::stopWatch() {
    if (!watch_) return;
    watch_->stop();
    watch_->deleteLater();
    watch_ = nullptr;
}

void DefaultBrowserGuide::windowWillClose() {
    stopWatch();
    if (callbacks_.onClose) callbacks_.onClose();
}

bool DefaultBrowserGuide::eventFilter(QObject* watched, QEvent* event) {
    if (window_ && watched == window_.get() && event->type() == QEvent::Close && window_->isVisible())
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

}  // namespace gw
