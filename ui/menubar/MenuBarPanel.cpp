// The panel half of MenuBarPanel: building the panel, presenting it, applying snapshots, its
// layout, its closing and its actions. The status-item half is in MenuBarPanelStatus.cpp.
#include "ui/menubar/MenuBarPanel.h"

#include <QApplication>
#include <QWindow>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/windows/HoldWindowInterface.h"
#include "stores/Localization.h"
#include "ui/kit/AccessiblePopups.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/DismissMonitor.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/HeldLinksCopy.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/Theme.h"
#include "ui/menubar/PanelEdge.h"

namespace gw {

// The panel's content: laid out by explicit frames, it paints the three cards and the divider on
// the ground its window paints.
class PanelContent final : public QWidget {
public:
    using QWidget::QWidget;
    // Set by MenuBarPanel::buildPanel, so the card rectangles stay with the panel. Child widgets
    // draw over whatever it paints, because Qt paints a parent before its children.
    std::function<void(QPainter&)> paintCards;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (paintCards) paintCards(painter);
    }
};

// The panel's window: the ground, and as a popup the card edge (a hairline, and a shadow in the
// room around the content where the desktop composites); it reports being shown and hidden.
class PanelWindow final : public QWidget {
public:
    PanelWindow() : content_(new PanelContent(this)) {}

    PanelContent* content() const { return content_; }
    std::function<void()> onShown;
    std::function<void()> onHidden;

    // A normal window, a popup with a hairline, or a popup with hairline and shadow.
    enum class Look { window, popup, popupWithShadow };
    void setLook(Look look) {
        look_ = look;
        const bool shadow = look == Look::popupWithShadow;
        // Only the look with a shadow leaves room around the content, and there the desktop has to
        // show through. The other two looks turn the attributes off again, since one window serves
        // them all.
        setAttribute(Qt::WA_TranslucentBackground, shadow);
        setAttribute(Qt::WA_NoSystemBackground, shadow);
        // The look decides room(), so the window has to be fitted again around the unchanged
        // content size.
        fitContent(content_->size());
        update();
    }
    int room() const { return look_ == Look::popupWithShadow ? PanelEdge::shadowRoom : 0; }
    // Sizes the window around content of the given size.
    void fitContent(QSize size) {
        // The content sits inset by the room on every side. With a room of 20, content of 360 x
        // 500 lies at (20, 20) in a window of 400 x 540; with no room both have the same size.
        content_->setGeometry(QRect(QPoint(room(), room()), size));
        const QSize outer = size + QSize(2 * room(), 2 * room());
        // A fixed size also keeps the user from resizing the panel when it is a normal window,
        // where the explicit frames could not follow.
        if (this->size() != outer) setFixedSize(outer);
    }
    // The content's rectangle on the screen.
    QRect contentOnScreen() const { return QRect(content_->mapToGlobal(QPoint(0, 0)), content_->size()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (look_ == Look::window) {
            painter.fillRect(rect(), Theme::ground.color());
        } else {
            PanelEdge::paint(painter, content_->geometry(), look_ == Look::popupWithShadow);
        }
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (onShown) onShown();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        // A spontaneous hide comes from the window system, as when a normal window is minimized.
        // It must not count as closing, or the refresh timer would stop and an introduction would
        // be gone when the window is restored.
        if (!event->spontaneous() && onHidden) onHidden();
    }

private:
    PanelContent* content_;
    Look look_ = Look::window;
};

namespace {

QString localized(const char* english) { return QString::fromStdString(T(english)); }

// The break mode chosen here has to agree with the line limit that makeLabel sets, so a label gets
// the same oneLine value when it is made and each time it is restyled.
AttributedText styled(const QString& text, const QFont& font, DynamicColor color, bool oneLine,
                      Qt::Alignment align = Qt::AlignLeft) {
    AttributedText result(text, font, color);
    result.setAlignment(align);
    result.setLineBreak(oneLine ? AttributedText::LineBreak::truncateTail : AttributedText::LineBreak::wordWrap);
    return result;
}

AttributedLabel* makeLabel(QWidget* parent, const AttributedText& text, bool oneLine) {
    auto* label = new AttributedLabel(text, parent);
    label->setMaxLines(oneLine ? 1 : 0);
    // Labels lie over the window without taking part in clicks: the mouse event goes to what is
    // beneath them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void restyle(AttributedLabel* label, const QString& text, const QFont& font, DynamicColor color, bool oneLine,
             Qt::Alignment align = Qt::AlignLeft) {
    label->setText(styled(text, font, color, oneLine, align));
}

QString threatDataMissingText(bool missing) {
    if (!missing) return QString();
    return localized("No threat data is loaded, so known dangerous sites can\u2019t be recognized. Reinstalling "
                     "Glintwatch restores it.");
}

void setShown(QWidget* widget, bool shown) {
    // isHidden() tells whether this widget itself was hidden, while isVisible() is also false
    // whenever the panel window is closed. Testing isHidden() lets snapshots be applied and laid
    // out before the panel opens.
    if (widget->isHidden() == !shown) return;
    widget->setHidden(!shown);
}

// Gives no frame for a hidden widget, since relayout skips hidden widgets and their geometry may
// be left from an earlier layout.
std::optional<QRect> frameIfShown(const QWidget* widget) {
    if (widget == nullptr || widget->isHidden()) return std::nullopt;
    return widget->geometry();
}

void paintCard(QPainter& painter, const QRect& rect, const std::optional<Wash>& fill, const std::optional<Wash>& stroke) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect), 14, 14);
        painter.fillPath(path, fill->color());
    }
    if (stroke) {
        painter.setPen(QPen(stroke->color(), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen of width 1 is centred on its path, so the path is inset by half a pixel to keep
        // the stroke inside the card. For a left edge at 16 the path runs at 16.5 and the line
        // covers 16 to 17. The radius shrinks by the same half, from 14 to 13.5, to stay parallel
        // to the fill.
        painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    }
    painter.restore();
}

}  // namespace

