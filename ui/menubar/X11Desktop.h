// What the panel asks an X11 desktop directly, where Qt does not tell: whether a compositing
// manager runs, and where a window embedded in another client's window (a tray icon docked in an
// XEmbed tray) lies on the screen. Everything answers "unknown" on other window systems.
#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

namespace gw::X11Desktop {

// Whether this is an X11 session of the application (the xcb platform).
bool active();
// Whether some client owns the compositing manager selection of the first screen.
bool composites();
// The top-left corner of the widget's native window on the screen, asked of the X server.
std::optional<QPoint> screenOrigin(const QWidget* widget);

}  // namespace gw::X11Desktop
