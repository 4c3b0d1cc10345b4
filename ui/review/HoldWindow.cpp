// The hold window's state: presentation, the three decisions, closing, queue depth, focus kept by
// role, announcements and the animated "More details" disclosure. The content is laid out in
// HoldWindowContent.cpp and the text functions are in HoldWindowText.cpp.
#include "ui/review/HoldWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gio/gio.h>

#include <algorithm>
#include <cmath>

#include "app/windows/HoldHost.h"
#include "stores/Localization.h"
#include "ui/kit/AccessibleDisclosure.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Announce.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Decoration.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/VisibleWindowGeometry.h"
#include "ui/review/HoldPanel.h"

namespace gw {

namespace {

std::optional<bool>& animationsOverride() {
    static std::optional<bool> value;
    return value;
}

// The desktop's animation switch (org.gnome.desktop.interface enable-animations); on when the
// schema or key does not exist.
bool desktopAnimationsEnabled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return true;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return true;
    const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!hasKey) return true;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    const bool enabled = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return enabled;
}

void setOpacity(QWidget* view, double opacity) {
    if (opacity >= 1) {
        view->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

}  // namespace

HoldWindow::HoldWindow() {
    build();
    // The context line says how long ago the link was clicked: looked at each second while an
    // undecided hold is on show.
    contextTimer_ = new QTimer(this);
    contextTimer_->setInterval(1000);
    connect(contextTimer_, &QTimer::timeout, this, [this] {
        if (decided_ || !window_ || !window_->isVisible()) {
            contextTimer_->stop();
            return;
        }
        refreshContextLine();
    });
}

void HoldWindow::setClock(std::function<QDateTime()> now) {
    now_ = std::move(now);
    refreshContextLine();
}

void HoldWindow::setInputClock(HoldWindowInput::Clock now) { input_->setClock(std::move(now)); }

HoldWindow::~HoldWindow() {
    if (disclosureAnimation_) disclosureAnimation_->stop();
    if (window_) {
        window_->onClose = nullptr;
        window_->onEscape = nullptr;
        window_->onMoved = nullptr;
    }
    decorations_.clear();
}

void HoldWindow::setAnimationsOverride(std::optional<bool> enabled) { animationsOverride() = enabled; }

bool HoldWindow::animationsEnabled() const {
    if (animationsOverride()) return *animationsOverride();
    return desktopAnimationsEnabled();
}

QWidget* HoldWindow::window() const { return window_.get(); }

void HoldWindow::build() {
    window_ = std::make_unique<HoldPanel>();
    AccessibleWindow::apply(window_.get());
    window_->setWindowTitle(QString::fromStdString(T("Held for review")));
    window_->setFixedSize(int(width_), 320);
    QPointer<HoldWindow> weak(this);
    window_->onEscape = [weak] {
        if (weak) weak->goBack();
    };
    window_->onClose = [weak] {
        if (weak) weak->windowWillClose();
    };
    window_->onMoved = [weak] {
        if (weak) weak->fitToFrame();
    };
    window_->defaultButton = [weak]() -> QAbstractButton* { return weak ? weak->goBackButton_ : nullptr; };
    // Keys and clicks reach the decisions only when meant for the hold on show.
    input_ = new HoldWindowInput(window_.get(), [weak] { return weak && !weak->decided_ && weak->holdID_.has_value(); });

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new QScrollArea(window_.get());
    scrollView_->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scrollView_->setFocusPolicy(Qt::NoFocus);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    OverlayScroller::apply(scrollView_);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setWidgetResizable(false);
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scrollView_);

    container_ = new QWidget();
    container_->setAutoFillBackground(false);
    container_->setGeometry(0, 0, int(width_), 320);
    scrollView_->setWidget(container_);
    // The scroll area paints its document view by default; the window's ground shows through instead.
    container_->setAutoFillBackground(false);

    // Colours of symbols and pictures are resolved while building: a new appearance rebuilds.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        if (!decided_ && dissected_) rebuild();
    });
}

