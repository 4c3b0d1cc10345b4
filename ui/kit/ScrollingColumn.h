// The scrolling centred column the dashboard and About share. Built in code, main thread only.
#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace gw {

// The scrolling centred column of the dashboard and About: a scroll area filling `view` whose
// document holds `stack` (vertical, spacing 16) centred, 24 from the top and bottom, at most the
// document width − 48 and 560 wide until the pane changes it. The column width is the stack's
// fixed maximum; `setColumnWidth` applies a new one.
struct ScrollingColumn {
    QScrollArea* scroll = nullptr;
    QWidget* document = nullptr;
    QWidget* column = nullptr;  // holds `stack`
    QVBoxLayout* stack = nullptr;
    double width = 560;
    // Changes the column width; false when it was already that width.
    bool setColumnWidth(double width);
    // Fits the column to a pane `paneWidth` wide (columnWidthFor) and sets `isWide` to whether the
    // pane is at least wideLayoutWidth; true when `isWide` changed (the pane then rebuilds).
    bool fitToPane(double paneWidth, bool& isWide);
    // The wide arrangement, added to `stack`: `left` (flexible) and `right` (300 wide, at the top)
    // side by side, 24 apart, each stacking its views with spacing 16 above a stretch. Takes
    // ownership of both layouts.
    void addTwoColumns(QVBoxLayout* left, QVBoxLayout* right);
};
ScrollingColumn installScrollingStack(QWidget* view);
// The column width for a pane `paneWidth` wide: 560 below 880, else min(1100, paneWidth − 48).
double columnWidthFor(double paneWidth);
// The wide arrangement starts at this pane width.
inline constexpr double wideLayoutWidth = 880;

}  // namespace gw
