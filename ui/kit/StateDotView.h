// The coloured status dot beside a row's label.
#pragma once

#include <QWidget>

#include "ui/kit/DynamicColor.h"

namespace gw {

// A dot 8 across at the leading edge, centred in a 14-high box, so a top-aligned row centres it on
// the first line of the label beside it.
class StateDotView final : public QWidget {
    Q_OBJECT
public:
    explicit StateDotView(DynamicColor color, QWidget* parent = nullptr);
    DynamicColor color() const { return color_; }
    void setColor(DynamicColor color);
    QSize sizeHint() const override { return {8, 14}; }
    QSize minimumSizeHint() const override { return {8, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor color_;
};

}  // namespace gw
