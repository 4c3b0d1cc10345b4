// The application controller's face toward the menu-bar panel.
#pragma once

#include "app/AppState.h"

namespace gw {

class PanelHost {
public:
    virtual ~PanelHost() = default;

    // The panel's fix button.
    virtual void performFix(AppStateFix fix) = 0;
    // The panel's "Run Setup Again…" item.
    virtual void showOnboarding() = 0;
};

}  // namespace gw
