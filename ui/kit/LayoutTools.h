// Small layout helpers the panes share: centring, pinning to the top, emptying, spacing.
#pragma once

#include <QWidget>

class QBoxLayout;
class QLayout;
class QLayoutItem;

namespace gw {

// A row centring a wrapping label at most `maxWidth` wide, so it wraps at the width it is given
// (an aligned item of a column would be measured at the column's full width).
QLayout* centeredRow(QWidget* label, double maxWidth);
// A layout holding `item` at its top (decorations centre themselves in the room they are given).
QLayout* pinnedToTop(QLayoutItem* item);
// Empties a layout: its widgets (also those of nested layouts) are hidden and deleted later, its
// nested layouts and other items deleted now.
void clearLayout(QLayout* layout);
// A plain layout item spacer of a fixed height, for a custom space after a view in a column.
void addSpace(QBoxLayout* layout, int pixels);

}  // namespace gw
