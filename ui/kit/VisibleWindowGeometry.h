// Places a window of a wanted size on the visible part of a screen, in Qt's screen coordinates
// (origin at the top left, y growing downwards).
#pragma once

#include <QRectF>
#include <QSizeF>

namespace gw::VisibleWindowGeometry {

// With V the visible area, A the anchor (the window's current frame) and (w₀, h₀) the wanted size:
// an empty V returns A's origin with the wanted size. Otherwise the size is capped to V; the top
// edge is A's top when A has a height, else the one that centres the window vertically on V; the
// left edge is A's, pulled inside V; the top edge is then kept so the window lies between V's top
// and bottom. The window grows or shrinks downwards from a fixed top edge.
QRectF constrainedFrame(QSizeF desiredSize, QRectF anchor, QRectF visibleFrame);

}  // namespace gw::VisibleWindowGeometry
