#include "ui/kit/VisibleWindowGeometry.h"

#include <algorithm>

namespace gw::VisibleWindowGeometry {

QRectF constrainedFrame(QSizeF desiredSize, QRectF anchor, QRectF visibleFrame) {
    const QRectF& v = visibleFrame;
    if (!(v.width() > 0) || !(v.height() > 0)) return QRectF(anchor.topLeft(), desiredSize);
    const double w = std::clamp(desiredSize.width(), 0.0, v.width());
    const double h = std::clamp(desiredSize.height(), 0.0, v.height());
    double top = anchor.height() > 0 ? anchor.top() : v.center().y() - h / 2;
    const double x = std::max(std::min(std::max(anchor.left(), v.left()), v.right() - w), v.left());
    top = std::max(std::min(top, v.bottom() - h), v.top());
    return QRectF(x, top, w, h);
}

}  // namespace gw::VisibleWindowGeometry
