/*
 * Maps each state of the pane to the localized sentence its gate shows, or to an empty text when
 * checks may run.
 */
#include "online/cloudcheck/PaneAvailability.h"

#include "stores/Localization.h"

namespace gw {

std::string cloudCheckPaneGateText(CloudCheckPaneAvailability availability) {
    switch (availability) {
    case CloudCheckPaneAvailability::available: return {};
    case CloudCheckPaneAvailability::needsSetup:
        return T("Finish setup and accept the network disclosure before using this online service.");
    case CloudCheckPaneAvailability::disabledByPolicy: return T("Cloud Check is disabled by your organization.");
    case CloudCheckPaneAvailability::noServer: return T("Cloud Check isn\u2019t available in this copy of Glintwatch.");
    }
    // A value outside the enumeration ends here and reads like `available`.
    return {};
}

}  // namespace gw
