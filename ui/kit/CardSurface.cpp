#include "ui/kit/CardSurface.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/kit/Appearance.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// A drop-shadow effect's blur radius matching a layer shadow radius (a layer's radius is about one
// standard deviation of its blur; the effect's radius about two).
constexpr double blurPerShadowRadius = 2.0;

bool isDark(AppearanceKind kind) { return kind == AppearanceKind::dark || kind == AppearanceKind::darkHighContrast; }

int rounded(double value) { return int(std::lround(value)); }

// The drop shadow of an opaque card, blurred once rather than at every paint: without it a change
// inside the card (a table row) blurs the whole card again. The shadow under an opaque card depends
// only on the card's outline, so it is kept apart from the card (what the effect draws, less the
// card) and made again when the card's size, the pixel ratio or the shadow changes; each paint
// adds the card's picture as it is now to the kept shadow and draws the sum where the effect would.
// A card whose fill lets its content through is drawn by the effect itself.
class KeptDropShadow final : public QGraphicsDropShadowEffect {
public:
    KeptDropShadow(QObject* parent, std::function<bool()> opaque)
        : QGraphicsDropShadowEffect(parent), opaque_(std::move(opaque)) {}

protected:
    void draw(QPainter* painter) override {
        if (!opaque_() || (blurRadius() <= 0 && offset().isNull())) {
            QGraphicsDropShadowEffect::draw(painter);
            return;
        }
        QPoint origin;
        const QPixmap card = sourcePixmap(Qt::DeviceCoordinates, &origin, PadToEffectiveBoundingRect);
        if (card.isNull()) return;
        const Key key{card.size(), card.devicePixelRatio(), color(), blurRadius(), offset()};
        if (!(key == key_) || shadow_.isNull()) {
            key_ = key;
            shadow_ = shadowOnly(painter, card, origin);
        }
        QImage frame = shadow_;
        {
            QPainter sum(&frame);
            sum.setCompositionMode(QPainter::CompositionMode_Plus);
            sum.drawPixmap(QPointF(0, 0), card);
        }
        const QTransform kept = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawImage(origin, frame);
        painter->setWorldTransform(kept);
    }

private:
    struct Key {
        QSize size;
        qreal ratio = 0;
        QColor color;
        qreal blur = 0;
        QPointF offset;
        bool operator==(const Key&) const = default;
    };

    // What the effect draws for the card, less the card: the shadow where the card does not cover it.
    QImage shadowOnly(QPainter* painter, const QPixmap& card, QPoint origin) {
        QImage drawn(card.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(card.devicePixelRatio());
        drawn.fill(Qt::transparent);
        {
            // The effect draws at `origin` in device coordinates with no world transform; the view
            // puts that origin at the image's corner.
            QPainter into(&drawn);
            const QSize logical = (QSizeF(card.size()) / card.devicePixelRatio()).toSize();
            into.setWindow(QRect(origin, logical));
            into.setViewport(QRect(QPoint(0, 0), logical));
            into.setRenderHints(painter->renderHints());
            QGraphicsDropShadowEffect::draw(&into);
        }
        const QImage alone = card.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < drawn.height() && y < alone.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(drawn.scanLine(y));
            const auto* cardLine = reinterpret_cast<const QRgb*>(alone.constScanLine(y));
            for (int x = 0; x < drawn.width() && x < alone.width(); ++x) {
                const QRgb a = line[x];
                const QRgb b = cardLine[x];
                line[x] = qRgba(std::max(0, qRed(a) - qRed(b)), std::max(0, qGreen(a) - qGreen(b)),
                                std::max(0, qBlue(a) - qBlue(b)), std::max(0, qAlpha(a) - qAlpha(b)));
            }
        }
        return drawn;
    }

    std::function<bool()> opaque_;
    Key key_;
    QImage shadow_;
};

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
        effect = new KeptDropShadow(this, [this] {
            return fill_.opacity >= 1.0 && fill_.resolved(Appearance::shared().current()).alpha() == 255;
        });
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
