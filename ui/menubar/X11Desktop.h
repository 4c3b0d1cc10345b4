// What the panel asks an X11 desktop directly, where Qt does not tell: whether a compositing
// manager runs, where a window embedded in another client's window (a tray icon docked in an
// XEmbed tray) lies on the screen, and when an XEmbed tray starts. Everything answers "unknown"
// (and nothing is watched) on other window systems.
#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QObject;

namespace gw::X11Desktop {

// Whether this is an X11 session of the application (the xcb platform).
bool active();
// Whether some client owns the compositing manager selection of the first screen.
bool composites();
// The top-left corner of the widget's native window on the screen, asked of the X server.
std::optional<QPoint> screenOrigin(const QWidget* widget);
// Calls `started` on the main thread, on a later turn of the event loop, each time an XEmbed
// tray takes the first screen's tray selection (its "MANAGER" announcement on the root window),
// as long as `owner` lives. Qt docks its tray icons in the new tray as it reads the same
// announcement, before `started` runs.
void watchTrays(QObject* owner, std::function<void()> started);

}  // namespace gw::X11Desktop
