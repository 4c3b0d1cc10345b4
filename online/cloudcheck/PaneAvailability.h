// Whether the Cloud Check pane of the main window may run checks, and the text of its gate when not.
#pragma once

#include <string>

namespace gw {

enum class CloudCheckPaneAvailability {
    available,         // the pane offers its submit row
    needsSetup,        // a gate with a setup button: the network disclosure is not accepted yet
    disabledByPolicy,  // a gate: the organization has turned Cloud Check off
    noServer,          // a gate: this copy names no server, so no check could be answered
};

// The gate's localized text; empty for `available`.
std::string cloudCheckPaneGateText(CloudCheckPaneAvailability availability);

}  // namespace gw
