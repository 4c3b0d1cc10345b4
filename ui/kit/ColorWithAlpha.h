// A theme colour in the current appearance with its alpha set, for the few views that draw a colour
// at part strength (hover washes, pressed states, muted text).
#pragma once

#include <QColor>

#include "ui/kit/DynamicColor.h"

namespace gw {

inline QColor withAlpha(DynamicColor color, double alpha) {
    QColor resolved = color.color();
    resolved.setAlphaF(float(alpha));
    return resolved;
}

}  // namespace gw
