// Screen-reader help for the main window: moving the reader's focus to a pane's title when a
// section is shown, and the spoken value of the dashboard's chart. Main thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace gw::MainWindowAccessibility {

// The first widget inside `view` (itself included), depth first, parent before children, children
// in stacking order, that is named as a pane title (PaneHeader::navigationTargetName) and is not
// hidden from assistive technology; null when there is none.
QWidget* firstHeading(QWidget* view);

// Only for a view in a visible window: on the next turn of the event loop, if the view and its
// heading still exist, the window is still visible and the heading is still in it, the reader's
// focus moves to the heading (a layout change on the view, then a focus event on the heading).
void focusFirstHeading(QWidget* view);

// What moving the reader's focus does: by default a layout change posted on the view, then a focus
// event on the heading, through Qt's accessibility bridge. Tests install their own; an empty
// function restores the default.
using FocusSink = std::function<void(QWidget* view, QWidget* heading)>;
void setFocusSink(FocusSink sink);

// "label: N links checked" for each pair of label and point (extra elements of the longer list are
// ignored), joined with "; ". Localized.
QString chartValue(const std::vector<int>& points, const QStringList& labels);

}  // namespace gw::MainWindowAccessibility
