// The label makers every pane of a window uses. Built in code, main thread only.
#pragma once

#include <QFont>
#include <QString>

#include "ui/kit/DynamicColor.h"

namespace gw {

class AttributedLabel;

// The labels of the window. A wrapping label: word-wrapped, the system font at `size` in `color`,
// wrapping at `maxWidth`. Every text is plain; outside text is passed through OutsideText first by
// the caller.
AttributedLabel* wrappingLabel(const QString& text, double size, DynamicColor color, double maxWidth = 500,
                               QFont::Weight weight = QFont::Normal);
// Gives a wrapping label made elsewhere (pane titles) the same size policy.
void makeWrapping(AttributedLabel* label);
// One line, truncated at the tail.
AttributedLabel* lineLabel(const QString& text, double size, DynamicColor color, QFont::Weight weight = QFont::Normal);
// Theme::eyebrow of the text, left-aligned, one line.
AttributedLabel* eyebrowLabel(const QString& text);
// Wrapping, centred, line spacing 2 (centeredBody of the activation gate).
AttributedLabel* centeredBody(const QString& text, double size, DynamicColor color, double maxWidth);

}  // namespace gw
