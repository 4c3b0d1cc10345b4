// One line of the Flight Check report view, in one of the view's five styles: a Flight Check text
// (selectable, plain, wrapping in the width the window gives it) whose font, colour, wrapping,
// line limit and width the style sets. Lines are at most 640 pixels wide, but the scope note uses
// the whole column. Evidence lines are monospaced, wrap at any character and show at most 8
// lines, the last ending in "…" when text is left over.
//
// Control or bidirectional formatting characters in the text are shown visibly instead of obeyed,
// so text from a report can be put here as it came.
#pragma once

#include "ui/flightcheck/FlightCheckText.h"

namespace gw {

class FlightCheckTextLine final : public FlightCheckText {
    Q_OBJECT
public:
    enum class Style { headline, heading, body, evidence, scopeNote };

    static constexpr int evidenceMaximumLines = 8;

    FlightCheckTextLine(const QString& text, Style style, int initialWidth, QWidget* parent = nullptr);

    Style style() const { return style_; }

    static QFont fontFor(Style style);
    static DynamicColor colorFor(Style style);

private:
    Style style_;
};

}  // namespace gw
