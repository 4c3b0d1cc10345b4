// The windowed application's parts of the environment: the widget shell, alerts that stay above
// the hold window, and every window of the interface.
#pragma once

#include "app/controller/AppEnvironment.h"

namespace gw {

void useWidgetWindows(AppEnvironment& environment);

// How the desktop ties the windows to the menu entry: the desktop file name, the window class and
// the icon. Before any window is made (useWidgetWindows calls it).
void applyDesktopIdentity();

}  // namespace gw
