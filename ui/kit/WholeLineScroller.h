// Keeps a short scrolling list of wrapped text showing whole lines only: the area scrolls from one
// line to the next (a wheel step, an arrow key or a dragged thumb lands on the top of a line) and
// a line the bottom edge would cut is hidden until it fits. The lines are those of the
// AttributedLabels inside the area's widget, measured afresh after every layout change.
#pragma once

#include <QObject>

#include <vector>

class QScrollArea;

namespace gw {

class WholeLineScroller final : public QObject {
    Q_OBJECT
public:
    // Follows `area` (which owns this object) for the rest of its life.
    explicit WholeLineScroller(QScrollArea* area);

    struct Line {
        int top = 0;
        int bottom = 0;
    };
    // Every text line of the list, in the widget's coordinates, top to bottom.
    std::vector<Line> lines() const;
    // The scroll positions the area rests at: 0, every line's top, and the end.
    std::vector<int> stops() const;
    // The height of the viewport left uncovered at the current position: its full height, less
    // the part of a line the bottom edge would cut.
    int visibleHeight() const;
    // The height at the viewport's top covered because the top edge cuts a line (only at the very
    // end of the list, where the last position need not be a line's top).
    int hiddenTop() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void snap(int value);
    void updateMask();

    QScrollArea* area_;
    int lastValue_ = 0;
    bool snapping_ = false;
};

}  // namespace gw
