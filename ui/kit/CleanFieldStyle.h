// The look shared by the clean text field, search field and dropdown: Theme::groundRaised with
// corner radius 10 and a 1-pixel Theme::line outline, or a 2-pixel Theme::accent outline while the
// control has keyboard focus. There is no other focus ring.
#pragma once

#include <QRectF>

#include "ui/kit/DynamicColor.h"

class QFocusEvent;
class QLineEdit;
class QPainter;
class QWidget;

namespace gw::CleanFieldStyle {

inline constexpr double cornerRadius = 10;
// The 0xRRGGBB values of the current look (tests and screenshots).
DynamicColor borderColor(bool focused);
double borderWidth(bool focused);

// Makes a line edit a clean field: no frame of its own, the system font at 13.5, the text and
// placeholder in Theme::ink and Theme::inkMute over the painted well, and those colours applied
// again whenever the appearance changes. Call once, from the constructor.
void prepare(QLineEdit& field);

// Paints the well in `bounds`.
void paint(QPainter& painter, const QRectF& bounds, bool focused);

// The focused outline's state across focus events: focus that comes back with the window or leaves
// for a popup (a context menu) does not start or end editing. Each answers whether it changed.
bool focusIn(const QWidget& field, bool& focused);
bool focusOut(const QFocusEvent& event, bool& focused);

}  // namespace gw::CleanFieldStyle
