#include "ui/kit/CardSurface.h"

#include <QBackingStore>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>

#include "ui/kit/Appearance.h"
#include "ui/kit/Theme.h"

// Qt Widgets' own blur, the one its drop-shadow effect draws with (exported, not in the public
// headers): alpha only, drawn through `painter` at the image's size.
void qt_blurImage(QPainter* painter, QImage& image, qreal radius, bool quality, bool alphaOnly, int transposed);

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
// same corners and edges but short sides, whose silhouette is blurred as the effect blurs it (cards
// with the same outline and shadow share the stand-in's shadow). Each paint draws the stand-in's corners as they
// are and stretches its middle row and column along the card's sides, where a straight edge's
// shadow is the same at every point; then the card and its children paint straight onto the window,
// never into a picture of their own. The stand-in's shadow is made again when the card's size, the
// pixel ratio or the shadow changes. What lies under the opaque card is never drawn. A card whose
// fill lets its content through is drawn by the effect itself.
class KeptDropShadow final : public QGraphicsDropShadowEffect {
public:
    using Outline = std::function<void(QPainter&, const QRectF&)>;

    // `hairline` gives the alpha of the outline's hairline (-1 without one): with the corners,
    // what sets one opaque card's silhouette apart from another's of the same size.
    KeptDropShadow(QObject* parent, std::function<bool()> opaque, Outline outline, std::function<int()> hairline,
                   double cornerRadius)
        : QGraphicsDropShadowEffect(parent),
          opaque_(std::move(opaque)),
          outline_(std::move(outline)),
          hairline_(std::move(hairline)),
          cornerRadius_(cornerRadius) {}

protected:
    void draw(QPainter* painter) override {
        if (!opaque_() || (blurRadius() <= 0 && offset().isNull())) {
            QGraphicsDropShadowEffect::draw(painter);
            return;
        }
        // The card where the painter draws it (a device rectangle would lose a pixel on the right and
        // bottom edges).
        const QRectF bounds = painter->worldTransform().mapRect(sourceBoundingRect(Qt::LogicalCoordinates));
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
        if (!bounds.isEmpty()) {
            const Key key{bounds.size(), ratio, color(), blurRadius(), offset()};
            if (!(key == key_) || kept_.shadow.isNull()) {
                key_ = key;
                kept_ = shadowAlone(bounds.size(), ratio);
            }
            // In device pixels, as the effect draws.
            painter->save();
            painter->setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
            drawKept(*painter, QRectF(shadowArea(bounds).topLeft() * ratio, kept_.whole),
                     QRectF(bounds.topLeft() * ratio, bounds.size() * ratio), ratio);
            painter->restore();
        }
        if (onScreen(painter)) {
            drawSource(painter);
            return;
        }
        // Rendered into a picture (a screenshot): the card's own picture goes over the shadow, as the
        // effect draws it.
        QPoint origin;
        const QPixmap picture = sourcePixmap(Qt::DeviceCoordinates, &origin, NoPad);
        const QTransform kept = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawPixmap(origin, picture);
        painter->setWorldTransform(kept);
    }

private:
    // Whether the painter draws the window itself: then the card and its children paint straight
    // onto it. Into anything else (QWidget::render) the card is drawn through its picture, as the
    // effect's own source drawing would place it a second time at its offset.
    bool onScreen(QPainter* painter) const {
        const QWidget* card = qobject_cast<const QWidget*>(parent());
        QBackingStore* store = card != nullptr ? card->window()->backingStore() : nullptr;
        return store != nullptr && painter->device() == store->paintDevice();
    }

    struct ShadowKey {
        QSizeF small;
        qreal ratio = 0;
        QColor color;
        qreal blur = 0;
        QPointF offset;
        double cornerRadius = 0;
        int hairline = 0;
        bool operator==(const ShadowKey&) const = default;
    };

    struct Key {
        QSizeF size;
        qreal ratio = 0;
        QColor color;
        qreal blur = 0;
        QPointF offset;
        bool operator==(const Key&) const = default;
    };

    // The stand-in's shadow and how it stretches, in pixels: `left` columns and `right` columns are
    // drawn as they are at either side, the column at `left` is repeated between them; the same for
    // rows with `top` and `bottom`.
    struct Kept {
        QImage shadow;
        QSize whole;  // the stretched shadow's size
        int left = 0, top = 0, right = 0, bottom = 0;
    };

    // Where the effect draws the shadow of `card`: the card moved by the offset, widened by the
    // blur radius on every side.
    QRectF shadowArea(const QRectF& card) const {
        const qreal blur = blurRadius();
        return card.translated(offset()).adjusted(-blur, -blur, blur, blur);
    }