// Sets up the status item and the focus tracking only. The panel window is built on the first call
// of content(), so until then window_ is null and apply() just stores the snapshot for it.
MenuBarPanel::MenuBarPanel(PanelHost* host, std::unique_ptr<StatusItem> item, Clock clock)
    : host_(host), item_(std::move(item)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    lastClose_ = std::chrono::steady_clock::time_point::min();
    buildStatusItem();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            // Remembers that the application was active during this opening. present() clears the
            // flag, and appResignedActive() closes a popup only when it is set.
            if (shown_) activeWhileShown_ = true;
        } else {
            appResignedActive();
        }
    });
}

MenuBarPanel::~MenuBarPanel() {
    // The callback leads back into this panel, so it is cut before the members are torn down; no
    // hide from here on can reach popoverDidClose.
    if (window_) window_->onHidden = nullptr;
    if (dismissMonitor_) dismissMonitor_->stop();
}

// Measures with the font of the first run, or the 11.5 system font if there are no runs, and never
// returns less than one line of it. If ascent, descent and leading add up to 15.3, the line counts
// as 16: a body of 31 gives 31, and an empty text still gives 16.
double MenuBarPanel::textHeight(const AttributedText& text, double width) {
    const QFont font = text.runs().empty() ? Fonts::system(11.5) : text.runs().front().font;
    const QFontMetricsF metrics(font);
    const double line = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    const double body = std::ceil(TextBlock::height(text, width, 0));
    return std::max(line, body);
}

// Builds the panel on first use and then catches up with the last snapshot that apply() stored.
// Methods that may run before the first opening go through here instead of using window_ directly.
MenuBarPanel& MenuBarPanel::content() {
    if (!window_) {
        buildPanel();
        if (snapshot_) applyToContent(*snapshot_);
    }
    return *this;
}

