// A dialog the page opens (an alert, a confirmation, a prompt, a page asking not to be left) holds
// the page until it is answered. Whoever reads the visit's events, the watch or the presses after
// it, hands each to dismissDialog, so every dialog is dismissed the same way and at once.
#pragma once

#include "services/scanner/DevToolsPipe.h"

namespace gw::scanner {

// The event that tells of a dialog (it is among the events a visit reads).
inline constexpr const char* dialogEvent = "Page.javascriptDialogOpening";

// Dismisses the dialog the event tells of, in the session it came from; false when the event is
// no dialog's.
bool dismissDialog(DevToolsPipe& pipe, const DevToolsEvent& event);

}  // namespace gw::scanner
