#include "ui/menubar/StatusItem.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cmath>
#include <iterator>
#include <memory>
#include <optional>

#include "ui/kit/Appearance.h"
#include "ui/menubar/X11Desktop.h"

namespace gw {

namespace {

// The tray sits on the desktop's panel, which follows the desktop's colour scheme whatever the
// application chose for its own windows.
std::shared_ptr<Appearance::SystemSource> desktop() {
    static const std::shared_ptr<Appearance::SystemSource> source = Appearance::desktopSource();
    return source;
}

}  // namespace

TrayStatusItem::TrayStatusItem(std::shared_ptr<Appearance::SystemSource> panel)
    : panel_(panel ? std::move(panel) : desktop()), tray_(new QSystemTrayIcon(this)) {
    applyGlyph();
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!onClick_) return;
        if (reason == QSystemTrayIcon::Trigger) onClick_(Click::primary);
        // The context menu shows by itself on a secondary click; its opening is the owner's cue.
    });
    QPointer<TrayStatusItem> self(this);
    panel_->watch([self] {
        if (self) self->applyGlyph();
    });
    // A glyph named from the installed theme that is gone is drawn from the pictures alone.
    StatusIcon::whenIconThemeChanges(this, [self] {
        if (self) self->applyGlyph();
    });
    tray_->show();
    // A tray that starts after Glintwatch (or again, after its first one quit) docks the icon
    // then: however long that takes, the icon is found and its background measured.
    X11Desktop::watchTrays(this, [self] {
        if (self) self->trayStarted();
    });
    watchEmbeddedIcon();
}

TrayStatusItem::~TrayStatusItem() = default;

bool TrayStatusItem::hasButton() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayStatusItem::setGlyph(StatusIcon::Variant variant, bool badged) {
    variant_ = variant;
    badged_ = badged;
    applyGlyph();
}

void TrayStatusItem::applyGlyph() {
    // The background the icon is drawn on when it was measured, else the desktop's colour scheme.
    lightGlyph_ = measuredDark_.value_or(panel_->read().dark);
    tray_->setIcon(StatusIcon::trayIcon(variant_, badged_, lightGlyph_));
    watchEmbeddedIcon();
}

QWidget* TrayStatusItem::embeddedIcon() const {
    if (!X11Desktop::active()) return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) return widget;
    }
    return nullptr;
}

void TrayStatusItem::watchEmbeddedIcon() {
    if (watchedIcon_ != nullptr || !X11Desktop::active()) return;
    QWidget* icon = embeddedIcon();
    if (icon == nullptr) {
        // Qt docks the icon once an XEmbed tray is there, which may be later: looked for again a
        // while (not under a StatusNotifierItem host, which has no such window).
        if (lookups_ < 40) {
            ++lookups_;
            QPointer<TrayStatusItem> self(this);
            QTimer::singleShot(250, this, [self] {
                if (self) self->watchEmbeddedIcon();
            });
        }
        return;
    }
    watchedIcon_ = icon;
    lookups_ = 0;
    icon->installEventFilter(this);
    measureBackground();
    remeasureSoon();
}

void TrayStatusItem::trayStarted() {
    if (watchedIcon_ != nullptr) {
        // Qt docks a new window in a new tray; the old one, if it is still there, is done.
        if (watchedIcon_ == embeddedIcon()) {
            remeasureSoon();
            return;
        }
        watchedIcon_->removeEventFilter(this);
        watchedIcon_ = nullptr;
    }
    lookups_ = 0;
    watchEmbeddedIcon();
}

void TrayStatusItem::remeasureSoon() {
    // The tray may paint its own background only after it has docked the icon and moved it into
    // place; nothing tells the icon when it has. So the background is read again a few times over
    // the next seconds.
    QPointer<TrayStatusItem> self(this);
    for (int delay : {300, 1500, 4000}) {
        QTimer::singleShot(delay, this, [self] {
            if (self) self->measureBackground();
        });
    }
}

bool TrayStatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watchedIcon_ != nullptr && watched == watchedIcon_.data()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Show:
            remeasureSoon();
            [[fallthrough]];
        case QEvent::Paint:
        case QEvent::Resize:
            // Measured once what was painted has reached the screen, on a later turn.
            if (!measurePending_) {
                measurePending_ = true;
                QPointer<TrayStatusItem> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (!self) return;
                    self->measurePending_ = false;
                    self->measureBackground();
                });
            }
            break;
        case QEvent::Destroy:
            // A tray that went away: the next one docks a new window.
            watchedIcon_ = nullptr;
            watchEmbeddedIcon();
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TrayStatusItem::measureBackground() {
    QWidget* icon = watchedIcon_;
    if (icon == nullptr || !icon->isVisible()) return;
    const QRect where = geometry();
    QScreen* screen = where.isEmpty() ? nullptr : QGuiApplication::screenAt(where.center());
    if (screen == nullptr || !screen->geometry().contains(where)) return;
    const QImage shot = screen->grabWindow(0, where.x(), where.y(), where.width(), where.height()).toImage();
    if (shot.width() < 2 || shot.height() < 2) return;
    // The corners: the glyph (a shield narrowing to its foot, centred) never covers them, and the
    // dot of a held link sits in the bottom-right one.
    double luminance = 0;
    const QPoint corners[] = {{0, 0}, {shot.width() - 1, 0}, {0, shot.height() - 1}};
    for (const QPoint& at : corners) {
        const QColor colour(shot.pixel(at));
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        luminance += 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    }
    luminance /= std::size(corners);
    // The light glyph (white) where it stands out more than the dark one (#1A1D21): by their
    // contrast ratios with the background, white wins below a luminance of about 0.18.
    const double darkInk = 0.0119;
    const bool dark = (1.05 / (luminance + 0.05)) > ((luminance + 0.05) / (darkInk + 0.05));
    if (measuredDark_ == dark) return;
    measuredDark_ = dark;
    if (lightGlyph_ != dark) applyGlyph();
}

void TrayStatusItem::setToolTip(const QString& text) {
    toolTip_ = text;
    applyToolTip();
}

void TrayStatusItem::setAccessibleLabel(const QString& text) {
    label_ = text;
    applyToolTip();
}

// Trays read the tooltip aloud: it carries the longer of the two, the label.
void TrayStatusItem::applyToolTip() { tray_->setToolTip(label_.isEmpty() ? toolTip_ : label_); }

QRect TrayStatusItem::geometry() const {
    const QRect reported = tray_->geometry();
    if (reported.isEmpty() || !X11Desktop::active()) return reported;
    // Docked in an XEmbed tray, the icon's window lies inside the tray's, which Qt does not follow:
    // it reports the icon at the tray's corner. The X server knows where it really is.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") != 0) continue;
        if (const std::optional<QPoint> origin = X11Desktop::screenOrigin(widget)) {
            return QRect(*origin, reported.size());
        }
    }
    // Unknown: no place, so the panel opens at the pointer that clicked the icon.
    return {};
}

void TrayStatusItem::setContextMenu(QMenu* menu) { tray_->setContextMenu(menu); }

void TrayStatusItem::onClick(std::function<void(Click)> handler) { onClick_ = std::move(handler); }

bool TrayStatusItem::hasImage() const { return !tray_->icon().isNull(); }

bool TrayStatusItem::isVisible() const { return tray_->isVisible(); }

}  // namespace gw
