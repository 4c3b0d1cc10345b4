// Where a window first appears.
#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

namespace gw::WindowPlacement {

// The frame around the window: the one the window manager gave it once it has framed it, else a
// title bar's worth (`assumedTitleBar`) where a window manager will frame it, so a window placed
// before it is shown fits once it is framed.
QMargins frameMargins(const QWidget* window);
inline constexpr int assumedTitleBar = 32;

// Sizes the window to `wanted` (its content, without the frame), capped to the visible area of its
// screen (the primary screen when it has none yet) less its frame, and centres the frame there,
// never above the area's top. Once the window manager has framed the window, it is fitted again
// to the frame it really has.
void fitInsideScreen(QWidget* window, QSize wanted);

// Centres the window's frame on the visible area of its screen at its present size, fitted as
// fitInsideScreen does. Call before the window is shown; a compositor may still place it itself.
void centerOnScreen(QWidget* window);

}  // namespace gw::WindowPlacement