void MenuBarPanel::buildPanel() {
    // Assigned before anything else, because setBanner and relayout at the end of this method work
    // on window_.
    window_ = std::make_unique<PanelWindow>();
    AccessibleWindow::apply(window_.get());
    AccessiblePopups::expose(window_.get());
    window_->setWindowTitle(QStringLiteral("Glintwatch"));
    // The unique_ptr owns the window, and it is reused for each opening: closing may only hide it.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // A provisional height; relayout() below replaces it with the sum of the visible parts.
    window_->fitContent(QSize(static_cast<int>(width), 320));
    QWidget* view = window_->content();

    // Header: brand mark, name and gear.
    double nameX = 16;
    if (const std::optional<QImage> mark = BrandMark::mark(22, qApp ? qApp->devicePixelRatio() : 1.0)) {
        brandMark_ = new QLabel(view);
        brandMark_->setPixmap(QPixmap::fromImage(*mark));
        // The image is measured in device pixels and the layout in logical ones: 44 pixels at a
        // ratio of 2 are 22 wide, which puts the name at 16 + 22 + 8 = 46. Without a mark the name
        // starts at the margin, 16.
        const double markWidth = mark->width() / mark->devicePixelRatio();
        brandMark_->setGeometry(16, 16, static_cast<int>(std::ceil(markWidth)), 22);
        brandMark_->setAttribute(Qt::WA_TransparentForMouseEvents);
        nameX = 16 + std::ceil(markWidth) + 8;
    }
    nameLabel_ = makeLabel(view, Theme::tightTitle(QStringLiteral("Glintwatch"), 15), true);
    // Whatever nameX is, the label ends at width - 52, which leaves the gear button its 28, the
    // right margin of 16 and a gap of 8.
    nameLabel_->setGeometry(static_cast<int>(nameX), 17, static_cast<int>(width - nameX - 16 - 28 - 8), 21);

    gearButton_ = new QuietIconButton(view);
    gearButton_->setGeometry(316, 13, 28, 28);
    gearButton_->setSymbol(QStringLiteral("gearshape"), 14);
    gearButton_->setToolTip(localized("Settings"));
    gearButton_->setAccessibleName(localized("Settings"));
    connect(gearButton_, &QAbstractButton::clicked, this, [this] { openSettingsSection(); });

    introLabel_ = makeLabel(view, styled(QString(), Fonts::system(13), Theme::ink, false), false);
    introLabel_->hide();
    introFill_ = wash(Theme::groundRaised, 1);
    introStroke_ = wash(Theme::line, 1);

    stateChip_ = new IconChip(view);
    stateTitleLabel_ = makeLabel(view, styled(QString(), Fonts::system(13, QFont::DemiBold), Theme::ink, true), true);
    messageLabel_ = makeLabel(view, styled(QString(), Fonts::system(13), Theme::inkSoft, false), false);

    fixButton_ = new PanelLinkButton(view);
    // Retitled for each state's fix before it shows; named meanwhile, as a reader meets it hidden.
    fixButton_->setAccessibleName(QString::fromStdString(callToAction(AppStateFix::resume)));
    fixButton_->hide();
    connect(fixButton_, &QAbstractButton::clicked, this, [this] { applyFix(); });

    afterFixLabel_ = makeLabel(view, styled(QString(), Fonts::system(11), Theme::inkMute, false), false);
    afterFixLabel_->hide();

    pauseButton_ = new PanelLinkButton(view);
    pauseButton_->setLinkTitle(localized("Pause link checking"));
    pauseButton_->setAccessibleName(localized("Pause link checking"));
    pauseButton_->setToolTip(localized("Links open directly in your browser while paused."));
    pauseButton_->hide();
    connect(pauseButton_, &QAbstractButton::clicked, this, [this] { togglePause(); });

    threatDataLabel_ = makeLabel(view, styled(QString(), Fonts::system(11.5), Theme::danger, false), false);
    threatDataLabel_->hide();

    reviewHoldButton_ = new PanelRowButton(PanelRowButton::Look::card, view);
    reviewHoldButton_->setTint(Theme::verdictHeld);
    reviewHoldButton_->configure(QStringLiteral("hand.raised"), Theme::verdictHeld, HeldLinksCopy::title(1),
                                 localized("Review now"), QString(), QStringLiteral("chevron.right"));
    reviewHoldButton_->setAccessibleName(HeldLinksCopy::waiting(1));
    // Matches the title just configured for one link. applyToContent() configures the row again
    // only when the count differs from this, so the two have to change together.
    shownHeldLinks_ = 1;
    reviewHoldButton_->hide();
    connect(reviewHoldButton_, &QAbstractButton::clicked, this, [this] { reviewHeldLink(); });

    lastCheckedCaption_ = makeLabel(view, Theme::eyebrow(localized("Last checked link")), true);
    lastCheckedCaption_->hide();
    lastCheckedButton_ = new PanelRowButton(PanelRowButton::Look::card, view);
    lastCheckedButton_->setToolTip(localized("Open Activity"));
    lastCheckedButton_->setAccessibleName(localized("Last checked link"));
    lastCheckedButton_->hide();
    connect(lastCheckedButton_, &QAbstractButton::clicked, this, [this] { openActivity(); });

    countCaption_ = makeLabel(view, styled(localized("Links checked today"), Fonts::system(13), Theme::ink, true), true);
    countCaption_->hide();
    countValue_ = makeLabel(view, styled(QString(), Fonts::monospacedDigits(16, QFont::Bold), Theme::ink, true, Qt::AlignRight),
                            true);
    countValue_->hide();
    passedThroughLabel_ = makeLabel(view, styled(QString(), Fonts::system(11.5), Theme::inkSoft, false), false);
    passedThroughLabel_->hide();

    openButton_ = new PanelRowButton(PanelRowButton::Look::quiet, view);
    openButton_->configure(std::nullopt, Theme::accent, localized("Open Glintwatch"), QString(), QString(),
                           QStringLiteral("arrow.up.forward.square"));
    openButton_->setAccessibleName(localized("Open Glintwatch"));
    connect(openButton_, &QAbstractButton::clicked, this, [this] { openMainWindow(); });

    window_->content()->paintCards = [this](QPainter& painter) { paintCards(painter); };
    // The one way by which a hide is noticed, including one where Qt itself closes the popup
    // without going through close().
    window_->onHidden = [this] { popoverDidClose(); };
    // Gives the state card its texts, colors and fix before relayout() measures them. content()
    // then applies the stored snapshot over this, if there is one.
    setBanner(AppState::checking);
    relayout();
}

// Uses the rectangles that relayout() computed last, so a change to what is shown needs a relayout
// before the repaint. The state card and the divider are painted in every case, the other two
// cards only while their flags are set.
void MenuBarPanel::paintCards(QPainter& painter) const {
    if (introShown_) paintCard(painter, introCard_, introFill_, introStroke_);
    paintCard(painter, stateCard_, stateFill_, stateStroke_);
    if (countShown_) paintCard(painter, countCard_, wash(Theme::groundRaised, 1), wash(Theme::line, 1));
    painter.fillRect(divider_, Theme::line.color());
}

