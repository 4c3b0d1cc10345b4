#include "ui/kit/CardSurface.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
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

// The drop shadow of an opaque card, made once rather than at every paint: the effect itself draws
// the card into a picture and blurs the whole of it at every paint, and its first paint of a large
// card (the history's table) takes longer than the rest of opening the window. The shadow under an
// opaque card depends only on the card's outline, so it is made from a stand-in: a card with the
// same corners and edges but short sides, whose shadow the effect draws (in a scene of its own, away
// from the stand-in so that the shadow comes alone) and which is then stretched along the sides,
// where a straight edge's shadow is the same at every point. It is made again when the card's size,
// the pixel ratio or the shadow changes; each paint draws the kept shadow and the card's picture over
// it, as the effect would. A card whose fill lets its content through is drawn by the effect itself.
class KeptDropShadow final : public QGraphicsDropShadowEffect {
public:
    using Outline = std::function<void(QPainter&, const QRectF&)>;

    KeptDropShadow(QObject* parent, std::function<bool()> opaque, Outline outline, double cornerRadius)
        : QGraphicsDropShadowEffect(parent),
          opaque_(std::move(opaque)),
          outline_(std::move(outline)),
          cornerRadius_(cornerRadius) {}

protected:
    void draw(QPainter* painter) override {
        if (!opaque_() || (blurRadius() <= 0 && offset().isNull())) {
            QGraphicsDropShadowEffect::draw(painter);
            return;
        }
        QPoint origin;
        const QPixmap card = sourcePixmap(Qt::DeviceCoordinates, &origin, NoPad);
        if (card.isNull()) return;
        const QRectF bounds = sourceBoundingRect(Qt::DeviceCoordinates);
        const Key key{bounds.size(), card.devicePixelRatio(), color(), blurRadius(), offset()};
        if (!(key == key_) || shadow_.isNull()) {
            key_ = key;
            shadow_ = shadowAlone(bounds.size(), card.devicePixelRatio());
        }
        // In device coordinates, as the effect draws.
        const QTransform kept = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawImage(shadowArea(bounds), shadow_);
        painter->drawPixmap(origin, card);
        painter->setWorldTransform(kept);
    }

private:
    struct Key {
        QSizeF size;
        qreal ratio = 0;
        QColor color;
        qreal blur = 0;
        QPointF offset;
        bool operator==(const Key&) const = default;
    };

    // Where the effect draws the shadow of `card`: the card moved by the offset, widened by the
    // blur radius on every side.
    QRectF shadowArea(const QRectF& card) const {
        const qreal blur = blurRadius();
        return card.translated(offset()).adjusted(-blur, -blur, blur, blur);
    }

    // The shadow alone of an opaque card of `size` at `ratio`, covering shadowArea().
    QImage shadowAlone(const QSizeF& size, qreal ratio) const {
        const qreal blur = blurRadius();
        // Each side of the stand-in keeps, from either end, the corner and what the blur reaches
        // past it; one point between them is the straight edge that is stretched.
        const qreal reach = std::ceil(cornerRadius_ + 2 * blur + 2);
        const QSizeF small(std::min(size.width(), 2 * reach + 1), std::min(size.height(), 2 * reach + 1));

        QPixmap standIn((small * ratio).toSize());
        standIn.setDevicePixelRatio(ratio);
        standIn.fill(Qt::transparent);
        {
            QPainter shape(&standIn);
            outline_(shape, QRectF(QPointF(0, 0), small));
        }
        QGraphicsScene scene;
        QGraphicsPixmapItem* item = scene.addPixmap(standIn);
        auto* effect = new QGraphicsDropShadowEffect;
        const qreal away = small.height() + 4 * blur + 8;  // the shadow falls clear of the stand-in
        effect->setColor(color());
        effect->setBlurRadius(blur);
        effect->setOffset(offset() + QPointF(0, away));
        item->setGraphicsEffect(effect);
        const QRectF fallen = shadowArea(QRectF(QPointF(0, away), small));
        const QRectF all = QRectF(QPointF(0, 0), small).united(fallen);

        QImage rendered((all.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        rendered.setDevicePixelRatio(ratio);
        rendered.fill(Qt::transparent);
        {
            // The whole scene: a view of the shadow alone would leave out the stand-in that casts it.
            QPainter into(&rendered);
            scene.render(&into, QRectF(QPointF(0, 0), all.size()), all);
        }
        QImage smallShadow = rendered.copy(QRectF((fallen.topLeft() - all.topLeft()) * ratio, fallen.size() * ratio).toRect());
        smallShadow.setDevicePixelRatio(ratio);
        if (small == size) return smallShadow;

        // Stretch: the corners as they are, the middle row and column of the stand-in's shadow
        // repeated along the card's sides.
        const QSizeF whole = shadowArea(QRectF(QPointF(0, 0), size)).size();
        QImage stretched((whole * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        stretched.setDevicePixelRatio(ratio);
        stretched.fill(Qt::transparent);
        const int sourceWidth = smallShadow.width(), sourceHeight = smallShadow.height();
        const int targetWidth = stretched.width(), targetHeight = stretched.height();
        const int left = small.width() < size.width() ? int(std::lround((blur + reach) * ratio)) : sourceWidth;
        const int top = small.height() < size.height() ? int(std::lround((blur + reach) * ratio)) : sourceHeight;
        const int right = std::max(0, sourceWidth - left - std::max(1, int(std::lround(ratio))));
        const int bottom = std::max(0, sourceHeight - top - std::max(1, int(std::lround(ratio))));
        const auto sourceColumn = [&](int x) {
            if (x < left) return x;
            if (x >= targetWidth - right) return sourceWidth - (targetWidth - x);
            return std::min(left, sourceWidth - 1);
        };
        const auto sourceRow = [&](int y) {
            if (y < top) return y;
            if (y >= targetHeight - bottom) return sourceHeight - (targetHeight - y);
            return std::min(top, sourceHeight - 1);
        };
        for (int y = 0; y < targetHeight; ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(smallShadow.constScanLine(sourceRow(y)));
            auto* to = reinterpret_cast<QRgb*>(stretched.scanLine(y));
            for (int x = 0; x < targetWidth; ++x) to[x] = from[sourceColumn(x)];
        }
        return stretched;
    }

    std::function<bool()> opaque_;
    Outline outline_;
    double cornerRadius_;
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
        effect = new KeptDropShadow(
            this,
            [this] { return fill_.opacity >= 1.0 && fill_.resolved(Appearance::shared().current()).alpha() == 255; },
            [this](QPainter& painter, const QRectF& bounds) { paintShape(painter, bounds, true); }, cornerRadius_);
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
    paintShape(painter, rect(), false);
}

void CardSurface::paintShape(QPainter& painter, const QRectF& bounds, bool silhouette) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const AppearanceKind kind = Appearance::shared().current();
    // The silhouette has the card's coverage in black: what its shadow is made from.
    const auto colour = [silhouette](QColor color) { return silhouette ? QColor(0, 0, 0, color.alpha()) : color; };
    const QRectF edge = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(edge, cornerRadius_, cornerRadius_);
    painter.fillPath(path, colour(fill_.resolved(kind)));
    if (stroke_) {
        painter.setPen(QPen(colour(stroke_->resolved(kind)), 1));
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
