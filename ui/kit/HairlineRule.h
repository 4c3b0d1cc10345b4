// A one-line separator filled with Theme::line: 1 pixel thick across the owner's layout, any length
// along it. A decoration: its owner paints it, and it is never an accessibility element.
#pragma once

#include "ui/kit/Decoration.h"

namespace gw {

class HairlineRule final : public Decoration {
public:
    // A horizontal rule spans the width; a vertical one the height.
    explicit HairlineRule(QWidget* owner, Qt::Orientation orientation = Qt::Horizontal, int thickness = 1);

    Qt::Orientation orientation() const { return orientation_; }

    void paint(QPainter& painter) const override;

private:
    Qt::Orientation orientation_;
};

}  // namespace gw
