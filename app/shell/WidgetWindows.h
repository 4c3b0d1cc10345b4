// The windowed application's parts of the environment: the widget shell, alerts that stay above
// the hold window, and the windows of the interface in place of the stand-ins.
#pragma once

#include "app/controller/AppEnvironment.h"

namespace gw {

void useWidgetWindows(AppEnvironment& environment);

}  // namespace gw
