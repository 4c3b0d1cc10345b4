#include "ui/kit/IconWell.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/kit/Symbols.h"

namespace gw {

IconWell::IconWell(QWidget* owner, const std::optional<QString>& symbol, DynamicColor tint, double diameter,
                   bool circular, std::optional<double> pointSize)
    : Decoration(owner),
      tint_(tint),
      circular_(circular),
      diameter_(std::max(0.0, diameter)),
      pointSize_(pointSize.value_or(0.45 * std::max(0.0, diameter))) {
    const int side = int(std::lround(diameter_));
    setPreferredSize(QSize(side, side));
    set(symbol, tint);
}

void IconWell::set(const std::optional<QString>& symbol, DynamicColor tint) {
    symbol_ = symbol;
    tint_ = tint;
    redisplay();
}

void IconWell::paint(QPainter& painter) const {
    const QRectF bounds(geometry());
    const AppearanceKind kind = Appearance::shared().current();
    QColor wash = tint_.resolved(kind);
    wash.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wash);
    if (circular_) {
        painter.drawEllipse(bounds);
    } else {
        const double radius = 0.32 * bounds.height();
        painter.drawRoundedRect(bounds, radius, radius);
    }
    if (!symbol_ || !(pointSize_ > 0)) return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage glyph = Symbols::image(*symbol_, pointSize_, SymbolWeight::semibold, tint_.resolved(kind), ratio);
    if (glyph.isNull()) return;
    const QRectF target(bounds.center().x() - pointSize_ / 2, bounds.center().y() - pointSize_ / 2, pointSize_,
                        pointSize_);
    painter.drawImage(target, glyph);
}

}  // namespace gw
