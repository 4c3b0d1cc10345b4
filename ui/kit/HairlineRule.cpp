#include "ui/kit/HairlineRule.h"

#include <QPainter>

#include <algorithm>

#include "ui/kit/Theme.h"

namespace gw {

HairlineRule::HairlineRule(QWidget* owner, Qt::Orientation orientation, int thickness)
    : Decoration(owner), orientation_(orientation) {
    const int line = std::max(1, thickness);
    if (orientation == Qt::Horizontal)
        setPreferredSize(QSize(1, line), Qt::Horizontal);
    else
        setPreferredSize(QSize(line, 1), Qt::Vertical);
}

void HairlineRule::paint(QPainter& painter) const {
    painter.fillRect(geometry(), Theme::line.color());
}

}  // namespace gw
