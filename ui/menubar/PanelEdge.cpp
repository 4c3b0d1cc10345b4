#include "ui/menubar/PanelEdge.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/Theme.h"
#include "ui/menubar/X11Desktop.h"

namespace gw::PanelEdge {

bool desktopComposites() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return true;
    if (X11Desktop::active()) return X11Desktop::composites();
    return false;
}

void paint(QPainter& painter, const QRect& panel, bool withShadow) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(panel);
    if (withShadow) {
        // The elevated card's shadow: layers of faint black, each a little larger, add up to its
        // opacity under the panel and fade out over its radius, offset downwards.
        const CardShadow shadow = CardShadow::forAppearance(Appearance::shared().current());
        const int layers = std::clamp(int(std::lround(shadow.radius)), 1, shadowRoom - 4);
        const double perLayer = shadow.opacity / layers;
        painter.setPen(Qt::NoPen);
        for (int spread = layers; spread >= 1; --spread) {
            QPainterPath layer;
            const QRectF grown = body.adjusted(-spread, -spread, spread, spread).translated(shadow.offset);
            layer.addRoundedRect(grown, radius + spread, radius + spread);
            painter.fillPath(layer, QColor(0, 0, 0, std::clamp(int(std::lround(255 * perLayer)), 1, 255)));
        }
        QPainterPath ground;
        ground.addRoundedRect(body, radius, radius);
        painter.fillPath(ground, Theme::ground.color());
        painter.setPen(QPen(Theme::line.color(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else {
        painter.fillRect(body, Theme::ground.color());
        // Without a shadow the hairline alone sets the panel off: the ink at low opacity reads on
        // white and on dark windows alike.
        QColor edge = Theme::ink.color();
        edge.setAlphaF(0.28);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(body.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
}

}  // namespace gw::PanelEdge