    // The shadow alone of an opaque card of `size` at `ratio`.
    Kept shadowAlone(const QSizeF& size, qreal ratio) const {
        const qreal blur = blurRadius();
        // Each side of the stand-in keeps, from either end, the corner and what the blur reaches
        // past it; one point between them is the straight edge that is stretched.
        const qreal reach = std::ceil(cornerRadius_ + 2 * blur + 2);
        const QSizeF small(std::min(size.width(), 2 * reach + 1), std::min(size.height(), 2 * reach + 1));

        Kept kept;
        kept.shadow = standInShadow(small, ratio);
        const int sourceWidth = kept.shadow.width(), sourceHeight = kept.shadow.height();
        kept.whole = small == size ? kept.shadow.size()
                                   : (shadowArea(QRectF(QPointF(0, 0), size)).size() * ratio).toSize();
        kept.left = small.width() < size.width() ? int(std::lround((blur + reach) * ratio)) : sourceWidth;
        kept.top = small.height() < size.height() ? int(std::lround((blur + reach) * ratio)) : sourceHeight;
        kept.right = std::max(0, sourceWidth - kept.left - std::max(1, int(std::lround(ratio))));
        kept.bottom = std::max(0, sourceHeight - kept.top - std::max(1, int(std::lround(ratio))));
        return kept;
    }

    // The shadow of a stand-in of `small` at `ratio`, in pixels, covering its shadow area. Cards of
    // the same outline and shadow share one: every large card's stand-in is the same.
    QImage standInShadow(const QSizeF& small, qreal ratio) const {
        const ShadowKey key{small, ratio, color(), blurRadius(), offset(), cornerRadius_, hairline_()};
        static std::deque<std::pair<ShadowKey, QImage>> made;
        for (const auto& [madeKey, image] : made) {
            if (madeKey == key) return image;
        }
        // As the drop-shadow effect makes it: the silhouette's alpha blurred by Qt's own blur with
        // the effect's radius in pixels, then filled with the colour.
        const qreal blur = blurRadius();
        const QSizeF area = small + QSizeF(2 * blur, 2 * blur);
        QImage silhouette((area * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        silhouette.setDevicePixelRatio(ratio);
        silhouette.fill(Qt::transparent);
        {
            QPainter shape(&silhouette);
            outline_(shape, QRectF(QPointF(blur, blur), small));
        }
        QImage shadow(silhouette.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(ratio);
        shadow.fill(Qt::transparent);
        {
            QPainter into(&shadow);
            qt_blurImage(&into, silhouette, blur, false, true, 0);
            into.resetTransform();
            into.setCompositionMode(QPainter::CompositionMode_SourceIn);
            into.fillRect(QRectF(QPointF(0, 0), area), color());
        }
        shadow.setDevicePixelRatio(1);  // drawn in pixels
        constexpr std::size_t kept = 8;
        if (made.size() == kept) made.pop_front();
        made.emplace_back(key, shadow);
        return shadow;
    }

    // Draws the kept shadow stretched over `area`, leaving out the stretched parts that lie more than
    // two points inside `card` (the opaque card covers them).
    void drawKept(QPainter& painter, const QRectF& area, const QRectF& card, qreal ratio) const {
        const QImage& shadow = kept_.shadow;
        // Spans along one axis: where they land in the area and where they come from in the shadow.
        struct Span {
            int to, length, from, fromLength;
        };
        const auto spans = [](int whole, int source, int lead, int trail) {
            const int middle = std::max(0, whole - lead - trail);
            return std::array<Span, 3>{Span{0, std::min(lead, whole), 0, std::min(lead, whole)},
                                       Span{lead, middle, std::min(lead, source - 1), 1},
                                       Span{whole - trail, trail, source - trail, trail}};
        };
        // The parts of a span outside [inside, insideEnd): up to two, copied one to one.
        const auto outside = [](const Span& span, double inside, double insideEnd) {
            std::array<Span, 2> parts{};
            const int end = span.to + span.length;
            const int before = std::clamp(int(std::ceil(inside)), span.to, end);
            const int after = std::clamp(int(std::floor(insideEnd)), before, end);
            parts[0] = Span{span.to, before - span.to, span.from, before - span.to};
            parts[1] = Span{after, end - after, span.from + (after - span.to), end - after};
            return parts;
        };
        const std::array<Span, 3> columns =
            spans(kept_.whole.width(), shadow.width(), kept_.left, kept_.right);
        const std::array<Span, 3> rows =
            spans(kept_.whole.height(), shadow.height(), kept_.top, kept_.bottom);
        const double margin = 2 * ratio;
        const QRectF inside = card.adjusted(margin, margin, -margin, -margin).translated(-area.topLeft());
        const auto draw = [&](const Span& column, const Span& row) {
            if (column.length <= 0 || row.length <= 0) return;
            painter.drawImage(QRectF(area.left() + column.to, area.top() + row.to, column.length, row.length),
                              shadow, QRectF(column.from, row.from, column.fromLength, row.fromLength));
        };
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (r == 1 && c == 1) continue;  // under the card
                if (c == 1) {
                    // Stretched along the top or bottom side: only the rows outside the card.
                    for (const Span& part : outside(rows[r], inside.top(), inside.bottom()))
                        draw(columns[c], part);
                } else if (r == 1) {
                    for (const Span& part : outside(columns[c], inside.left(), inside.right()))
                        draw(part, rows[r]);
                } else {
                    draw(columns[c], rows[r]);
                }
            }
        }
    }

    std::function<bool()> opaque_;
    Outline outline_;
    std::function<int()> hairline_;
    double cornerRadius_;
    Key key_;
    Kept kept_;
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
            [this](QPainter& painter, const QRectF& bounds) { paintShape(painter, bounds, true); },
            [this] { return stroke_ ? stroke_->resolved(Appearance::shared().current()).alpha() : -1; }, cornerRadius_);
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
