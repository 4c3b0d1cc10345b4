// A tinted symbol on a rounded square or a circle of the same tint at 15%. A decoration: its owner
// paints it, and it is never an accessibility element.
#pragma once

#include <QString>

#include <optional>

#include "ui/kit/Decoration.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

class IconWell final : public Decoration {
public:
    // Without a point size the symbol is drawn at 0.45 × the diameter. Without a symbol, or with a
    // name the catalog does not know, only the tinted background is drawn.
    IconWell(QWidget* owner, const std::optional<QString>& symbol, DynamicColor tint, double diameter,
             bool circular, std::optional<double> pointSize = std::nullopt);

    // Replaces the symbol and the tint.
    void set(const std::optional<QString>& symbol, DynamicColor tint);

    const std::optional<QString>& symbol() const { return symbol_; }
    DynamicColor tint() const { return tint_; }
    bool circular() const { return circular_; }
    double diameter() const { return diameter_; }
    double pointSize() const { return pointSize_; }

    void paint(QPainter& painter) const override;
    // Draws a well in `bounds` without a layout item (table cells painted by their delegate).
    static void paint(QPainter& painter, const QRectF& bounds, const std::optional<QString>& symbol, DynamicColor tint,
                      bool circular, double pointSize);

private:
    std::optional<QString> symbol_;
    DynamicColor tint_;
    bool circular_;
    double diameter_;
    double pointSize_;
};

}  // namespace gw
