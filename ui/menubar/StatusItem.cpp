#include "ui/menubar/StatusItem.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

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
    tray_->show();
}

TrayStatusItem::~TrayStatusItem() = default;

bool TrayStatusItem::hasButton() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayStatusItem::setGlyph(StatusIcon::Variant variant, bool badged) {
    variant_ = variant;
    badged_ = badged;
    applyGlyph();
}

void TrayStatusItem::applyGlyph() { tray_->setIcon(StatusIcon::trayIcon(variant_, badged_, panel_->read().dark)); }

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
