// A rounded card: a fill and an optional 1-pixel outline (a tint replaces both with the tint at 7%
// and 22%), an optional shadow, and an optional content column. The shadow is a drop-shadow effect
// drawn outside the card, so the card's size and its content's are what the layout gives them.
// The card itself paints; it is a plain container to assistive technology.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/kit/DynamicColor.h"

class QGraphicsDropShadowEffect;
class QGridLayout;

namespace gw {

// A theme colour at an opacity (a layer colour made from a tint).
struct SurfaceColor {
    DynamicColor base;
    double opacity = 1.0;
    QColor resolved(AppearanceKind kind) const;
    bool operator==(const SurfaceColor&) const = default;
};

// The card's shadow for an appearance, in the interface's coordinates (y grows downwards).
struct CardShadow {
    double opacity = 0;
    double radius = 0;
    QPointF offset;
    // Dark appearances: 0.28, 10, 1 down; light: 0.10, 14, 3 down.
    static CardShadow forAppearance(AppearanceKind kind);
};

class CardSurface : public QWidget {
    Q_OBJECT
public:
    // With a tint, the fill is the tint at 7% and the outline the tint at 22% (fill and stroke are
    // then not used). With a content inset the content column (vertical, spacing 8) is laid out in
    // the card at that inset; without one the column is never placed and the card is a background
    // for views the caller places.
    CardSurface(DynamicColor fill, std::optional<DynamicColor> stroke, std::optional<DynamicColor> tint,
                std::optional<double> contentInset, double radius, bool elevated, QWidget* parent = nullptr);
    ~CardSurface() override;

    // The content column.
    QVBoxLayout* content() const { return content_; }
    const SurfaceColor& fill() const { return fill_; }
    const std::optional<SurfaceColor>& stroke() const { return stroke_; }
    double cornerRadius() const { return cornerRadius_; }
    bool elevated() const { return elevated_; }

    // Adds a layout (or a view) to the card with every edge `inset` inside the card's edges.
    void embed(QLayout* stack, double inset);
    void contain(QWidget* view, double inset);

    // The shadow effect while the card is elevated (null otherwise).
    QGraphicsDropShadowEffect* shadowEffect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Re-applies the shadow for the current appearance.
    void applyStyle();
    // The card's fill and outline in `bounds`; as a silhouette, in black with their coverage.
    void paintShape(QPainter& painter, const QRectF& bounds, bool silhouette) const;
    void addPinned(QLayoutItem* item, double inset);

    QVBoxLayout* content_;
    std::unique_ptr<QVBoxLayout> unplacedContent_;
    QGridLayout* frame_;
    SurfaceColor fill_;
    std::optional<SurfaceColor> stroke_;
    double cornerRadius_;
    bool elevated_;
};

// The standard card of the main window's columns (the dashboard and About): raised ground,
// hairline, radius 14, elevated, content inset 18, a vertical content column with the given spacing.
CardSurface* standardCard(double spacing = 8);

}  // namespace gw
