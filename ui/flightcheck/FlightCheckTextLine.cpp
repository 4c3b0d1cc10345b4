/*
 * Turns a style into the font, colour, wrapping, line limit and maximum width of a text, and makes
 * outside characters visible before the base class sees them.
 */
#include "ui/flightcheck/FlightCheckTextLine.h"

#include <algorithm>

#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/Theme.h"

namespace gw {

FlightCheckTextLine::FlightCheckTextLine(const QString& text, Style style, int initialWidth, QWidget* parent)
    : FlightCheckText(OutsideText::visible(text), fontFor(style), colorFor(style),
                      style == Style::evidence ? Wrap::anywhere : Wrap::words,
                      style == Style::evidence ? evidenceMaximumLines : 0, parent),
      style_(style) {
    // The maximum must be set before fitWidth reads it: with an initial width of 644, a body line
    // becomes 640 wide and a scope note stays at 644.
    if (style != Style::scopeNote) setMaximumWidth(preferredMaximumWidth);
    fitWidth(std::min(initialWidth, maximumWidth()));
}

QFont FlightCheckTextLine::fontFor(Style style) {
    switch (style) {
    case Style::headline: return Fonts::system(20, QFont::DemiBold);
    case Style::heading: return Fonts::system(13.5, QFont::DemiBold);
    case Style::evidence: return Fonts::monospaced(11);
    case Style::body:
    case Style::scopeNote: break;
    }
    return Fonts::system(13);
}

DynamicColor FlightCheckTextLine::colorFor(Style style) { return style == Style::scopeNote ? Theme::inkSoft : Theme::ink; }

}  // namespace gw