QWidget* MenuBarPanel::panelView() { return content().window_.get(); }

bool MenuBarPanel::isShown() const { return shown_; }

bool MenuBarPanel::refreshTimerRunning() const { return refreshTimer_ != nullptr && refreshTimer_->isActive(); }

// These readers build the panel if need be, so they also give the texts of the latest snapshot
// before the panel was ever opened.
QString MenuBarPanel::messageText() { return content().messageLabel_->plainText(); }
QString MenuBarPanel::stateTitleText() { return content().stateTitleLabel_->plainText(); }
QString MenuBarPanel::afterFixText() { return content().afterFixLabel_->plainText(); }
QString MenuBarPanel::passedThroughText() { return content().passedThroughLabel_->plainText(); }
QString MenuBarPanel::threatDataText() { return content().threatDataLabel_->plainText(); }
QString MenuBarPanel::countValueText() { return content().countValue_->plainText(); }
QString MenuBarPanel::introText() { return content().introLabel_->plainText(); }

void MenuBarPanel::presentWithoutTray(const std::string& introduction, const std::string& withTray) {
    present(introduction);
    // Set after present(), which clears it along with any earlier introduction; set before, it
    // would be lost. The followTray() call that follows covers a tray that is there already.
    introWithTray_ = QString::fromStdString(withTray);
    followTray();
}

// Swaps the introduction for its other wording once the status item has a button, and only once,
// since the stored text is then dropped. The window stays as it was opened: windowMode_ is decided
// anew at the next opening.
void MenuBarPanel::followTray() {
    if (!introShown_ || !introWithTray_ || !item_->hasButton()) return;
    restyle(introLabel_, *introWithTray_, Fonts::system(13), Theme::ink, false);
    introWithTray_.reset();
    relayout();
}

// Shows the panel, optionally with an introduction. If the panel is open already, the introduction
// is replaced and laid out in place, and the rest, from choosing the window kind to starting the
// timer, is skipped.
void MenuBarPanel::present(const std::optional<std::string>& introduction) {
    content();
    if (introduction) {
        introWithTray_.reset();
        restyle(introLabel_, QString::fromStdString(*introduction), Fonts::system(13), Theme::ink, false);
        introLabel_->show();
        introFill_ = wash(Theme::accent, 0.09);
        introStroke_ = wash(Theme::accent, 0.28);
        introShown_ = true;
        relayout();
    }
    if (shown_) return;
    // Without a tray nothing shows the item: the panel becomes a normal window, so a second start
    // of Glintwatch still reaches it.
    windowMode_ = !item_->hasButton();
    // Qt hides a window whose flags change, so this comes before show(). shown_ is still false
    // here, which makes popoverDidClose() ignore a hide caused by it.
    window_->setWindowFlags(windowMode_ ? Qt::Window : (Qt::Popup | Qt::FramelessWindowHint));
    // Has to come before placeWindow(), which subtracts the room that the look adds around the
    // content.
    setPopupLook(!windowMode_, PanelEdge::desktopComposites());
    placeWindow();
    // Both flags are set before show(), because showing and activating the window can change the
    // application state, and the handler for that reads shown_.
    shown_ = true;
    activeWhileShown_ = false;
    window_->show();
    window_->raise();
    window_->activateWindow();
    // An alert that is up blocks the panel window until answered: it stays in front, with the
    // focus, rather than hidden behind the window it blocks. The window manager places the panel
    // once it maps it, after this call: made the panel's transient, the alert stays above it.
    QWidget* modal = QApplication::activeModalWidget();
    if (windowMode_ && modal != nullptr && modal != window_.get()) {
        if (modal->windowHandle() != nullptr && modal->windowHandle()->transientParent() == nullptr)
            modal->windowHandle()->setTransientParent(window_->windowHandle());
        modal->raise();
        modal->activateWindow();
    }
    popoverDidShow();
    // Ticks once at the opening, so the content need not wait a whole interval for its first
    // refresh.
    if (onTick_) onTick_();
    // The timer is made at the first opening and kept. popoverDidClose() stops it and the start()
    // below runs it again, so the connection is made only once.
    if (!refreshTimer_) {
        refreshTimer_ = new QTimer(this);
        refreshTimer_->setInterval(refreshIntervalMs);
        QPointer<MenuBarPanel> weak(this);
        connect(refreshTimer_, &QTimer::timeout, this, [weak] {
            // Handed to the next turn of the event loop, so a tick never runs inside a user action.
            QTimer::singleShot(0, weak.data(), [weak] {
                // Checked again here, because the panel may have closed or been destroyed between
                // the timeout and this turn of the event loop.
                if (!weak || !weak->shown_) return;
                weak->followTray();
                if (weak->onTick_) weak->onTick_();
            });
        });
    }
    refreshTimer_->start();
}

