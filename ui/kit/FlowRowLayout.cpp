#include "ui/kit/FlowRowLayout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace gw {

FlowRowLayout::FlowRowLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowRowLayout::~FlowRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowRowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowRowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowRowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowRowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowRowLayout::expandingDirections() const { return {}; }

bool FlowRowLayout::hasHeightForWidth() const { return true; }

int FlowRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowRowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        width += size.width() + (shown++ > 0 ? spacing_ : 0);
        height = std::max(height, size.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width, height).grownBy(margins);
}

QSize FlowRowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    return size.grownBy(contentsMargins());
}

void FlowRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowRowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool mirrored = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
    // Lines first, then each line's views centred on its height.
    struct Placed {
        QLayoutItem* item;
        QSize size;
        int x;
    };
    std::vector<std::vector<Placed>> lines(1);
    int x = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX)).expandedTo(item->minimumSize());
        if (!lines.back().empty() && x + spacing_ + size.width() > area.width()) {
            lines.emplace_back();
            x = 0;
        }
        if (!lines.back().empty()) x += spacing_;
        lines.back().push_back({item, size, x});
        x += size.width();
    }
    int y = area.top();
    bool first = true;
    for (const std::vector<Placed>& line : lines) {
        if (line.empty()) continue;
        if (!first) y += lineSpacing_;
        first = false;
        int height = 0;
        for (const Placed& each : line) height = std::max(height, each.size.height());
        if (place) {
            for (const Placed& each : line) {
                const int left = mirrored ? area.right() + 1 - each.x - each.size.width() : area.left() + each.x;
                each.item->setGeometry(QRect(QPoint(left, y + (height - each.size.height()) / 2), each.size));
            }
        }
        y += height;
    }
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

}  // namespace gw