void HoldWindow::presentHold(HoldHost* host, const HoldPresentation& hold) {
    // 1. An earlier hold still on show and unanswered ends as went-back.
    if (holdID_ && !decided_ && *holdID_ != hold.holdID) {
        decided_ = true;
        if (host_) host_->finishHold(*holdID_, Activity::Outcome::heldWentBack, false);
    }
    // 2.-3. The new hold with fresh state.
    host_ = host;
    holdID_ = hold.holdID;
    dissected_ = hold.dissected;
    signals_ = hold.signals;
    sourceApp_ = hold.sourceApp;
    checkedByHand_ = hold.checkedByHand;
    isDemo_ = hold.isDemo;
    queuedCount_ = std::max(hold.queuedCount, 0);
    heldAt_ = hold.heldAt;
    decided_ = false;
    detailsVisible_ = false;
    // A Cloud Check started at an earlier showing of this hold: still running, or its result.
    cloudState_ = hold.cloudCheckRunning && !hold.cloudCheckResult ? CloudState{CloudState::Kind::checking, {}} : CloudState{};
    cloudResult_ = hold.cloudCheckResult;
    contextTimer_->start();
    // 4. The content, with no particular control to give focus back to.
    rebuild(std::nullopt);
    // Seen from the moment it is on screen, not before.
    input_->holdPresented();
}

void HoldWindow::withdraw() {
    // Undecided and without a hold: nothing the window still shows can answer for it.
    holdID_.reset();
    decided_ = true;
    if (window_) window_->hide();
}

void HoldWindow::centre() {
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Centred at its tallest, details open: opening them later grows the window downwards in place
    // instead of pushing it up the screen.
    const QRect client = window_->geometry();
    const QRect frame = window_->frameGeometry();
    const double decoration = (client.top() - frame.top()) + (frame.bottom() - client.bottom());
    const double tallest = std::max({expandedHeight_, collapsedHeight_, double(client.height())}) + decoration;
    const QRectF visible = QRectF(screen->availableGeometry()).adjusted(12, 12, -12, -12);
    QRectF wanted(QPointF(), QSizeF(frame.width(), tallest));
    wanted.moveCenter(visible.center());
    const QRectF placed = VisibleWindowGeometry::constrainedFrame(wanted.size(), wanted, visible);
    window_->move(placed.topLeft().toPoint());
}