void MenuBarPanel::setPopupLook(bool popup, bool withShadow) {
    using Look = PanelWindow::Look;
    content().window_->setLook(!popup ? Look::window : withShadow ? Look::popupWithShadow : Look::popup);
}

void MenuBarPanel::placeWindow() {
    // The content is placed; a shadow's room lies around it.
    const QSize size = window_->content()->size();
    const QRect icon = windowMode_ ? QRect() : item_->geometry();
    // The icon's center is the anchor where the item reports a usable rectangle. Otherwise, and
    // for a normal window, the cursor stands in, which at least picks the screen the user is on.
    const QPoint anchor = icon.isValid() && !icon.isEmpty() ? icon.center() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    QPoint origin;
    if (windowMode_) {
        origin = visible.center() - QPoint(size.width() / 2, size.height() / 2);
    } else {
        // An anchor in the upper half of the screen means a bar at the top, so the panel opens
        // downward; in the lower half it opens upward.
        const bool below = anchor.y() < visible.center().y();
        const int x = anchor.x() - size.width() / 2;
        if (icon.isValid() && !icon.isEmpty()) {
            // QRect::bottom() is the last row inside the icon, hence the + 1: an icon with its
            // bottom at 23 gets the panel at 24. Upward, an icon with its top at 1050 and a panel
            // 500 high give 550.
            origin = QPoint(x, below ? icon.bottom() + 1 : icon.top() - size.height());
        } else {
            origin = QPoint(x, below ? anchor.y() + 8 : anchor.y() - size.height() - 8);
        }
    }
    // Keeps the panel within the available area. On a screen from 0 to 1919, a panel 360 wide
    // under an icon centered at 1900 would start at 1720 and is moved to 1560. The inner max
    // matters for a panel larger than the screen: std::clamp needs its upper bound not below the
    // lower one, and the panel then starts at the left or top edge.
    origin.setX(std::clamp(origin.x(), visible.left(), std::max(visible.left(), visible.right() + 1 - size.width())));
    origin.setY(std::clamp(origin.y(), visible.top(), std::max(visible.top(), visible.bottom() + 1 - size.height())));
    // origin is where the content goes; the window begins one room further up and to the left.
    window_->move(origin - QPoint(window_->room(), window_->room()));
}

void MenuBarPanel::popoverDidShow() {
    if (dismissMonitor_) dismissMonitor_->stop();
    // Only a popup closes on a click elsewhere. A normal window gets no monitor and stays until it
    // is closed.
    if (!windowMode_) {
        QPointer<MenuBarPanel> weak(this);
        // The callback holds a QPointer rather than this, so a click reported after the panel is
        // gone does nothing.
        dismissMonitor_ = std::make_unique<DismissMonitor>([weak](QPoint where) {
            if (weak) weak->closeIfOutside(where);
        });
        dismissMonitor_->start(window_.get());
    }
    // Gives the keyboard a starting point in the panel. While another window is active, Qt only
    // remembers this choice and applies it when the panel window is activated.
    openButton_->setFocus(Qt::OtherFocusReason);
}

void MenuBarPanel::closeIfOutside(QPoint globalPoint) {
    if (!shown_ || windowMode_) return;
    // The shadow around a popup is outside: a click there closes it.
    const QRect frame = windowMode_ ? window_->frameGeometry() : window_->contentOnScreen();
    // QRect::right() and bottom() are the last pixel inside, so + 1 counts the far edge as inside
    // too. For a frame at 100 that is 360 wide, right() is 459: x = 460 keeps the panel open, 461
    // closes it.
    const bool inside = globalPoint.x() >= frame.left() && globalPoint.x() <= frame.right() + 1 &&
                        globalPoint.y() >= frame.top() && globalPoint.y() <= frame.bottom() + 1;
    if (!inside) close();
}

void MenuBarPanel::appResignedActive() {
    // Only once the panel had the focus: showing it may pass through an inactive state. A normal
    // window stays where it is.
    if (shown_ && !windowMode_ && activeWhileShown_) close();
}

void MenuBarPanel::close() {
    if (!shown_) return;
    // Hiding a visible window sends the hide event, which ends in popoverDidClose(). A window that
    // is not visible sends none, so the cleanup is called directly; otherwise shown_ would stay
    // true and present() would return early from then on.
    if (window_->isVisible()) {
        window_->hide();
    } else {
        popoverDidClose();
    }
}

