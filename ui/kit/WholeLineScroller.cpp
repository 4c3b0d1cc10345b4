#include "ui/kit/WholeLineScroller.h"

#include <QEvent>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "ui/kit/AttributedLabel.h"

namespace gw {

WholeLineScroller::WholeLineScroller(QScrollArea* area) : QObject(area), area_(area) {
    area_->viewport()->installEventFilter(this);
    if (area_->widget()) area_->widget()->installEventFilter(this);
    connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { snap(value); });
    connect(area_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateMask(); });
}

std::vector<WholeLineScroller::Line> WholeLineScroller::lines() const {
    std::vector<Line> found;
    QWidget* list = area_->widget();
    if (!list) return found;
    for (AttributedLabel* label : list->findChildren<AttributedLabel*>()) {
        if (!label->isVisibleTo(list) || label->width() <= 0) continue;
        const int count = std::max(1, TextBlock::lineCount(label->text(), label->width()));
        const double height = TextBlock::height(label->text(), label->width(), 0) / count;
        const int top = label->mapTo(list, QPoint(0, 0)).y();
        for (int i = 0; i < count; ++i) {
            found.push_back({top + int(std::floor(i * height)), top + int(std::ceil((i + 1) * height))});
        }
    }
    std::sort(found.begin(), found.end(), [](const Line& a, const Line& b) { return a.top < b.top; });
    return found;
}

std::vector<int> WholeLineScroller::stops() const {
    const int end = area_->verticalScrollBar()->maximum();
    std::vector<int> positions{0};
    for (const Line& line : lines()) {
        if (line.top > 0 && line.top < end) positions.push_back(line.top);
    }
    positions.push_back(end);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

int WholeLineScroller::visibleHeight() const {
    const int top = area_->verticalScrollBar()->value();
    const int height = area_->viewport()->height();
    const int bottom = top + height;
    int shown = height;
    for (const Line& line : lines()) {
        // A line the bottom edge cuts is hidden from its top down, with anything after it.
        if (line.top < bottom && line.bottom > bottom && line.top >= top) {
            shown = std::min(shown, line.top - top);
        }
    }
    return std::max(shown, 0);
}

int WholeLineScroller::hiddenTop() const {
    const int top = area_->verticalScrollBar()->value();
    int hidden = 0;
    for (const Line& line : lines()) {
        if (line.top < top && line.bottom > top) hidden = std::max(hidden, line.bottom - top);
    }
    return hidden;
}

void WholeLineScroller::snap(int value) {
    if (snapping_) return;
    const std::vector<int> positions = stops();
    // The nearest resting place in the direction of travel, so every step moves at least a line.
    int target = value;
    if (value > lastValue_) {
        const auto next = std::lower_bound(positions.begin(), positions.end(), value);
        target = next != positions.end() ? *next : positions.back();
    } else if (value < lastValue_) {
        auto next = std::upper_bound(positions.begin(), positions.end(), value);
        target = next != positions.begin() ? *(next - 1) : positions.front();
    }
    lastValue_ = target;
    if (target != value) {
        snapping_ = true;
        area_->verticalScrollBar()->setValue(target);
        snapping_ = false;
    }
    updateMask();
}

void WholeLineScroller::updateMask() {
    QWidget* viewport = area_->viewport();
    const int shown = visibleHeight();
    const int hidden = std::min(hiddenTop(), shown);
    if (shown >= viewport->height() && hidden == 0) {
        viewport->clearMask();
    } else {
        viewport->setMask(QRegion(0, hidden, viewport->width(), shown - hidden));
    }
}

bool WholeLineScroller::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        updateMask();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace gw
