#include "ui/kit/CardSurface.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// A drop-shadow effect's blur radius matching a layer shadow radius (a layer's radius is about one
// standard deviation of its blur; the effect's radius about two).
constexpr double blurPerShadowRadius = 2.0;

bool isDark(AppearanceKind kind) { return kind == AppearanceKind::dark || kind == AppearanceKind::darkHighContrast; }

int rounded(double value) { return int(std::lround(value)); }

}  // namespace

QColor SurfaceColor::resolved(AppearanceKind kind) const {
    QColor color = base.resolved(kind);
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

CardShadow CardShadow::forAppearance(AppearanceKind kind) {
    if (isDark(kind)) return CardShadow{0.28, 10, QPointF(0, 1)};
    return CardShadow{0.10, 14, QPointF(0, 3)};
}

CardSurface::CardSurface(DynamicColor fill, std::optional<DynamicColor> stroke, std::optional<DynamicColor> tint,
                         std::optional<double> contentInset, double radius, bool elevated, QWidget* parent)
    : QWidget(parent),
      content_(new QVBoxLayout),
      frame_(new QGridLayout(this)),
      fill_{fill, 1.0},
      cornerRadius_(radius),
      elevated_(elevated) {
    if (tint) {
        fill_ = SurfaceColor{*tint, 0.07};
        stroke_ = SurfaceColor{*tint, 0.22};
    } else if (stroke) {
        stroke_ = SurfaceColor{*stroke, 1.0};
    }
    frame_->setContentsMargins(0, 0, 0, 0);
    frame_->setSpacing(0);
    content_->setSpacing(8);
    content_->setContentsMargins(0, 0, 0, 0);
    if (contentInset)
        embed(content_, *contentInset);
    else
        unplacedContent_.reset(content_);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyStyle(); });
    applyStyle();
}

CardSurface::~CardSurface() = default;

void CardSurface::addPinned(QLayoutItem* item, double inset) {
    // Every pinned item shares the one cell, so each is pinned to all four edges.
    auto* pin = new QVBoxLayout;
    const int margin = rounded(inset);
    pin->setContentsMargins(margin, margin, margin, margin);
    pin->setSpacing(0);
    if (QLayout* layout = item->layout())
        pin->addLayout(layout);
    else
        pin->addItem(item);
    frame_->addLayout(pin, 0, 0);
}

void CardSurface::embed(QLayout* stack, double inset) {
    if (!stack) return;
    if (stack == content_) unplacedContent_.release();
    addPinned(static_cast<QLayoutItem*>(stack), inset);
}

void CardSurface::contain(QWidget* view, double inset) {
    if (!view) return;
    view->setParent(this);
    addPinned(new QWidgetItem(view), inset);
    view->show();
}

QGraphicsDropShadowEffect* CardSurface::shadowEffect() const {
    return qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
}

void CardSurface::applyStyle() {
    if (!elevated_) {
        if (graphicsEffect()) setGraphicsEffect(nullptr);
        update();
        return;
    }
    QGraphicsDropShadowEffect* effect = shadowEffect();
    if (!effect) {
        effect = new QGraphicsDropShadowEffect(this);
        setGraphicsEffect(effect);
    }
    const CardShadow shadow = CardShadow::forAppearance(Appearance::shared().current());
    effect->setColor(QColor(0, 0, 0, rounded(shadow.opacity * 255)));
    effect->setBlurRadius(shadow.radius * blurPerShadowRadius);
    effect->setOffset(shadow.offset);
    update();
}

void CardSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppearanceKind kind = Appearance::shared().current();
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(edge, cornerRadius_, cornerRadius_);
    painter.fillPath(path, fill_.resolved(kind));
    if (stroke_) {
        painter.setPen(QPen(stroke_->resolved(kind), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

CardSurface* standardCard(double spacing) {
    auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 18, 14, true);
    card->content()->setSpacing(int(spacing));
    return card;
}

}  // namespace gw