void MenuBarPanel::popoverDidClose() {
    // The cleanup runs once per opening, however many ways lead here. Clearing shown_ first makes
    // any further call return at once.
    if (!shown_) return;
    shown_ = false;
    if (dismissMonitor_) {
        dismissMonitor_->stop();
        dismissMonitor_.reset();
    }
    lastClose_ = clock_();
    // No ticks run while the panel is closed. Snapshots can still arrive through apply(), which
    // updates the hidden content.
    if (refreshTimer_) refreshTimer_->stop();
    if (introShown_) {
        // An introduction is shown for one opening only.
        introShown_ = false;
        introWithTray_.reset();
        introLabel_->hide();
        restyle(introLabel_, QString(), Fonts::system(13), Theme::ink, false);
        // Takes the introduction's space out now, so the next opening is placed with the right
        // height.
        relayout();
    }
}

void MenuBarPanel::apply(const PanelSnapshot& snapshot) {
    // The status item first.
    const StatusIcon::Variant variant = StatusIcon::variantFor(snapshot.state);
    const bool badged = snapshot.holdWaiting();
    // The item is touched only when something differs from what it shows, as apply() may run at
    // every tick with the same state. An empty shownVariant_ or shownBadged_ counts as different.
    if (!shownVariant_ || !shownBadged_ || *shownVariant_ != variant || *shownBadged_ != badged) {
        item_->setGlyph(variant, badged);
        shownVariant_ = variant;
        shownBadged_ = badged;
    }
    const QString tooltip =
        QString::fromStdString(TF("%1$@ \u2014 %2$@", headline(snapshot.state), panelMessage(snapshot.state)));
    if (tooltip != shownTooltip_) {
        shownTooltip_ = tooltip;
        item_->setToolTip(tooltip);
    }
    // A screen reader gets more than the tooltip shows: the missing threat data and the waiting
    // links are appended, since the glyph can only hint at them.
    QString label = tooltip;
    const QString threatDataWarning = threatDataMissingText(snapshot.threatDataMissing);
    if (snapshot.threatDataMissing) label += QLatin1Char(' ') + threatDataWarning;
    if (snapshot.holdWaiting()) label += QLatin1Char(' ') + HeldLinksCopy::waiting(snapshot.heldLinks);
    if (label != shownIconLabel_) {
        shownIconLabel_ = label;
        item_->setAccessibleLabel(label);
    }

    // Then the panel, once it has been made.
    snapshot_ = snapshot;
    if (window_) applyToContent(snapshot);
}

// Sets texts and visibility first and lays out once at the end, because relayout() decides by what
// is hidden and measures the texts as they stand.
void MenuBarPanel::applyToContent(const PanelSnapshot& snapshot) {
    const QString threatDataWarning = threatDataMissingText(snapshot.threatDataMissing);
    setBanner(snapshot.state);
    // While paused, the fix button already offers to resume, so the pause link goes away.
    setShown(pauseButton_, snapshot.state != AppState::paused);
    // With nothing waiting, the row keeps its last wording and is merely hidden. Going from 3 to 0
    // and back to 3 configures nothing again.
    if (snapshot.holdWaiting() && snapshot.heldLinks != shownHeldLinks_) {
        // How many wait, said in the row and to a reader.
        shownHeldLinks_ = snapshot.heldLinks;
        reviewHoldButton_->configure(QStringLiteral("hand.raised"), Theme::verdictHeld,
                                     HeldLinksCopy::title(snapshot.heldLinks), localized("Review now"), QString(),
                                     QStringLiteral("chevron.right"));
        reviewHoldButton_->setAccessibleName(HeldLinksCopy::waiting(snapshot.heldLinks));
    }
    setShown(reviewHoldButton_, snapshot.holdWaiting());
    restyle(threatDataLabel_, threatDataWarning, Fonts::system(11.5), Theme::danger, false);
    setShown(threatDataLabel_, snapshot.threatDataMissing);
    if (snapshot.lastChecked) {
        const PanelSnapshot::LastChecked& last = *snapshot.lastChecked;
        const VerdictStyle style = OutcomePresentation::verdictStyle(last.outcome, false);
        const QString domain = QString::fromStdString(last.domain);
        const QString phrase = OutcomePresentation::panelPhrase(last.outcome);
        const QString time = QString::fromStdString(last.time);
        lastCheckedButton_->configure(style.symbol, style.tint, domain, phrase, time, QStringLiteral("chevron.right"));
        lastCheckedButton_->setAccessibleName(QString::fromStdString(
            TF("Last checked link: %1$@, %2$@, %3$@", last.domain, phrase.toStdString(), last.time)));
        // Caption and row are shown and hidden together: relayout() tests the row alone and places
        // both.
        setShown(lastCheckedCaption_, true);
        setShown(lastCheckedButton_, true);
    } else {
        setShown(lastCheckedCaption_, false);
        setShown(lastCheckedButton_, false);
    }
    // No value and zero are different cases: without a count the whole card is absent, while a
    // count of 0 shows the card with a 0.
    countShown_ = snapshot.checkedToday.has_value();
    if (snapshot.checkedToday) {
        const int n = *snapshot.checkedToday;
        restyle(countValue_, QLocale().toString(n), Fonts::monospacedDigits(16, QFont::Bold), Theme::ink, true,
                Qt::AlignRight);
        countValue_->setAccessibleName(QString::fromStdString(TP("%d links checked today", n)));
    }
    setShown(countCaption_, countShown_);
    setShown(countValue_, countShown_);
    // This line sits inside the count card, so it also requires checkedToday. It appears only
    // while paused and from one link upward.
    const bool passedShown = snapshot.state == AppState::paused && snapshot.checkedToday && snapshot.passedThroughToday &&
                             *snapshot.passedThroughToday >= 1;
    restyle(passedThroughLabel_,
            passedShown ? QString::fromStdString(TP("%d links passed through unchecked today", *snapshot.passedThroughToday))
                        : QString(),
            Fonts::system(11.5), Theme::inkSoft, false);
    setShown(passedThroughLabel_, passedShown);
    relayout();
}

