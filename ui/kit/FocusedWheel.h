// Value controls (a dropdown, a spin box, a slider) that take the wheel only while they have
// keyboard focus. Over an unfocused one a wheel turn goes on to the views around it, so scrolling
// a pane whose controls pass under the pointer scrolls the pane and changes no value; once a click
// or Tab has given the control focus, the wheel steps its value as usual. Main thread only.
#pragma once

class QWidget;

namespace gw::FocusedWheel {

// Makes `control` such a control: the wheel no longer gives it focus, and wheel events that reach
// it while it has none go to its parent, then up the chain of parents until a view takes them
// (the scroll area of the pane) or the window is reached.
void apply(QWidget* control);

}  // namespace gw::FocusedWheel
