// The panel's card edge when it drops down from the tray: a rounded hairline around the panel and
// a soft shadow beneath it, drawn by the panel itself so it stands out against any window behind
// it. The shadow needs a desktop that composites (transparent window pixels); elsewhere the panel
// is an opaque rectangle with a firmer hairline.
#pragma once

#include <QRect>

class QPainter;
class QWidget;

namespace gw::PanelEdge {

// Room around the panel for the shadow, on every side, when it is drawn.
constexpr int shadowRoom = 18;
constexpr double radius = 12;

// Whether the window system composites: transparent pixels of a window show what lies behind.
bool desktopComposites();

// Paints the panel's ground, hairline and (with room around it) shadow; `panel` is the panel's
// rectangle inside the painted window.
void paint(QPainter& painter, const QRect& panel, bool withShadow);

}  // namespace gw::PanelEdge