namespace {

// Shows the window in front, un-minimised first: a window the window manager keeps iconic stays
// unmapped however often it is raised.
void showInFront(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void HoldWindow::bringToFront() {
    showInFront(window_.get());
    if (goBackButton_) {
        goBackButton_->setFocus(Qt::OtherFocusReason);
        scrollView_->ensureWidgetVisible(goBackButton_, 0, 0);
    }
}

bool HoldWindow::raiseForReview() {
    if (decided_ || !holdID_) return false;
    bringToFront();
    return true;
}

bool HoldWindow::bringBack() {
    if (decided_ || !holdID_) return false;
    const std::optional<LogicalFocus> role = currentLogicalFocus();
    showInFront(window_.get());
    refreshContextLine();
    contextTimer_->start();
    if (role) {
        restoreLogicalFocus(role);
    } else if (goBackButton_ && !window_->focusWidget()) {
        goBackButton_->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void HoldWindow::refreshOffers() {
    if (decided_ || !holdID_ || !host_ || !dissected_) return;
    if (host_->holdCloudCheckAvailability() == offeredCloud_ && host_->holdFlightCheckAvailability() == offeredFlight_) {
        return;
    }
    rebuild();
}

void HoldWindow::updateQueueDepth(int waiting) {
    const int count = std::max(waiting, 0);
    if (count == queuedCount_) return;
    queuedCount_ = count;
    if (decided_) return;
    if (holdID_) refreshQueueCaption();
}

void HoldWindow::goBack() { decide(Activity::Outcome::heldWentBack, false, false); }
void HoldWindow::openAnyway() { decide(Activity::Outcome::heldOpenedAnyway, true, false); }
void HoldWindow::trustDomain() { decide(Activity::Outcome::heldTrusted, true, true); }

void HoldWindow::decide(Activity::Outcome outcome, bool thenOpen, bool trust) {
    if (decided_ || !holdID_) return;
    decided_ = true;  // first, so a second press, a late Escape or the close cannot answer again
    if (disclosureAnimation_) disclosureAnimation_->stop();
    window_->close();
    if (!host_) return;
    if (trust) {
        host_->holdDidTrustDomain(*holdID_);
    } else {
        host_->finishHold(*holdID_, outcome, thenOpen);
    }
}

void HoldWindow::windowWillClose() {
    if (decided_ || !holdID_) return;
    decided_ = true;
    if (disclosureAnimation_) disclosureAnimation_->stop();
    if (host_) host_->finishHold(*holdID_, Activity::Outcome::heldWentBack, false);
}

std::optional<HoldWindow::LogicalFocus> HoldWindow::currentLogicalFocus() const {
    const QWidget* focused = window_->focusWidget();
    if (!focused) return std::nullopt;
    const std::pair<const QWidget*, LogicalFocus> roles[] = {
        {goBackButton_, LogicalFocus::goBack},   {openAnywayButton_, LogicalFocus::openAnyway},
        {trustDomainButton_, LogicalFocus::trustDomain}, {cloudButton_, LogicalFocus::cloud},
        {flightButton_, LogicalFocus::flight},   {disclosureButton_, LogicalFocus::disclosure},
    };
    for (const auto& [view, role] : roles) {
        if (view && view == focused) return role;
    }
    return std::nullopt;
}

void HoldWindow::restoreLogicalFocus(std::optional<LogicalFocus> role) {
    if (!role || !window_->isVisible()) return;
    QWidget* chosen = nullptr;
    switch (*role) {
    case LogicalFocus::goBack: chosen = goBackButton_; break;
    case LogicalFocus::openAnyway: chosen = openAnywayButton_; break;
    case LogicalFocus::trustDomain: chosen = trustDomainButton_; break;
    case LogicalFocus::cloud: chosen = cloudButton_; break;
    case LogicalFocus::flight: chosen = flightButton_; break;
    case LogicalFocus::disclosure: chosen = disclosureButton_; break;
    }
    if (!chosen || !chosen->isEnabled()) chosen = disclosureButton_;
    if (!chosen) chosen = goBackButton_;
    if (!chosen) return;
    chosen->setFocus(Qt::OtherFocusReason);
    scrollView_->ensureWidgetVisible(chosen, 0, 0);
    if (QAccessible::isActive()) {
        QAccessibleEvent focused(chosen, QAccessible::Focus);
        QAccessible::updateAccessibility(&focused);
    }
}

void HoldWindow::announce(const QString& text, int priority) {
    if (!window_->isVisible() || text.isEmpty()) return;
    Announce::post(text, window_.get(), priority >= Announcer::highPriority);
}

QMenu* HoldWindow::addressContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<HoldWindow> weak(this);
    menu->addAction(QString::fromStdString(T("Copy Address")), menu, [weak] {
        if (weak) weak->copyAddress();
    });
    menu->addAction(QString::fromStdString(T("Copy Domain")), menu, [weak] {
        if (weak) weak->copyDomain();
    });
    return menu;
}

void HoldWindow::copyAddress() {
    if (!dissected_) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(dissected_->original));
}

void HoldWindow::copyDomain() {
    if (!dissected_) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(dissected_->registrableDomain.value_or(dissected_->host)));
}

void HoldWindow::toggleDetails() {
    detailsVisible_ = !detailsVisible_;
    applyDisclosure(true);
}

void HoldWindow::restyleDisclosureButton() {
    if (!disclosureButton_) return;
    const QColor tint = Theme::inkSoft.color();
    disclosureButton_->setIcon(QIcon(Symbols::pixmap(detailsVisible_ ? QStringLiteral("chevron.up")
                                                                      : QStringLiteral("chevron.down"),
                                                     10, SymbolWeight::semibold, tint,
                                                     disclosureButton_->devicePixelRatioF())));
    disclosureButton_->setIconSize(QSize(10, 10));
    disclosureButton_->setText(QLatin1Char(' ') + QString::fromStdString(T("More details")));
    disclosureButton_->setFont(Fonts::system(13));
    QPalette palette = disclosureButton_->palette();
    palette.setColor(QPalette::ButtonText, tint);
    palette.setColor(QPalette::WindowText, tint);
    disclosureButton_->setPalette(palette);
    // Named by what it shows, expanded or not, and says which it is; what pressing it does follows.
    disclosureButton_->setAccessibleName(QString::fromStdString(T("More details")));
    AccessibleDisclosure::setExpanded(disclosureButton_, detailsVisible_);
    disclosureButton_->setAccessibleDescription(QString::fromStdString(
        detailsVisible_ ? T("Hide the details of this link.") : T("Show more details about this link.")));
}

void HoldWindow::applyDisclosure(bool animated) {
    restyleDisclosureButton();
    if (disclosureAnimation_) {
        disclosureAnimation_->stop();
        delete disclosureAnimation_;
    }
    const double target = detailsVisible_ ? expandedHeight_ : collapsedHeight_;
    const QRect targetRect = frameForContentHeight(target);
    const bool opening = detailsVisible_;

    if (animated && window_->isVisible() && animationsEnabled()) {
        if (opening) {
            for (QWidget* view : detailViews_) {
                setOpacity(view, 0);
                view->show();
            }
        }
        container_->setGeometry(0, 0, int(width_), int(std::ceil(target)));
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(disclosureMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        const QRect from = window_->geometry();
        connect(animation, &QVariantAnimation::valueChanged, this, [this, from, targetRect, opening](const QVariant& v) {
            const double t = v.toDouble();
            const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
            setWindowRect(QRect(mix(from.x(), targetRect.x()), mix(from.y(), targetRect.y()),
                                mix(from.width(), targetRect.width()), mix(from.height(), targetRect.height())));
            for (QWidget* view : detailViews_) setOpacity(view, opening ? std::max(t, 0.001) : 1 - t);
        });
        QPointer<HoldWindow> weak(this);
        connect(animation, &QVariantAnimation::finished, this, [weak] {
            if (weak) weak->finishDisclosure();
        });
        disclosureAnimation_ = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }

    for (QWidget* view : detailViews_) {
        view->setVisible(detailsVisible_);
        setOpacity(view, detailsVisible_ ? 1 : 0);
    }
    container_->setGeometry(0, 0, int(width_), int(std::ceil(target)));
    setWindowRect(targetRect);
    if (detailsVisible_ && !detailViews_.empty()) {
        scrollView_->ensureWidgetVisible(detailViews_.front(), 0, 0);
    } else {
        scrollView_->verticalScrollBar()->setValue(0);
    }
}

void HoldWindow::finishDisclosure() {
    for (QWidget* view : detailViews_) {
        view->setVisible(detailsVisible_);
        setOpacity(view, detailsVisible_ ? 1 : 0);
    }
    const double target = detailsVisible_ ? expandedHeight_ : collapsedHeight_;
    setWindowRect(frameForContentHeight(target));
    if (detailsVisible_ && !detailViews_.empty()) {
        scrollView_->ensureWidgetVisible(detailViews_.front(), 0, 0);
    } else {
        scrollView_->verticalScrollBar()->setValue(0);
    }
}

QMargins HoldWindow::frameMargins() const {
    const QRect client = window_->geometry();
    const QRect frame = window_->frameGeometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void HoldWindow::fitToFrame() {
    // The window is sized before it is first shown, when its frame is not known yet: once the
    // window manager has framed it (and moved it so), it is sized again for the frame it has.
    // Moves that leave the frame as it was (the user's) change nothing.
    if (frameMargins() == fittedMargins_ || disclosureAnimation_ || !holdID_) return;
    setWindowRect(frameForContentHeight(detailsVisible_ ? expandedHeight_ : collapsedHeight_));
    // The control with the focus stays in view in the smaller window.
    if (QWidget* focused = window_->focusWidget(); focused && container_->isAncestorOf(focused)) {
        scrollView_->ensureWidgetVisible(focused, 0, 0);
    }
}

QRect HoldWindow::frameForContentHeight(double height) const {
    const QRect client = window_->geometry();
    const QRect frame = window_->frameGeometry();
    const QMargins margins = frameMargins();
    const int left = margins.left();
    const int top = margins.top();
    const int right = margins.right();
    const int bottom = margins.bottom();
    const QSizeF wanted(width_ + left + right, std::ceil(height) + top + bottom);
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QRect(client.topLeft(), QSize(int(width_), int(std::ceil(height))));
    const QRectF visible = QRectF(screen->availableGeometry()).adjusted(12, 12, -12, -12);
    const QRectF placed = VisibleWindowGeometry::constrainedFrame(wanted, QRectF(frame), visible);
    return QRectF(placed.x() + left, placed.y() + top, placed.width() - left - right,
                  placed.height() - top - bottom)
        .toRect();
}

void HoldWindow::setWindowRect(const QRect& rect) {
    fittedMargins_ = frameMargins();
    window_->setFixedSize(rect.size());
    window_->setGeometry(rect);
}

}  // namespace gw
