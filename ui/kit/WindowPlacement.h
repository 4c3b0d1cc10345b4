// Where a window first appears.
#pragma once

class QWidget;

namespace gw::WindowPlacement {

// Moves the window's frame to the centre of the visible area of its screen (the primary screen
// when it has none yet). Call before the window is shown; a compositor may still place it itself.
void centerOnScreen(QWidget* window);

}  // namespace gw::WindowPlacement
