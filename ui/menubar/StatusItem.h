// The status item as the menu-bar panel drives it: the tray icon with its glyph, tooltip and
// accessible label, its place on screen, its context menu and its clicks. The desktop's is a
// QSystemTrayIcon (StatusNotifierItem or XEmbed); tests use their own. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "ui/kit/Appearance.h"
#include "ui/menubar/StatusIcon.h"

class QMenu;
class QSystemTrayIcon;

namespace gw {

class StatusItem {
public:
    enum class Click { primary, secondary };

    virtual ~StatusItem() = default;

    // Whether the item is on screen: a tray (a StatusNotifierItem host or an XEmbed tray) shows it.
    // Without one there is nothing to click and the panel opens as a normal window.
    virtual bool hasButton() const = 0;
    virtual void setGlyph(StatusIcon::Variant variant, bool badged) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setAccessibleLabel(const QString& text) = 0;
    // The icon's place on screen; empty when the tray does not tell.
    virtual QRect geometry() const = 0;
    // The menu shown for a secondary click (the item keeps it attached; the owner keeps it alive).
    virtual void setContextMenu(QMenu* menu) = 0;
    // Clicks on the item.
    virtual void onClick(std::function<void(Click)> handler) = 0;
};

// The desktop's tray icon. The glyph is chosen for the tray's own background, not for the colour
// scheme the application chose for its windows (a light panel may run beside dark windows, and a
// dark one beside light windows):
// - A StatusNotifierItem host draws the icon itself and can colour it: the icon carries the name
//   of the installed symbolic glyph, which such hosts draw in their panel's text colour. Its
//   pictures, for hosts that do not look names up, are coloured for the desktop's colour scheme.
// - In an XEmbed tray the icon paints its own picture over the tray's background: the background
//   is measured on screen where the glyph never reaches (the icon's corners) after the icon is
//   docked, painted or moved, and the glyph made dark on a light background and light on a dark
//   one. A tray that starts (or starts again) later docks a new icon, measured the same way.
// The tray's tooltip carries the accessible label, its title the product name.
class TrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    // `panel` tells the panel's colour scheme (tests); by default the desktop's.
    explicit TrayStatusItem(std::shared_ptr<Appearance::SystemSource> panel = nullptr);
    ~TrayStatusItem() override;

    bool hasButton() const override;
    void setGlyph(StatusIcon::Variant variant, bool badged) override;
    void setToolTip(const QString& text) override;
    void setAccessibleLabel(const QString& text) override;
    QRect geometry() const override;
    void setContextMenu(QMenu* menu) override;
    void onClick(std::function<void(Click)> handler) override;

    QSystemTrayIcon* tray() const { return tray_; }
    bool hasImage() const;
    bool isVisible() const;
    // Whether the glyph now shown is the light one (for a dark background).
    bool showsLightGlyph() const { return lightGlyph_; }
    // The background measured behind an icon docked in an XEmbed tray: dark or not; nothing before
    // it could be measured (or under a StatusNotifierItem host).
    std::optional<bool> measuredDarkBackground() const { return measuredDark_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyGlyph();
    void applyToolTip();
    // The window the XEmbed tray docked, if that is how the icon is shown.
    QWidget* embeddedIcon() const;
    void watchEmbeddedIcon();
    void measureBackground();
    void remeasureSoon();
    // An XEmbed tray has started: the icon Qt docks in it is looked for anew.
    void trayStarted();

    std::shared_ptr<Appearance::SystemSource> panel_;
    QSystemTrayIcon* tray_;
    StatusIcon::Variant variant_ = StatusIcon::Variant::checking;
    bool badged_ = false;
    QString toolTip_;
    QString label_;
    std::function<void(Click)> onClick_;
    bool lightGlyph_ = false;
    std::optional<bool> measuredDark_;
    QPointer<QWidget> watchedIcon_;
    int lookups_ = 0;
    bool measurePending_ = false;
};

}  // namespace gw
