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
    paint(painter, QRectF(geometry()), symbol_, tint_, circular_, pointSize_);
}

void IconWell::paint(QPainter& painter, const QRectF& bounds, const std::optional<QString>& symbol, DynamicColor tint,
                     bool circular, double pointSize) {
    const AppearanceKind kind = Appearance::shared().current();
    QColor wash = tint.resolved(kind);
    wash.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wash);
    if (circular) {
        painter.drawEllipse(bounds);
    } else {
        const double radius = 0.32 * bounds.height();
        painter.drawRoundedRect(bounds, radius, radius);
    }
    if (!symbol || !(pointSize > 0)) return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage glyph = Symbols::image(*symbol, pointSize, SymbolWeight::semibold, tint.resolved(kind), ratio);
    if (glyph.isNull()) return;
    const QRectF target(bounds.center().x() - pointSize / 2, bounds.center().y() - pointSize / 2, pointSize,
                        pointSize);
    painter.drawImage(target, glyph);
}

}  // namespace gw