void MenuBarPanel::setBanner(AppState state) {
    // These defaults are the look of the checking state; the two other states override them.
    DynamicColor tone = Theme::verdictQuiet;
    QString chip = QStringLiteral("checkmark.shield");
    if (state == AppState::paused) {
        tone = Theme::verdictHeld;
        chip = QStringLiteral("pause.circle");
    } else if (state == AppState::notDefaultBrowser) {
        tone = Theme::danger;
        chip = QStringLiteral("exclamationmark.triangle");
    }
    const QString message = QString::fromStdString(panelMessage(state));
    restyle(stateTitleLabel_, QString::fromStdString(headline(state)), Fonts::system(13, QFont::DemiBold), tone, true);
    restyle(messageLabel_, message, Fonts::system(13), state == AppState::notDefaultBrowser ? Theme::ink : Theme::inkSoft,
            false);
    // Compared with the last message, so applying the same state again announces nothing. The
    // message set while the panel is being built is recorded here silently, as shown_ is still
    // false.
    if (message != announcedWarning_) {
        announcedWarning_ = message;
        // A change while the panel is closed is remembered, not announced later.
        if (!message.isEmpty() && shown_) Announce::post(message, window_.get(), false);
    }
    stateChip_->symbolName = chip;
    stateChip_->tint = tone;
    stateChip_->glyphWell = 0;
    stateChip_->applyGlyph();
    stateChip_->update();
    stateFill_ = wash(tone, 0.09);
    stateStroke_ = wash(tone, 0.28);
    // There is no default case: a state added to AppState needs its own line here, or the button
    // keeps the fix of the state before.
    switch (state) {
    case AppState::notDefaultBrowser: showFix(AppStateFix::makeDefaultBrowser); break;
    case AppState::paused: showFix(AppStateFix::resume); break;
    case AppState::checking: showFix(std::nullopt); break;
    }
    const std::optional<std::string> after = state == AppState::checking ? std::nullopt : afterFix(state);
    restyle(afterFixLabel_, after ? QString::fromStdString(*after) : QString(), Fonts::system(11), Theme::inkMute, false);
    setShown(afterFixLabel_, after.has_value());
    // The card's fill and stroke are painted rather than held by a widget, so new colors need a
    // repaint. Placing the parts is left to the caller, which runs relayout() afterwards.
    window_->update();
}

void MenuBarPanel::showFix(std::optional<AppStateFix> fix) {
    // applyFix() reads this on a click. It changes together with the button's title, so the button
    // does what it says.
    currentFix_ = fix;
    if (!fix) {
        setShown(fixButton_, false);
        return;
    }
    const QString title = QString::fromStdString(callToAction(*fix));
    fixButton_->setLinkTitle(title);
    fixButton_->setAccessibleName(title);
    setShown(fixButton_, true);
}

