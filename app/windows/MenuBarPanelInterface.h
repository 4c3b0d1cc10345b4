// The status item and its panel as the application controller uses them. Created when launching
// finishes, for the controller as its PanelHost.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/windows/PanelSnapshot.h"

namespace gw {

class MenuBarPanelInterface {
public:
    virtual ~MenuBarPanelInterface() = default;

    // Opens the panel under the status item, first filling its introduction card when a text is
    // given, and refreshes it every second while it is shown.
    virtual void present(const std::optional<std::string>& introduction) = 0;
    // Opens the panel like present() with an introduction written for a desktop without a tray;
    // should a tray show the item while that introduction is up, it turns into `withTray`.
    virtual void presentWithoutTray(const std::string& introduction, const std::string& withTray) {
        (void)withTray;
        present(introduction);
    }
    // Renders a snapshot: icon and badge, state card and fix, hold row, last link, today's counts.
    virtual void apply(const PanelSnapshot& snapshot) = 0;
    // Run every second while the panel is shown.
    virtual void setOnTick(std::function<void()> onTick) = 0;
    // Closes the panel when it is shown (a popup or, without a tray, a window).
    virtual void close() {}
};

}  // namespace gw
