// The brand image of the main window's panes.
#pragma once

#include <QImage>

namespace gw {

// The brand mark at `height` from the resources; without one, the status icon's "checking" shape
// filled with the brand gradient.
QImage brandImage(double height, double pixelRatio);
QImage brandGradientMark(double height, double pixelRatio);

}  // namespace gw
