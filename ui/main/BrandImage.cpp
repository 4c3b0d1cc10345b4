/*
 * Draws the brand picture at a given height and pixel ratio. brandImage() takes the finished mark
 * when there is one and otherwise has brandGradientMark() tint the status icon's shape.
 */
#include "ui/main/BrandImage.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/kit/BrandMark.h"
#include "ui/menubar/StatusIcon.h"

namespace gw {

QImage brandGradientMark(double height, double pixelRatio) {
    QImage icon = StatusIcon::image(StatusIcon::Variant::checking, false, height, pixelRatio);
    // A null icon goes back as it is, so no painter is opened on an empty image.
    if (icon.isNull()) return icon;
    QImage result(icon.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(icon.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // In logical units: an icon 36 pixels high at ratio 2 gives an area 18 high.
    const QRectF area(QPointF(0, 0), QSizeF(icon.size()) / icon.devicePixelRatio());
    painter.drawImage(area, icon);
    // SourceAtop keeps the alpha already drawn, so the gradient colours the icon's shape and
    // leaves the transparent surroundings clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, BrandMark::top.color());
    gradient.setColorAt(1, BrandMark::bottom.color());
    painter.fillRect(area, gradient);
    painter.end();
    return result;
}

QImage brandImage(double height, double pixelRatio) {
    if (std::optional<QImage> mark = BrandMark::mark(height, pixelRatio)) return *mark;
    return brandGradientMark(height, pixelRatio);
}

}  // namespace gw