// Stacks the visible parts from top to bottom: y is the top of the next part, and each one adds
// its height and a gap of 16. Hidden parts take no space. It has to run after any change of text
// or visibility.
void MenuBarPanel::relayout() {
    if (!window_) return;
    int y = 54;
    if (introShown_) {
        const int h = static_cast<int>(textHeight(introLabel_->text(), 300));
        introLabel_->setGeometry(30, 68, 300, h);
        // The text has 14 above and below it, which makes the 28. A text 32 high gives a card from
        // 54 to 114, and the next part starts at 130.
        introCard_ = QRect(16, 54, 328, h + 28);
        y = 54 + h + 28 + 16;
    }
    const int t = y;
    stateChip_->setGeometry(30, t + 14, 30, 30);
    stateTitleLabel_->setGeometry(72, t + 14, 258, 17);
    const int hm = static_cast<int>(textHeight(messageLabel_->text(), 258));
    messageLabel_->setGeometry(72, t + 37, 258, hm);
    // z follows the bottom of the text column. For t = 54 and a message 16 high it is 107; a
    // visible fix button adds 27, a gap of 5 and its height of 22.
    int z = t + 37 + hm;
    if (!fixButton_->isHidden()) {
        fixButton_->setGeometry(72, z + 5, 258, 22);
        z += 27;
    }
    if (!afterFixLabel_->isHidden()) {
        const int ha = static_cast<int>(textHeight(afterFixLabel_->text(), 258));
        afterFixLabel_->setGeometry(72, z + 6, 258, ha);
        z += 6 + ha;
    }
    int bottom = z;
    if (!pauseButton_->isHidden()) {
        pauseButton_->setGeometry(72, z + 5, 258, 22);
        bottom = z + 27;
    }
    // The padding below is 14, and 58 is the least that holds the chip: 14 + 30 + 14. With t = 54,
    // z = 107 and only the pause link shown, bottom is 134, the card is 94 high and the next part
    // starts at 164.
    const int cardHeight = std::max(58, bottom - t + 14);
    stateCard_ = QRect(16, t, 328, cardHeight);
    y = t + cardHeight + 16;
    if (!threatDataLabel_->isHidden()) {
        const int h = static_cast<int>(textHeight(threatDataLabel_->text(), 300));
        threatDataLabel_->setGeometry(30, y, 300, h);
        y += h + 16;
    }
    if (!reviewHoldButton_->isHidden()) {
        reviewHoldButton_->setGeometry(16, y, 328, 56);
        y += 72;
    }
    if (!lastCheckedButton_->isHidden()) {
        lastCheckedCaption_->setGeometry(30, y, 300, 14);
        lastCheckedButton_->setGeometry(16, y + 22, 328, 56);
        // 22 down to the row, 56 for the row and the gap of 16.
        y += 94;
    }
    if (countShown_) {
        countCaption_->setGeometry(30, y + 14, 212, 16);
        countValue_->setGeometry(250, y + 12, 80, 20);
        int height = 44;
        if (!passedThroughLabel_->isHidden()) {
            const int hp = static_cast<int>(textHeight(passedThroughLabel_->text(), 300));
            passedThroughLabel_->setGeometry(30, y + 38, 300, hp);
            height = hp + 52;
        }
        countCard_ = QRect(16, y, 328, height);
        y += height + 16;
    }
    divider_ = QRect(16, y, 328, 1);
    openButton_->setGeometry(16, y + 17, 328, 56);
    // If y is 164, the divider lies at 164, the button runs from 181 to 237, and the margin of 16
    // makes the content 253 high.
    const int total = y + 17 + 56 + 16;
    window_->fitContent(QSize(static_cast<int>(width), total));
    window_->update();
}

// Reports the layout in the content's coordinates, so the shadow's room is not included. Parts
// that are not shown are left out instead of giving stale rectangles.
MenuBarPanel::Frames MenuBarPanel::frames() {
    content();
    Frames f;
    if (introShown_) {
        f.introCard = introCard_;
        f.introLabel = introLabel_->geometry();
    }
    f.stateCard = stateCard_;
    f.stateChip = stateChip_->geometry();
    f.stateTitle = stateTitleLabel_->geometry();
    f.message = messageLabel_->geometry();
    f.fix = frameIfShown(fixButton_);
    f.afterFix = frameIfShown(afterFixLabel_);
    f.pause = frameIfShown(pauseButton_);
    f.threatData = frameIfShown(threatDataLabel_);
    f.reviewHold = frameIfShown(reviewHoldButton_);
    f.lastCheckedCaption = frameIfShown(lastCheckedCaption_);
    f.lastChecked = frameIfShown(lastCheckedButton_);
    if (countShown_) {
        f.countCard = countCard_;
        f.countCaption = countCaption_->geometry();
        f.countValue = countValue_->geometry();
    }
    f.passedThrough = frameIfShown(passedThroughLabel_);
    f.divider = divider_;
    f.openButton = openButton_->geometry();
    f.name = nameLabel_->geometry();
    f.gear = gearButton_->geometry();
    f.height = window_->content()->height();
    return f;
}

// Actions.

void MenuBarPanel::applyFix() {
    // Leaves the panel open, as togglePause() does, so the new state can be seen in it once a
    // snapshot is applied. The actions that lead to another window close it first.
    if (currentFix_ && host_) host_->performFix(*currentFix_);
}

void MenuBarPanel::togglePause() {
    if (host_) host_->panelDidTogglePause();
}

void MenuBarPanel::reviewHeldLink() {
    close();
    // The host may have no hold window, in which case the click only closes the panel.
    if (host_ && host_->holdWindow()) host_->holdWindow()->raiseForReview();
}

void MenuBarPanel::openActivity() {
    // close() hides the window and runs popoverDidClose() before it returns, so the popup is gone
    // before the host brings up the main window. The two actions below keep the same order.
    close();
    if (host_) host_->openMain(MainSection::activity);
}

void MenuBarPanel::openMainWindow() {
    close();
    if (host_) host_->openMain(MainSection::dashboard);
}

void MenuBarPanel::openSettingsSection() {
    close();
    if (host_) host_->openMain(MainSection::settings);
}

}  // namespace gw
