// The application controller's face toward the menu-bar panel and its status item.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/controller/AppState.h"
#include "app/windows/MainSection.h"
#include "stores/LoginItem.h"

namespace gw {

class HoldWindowInterface;
class Updates;

class PanelHost {
public:
    virtual ~PanelHost() = default;

    // The panel's fix link.
    virtual void performFix(AppStateFix fix) = 0;
    // The status item's "Run Setup Again…" item.
    virtual void showOnboarding() = 0;
    // The gear (settings), the last-checked row (activity), the Open row (dashboard) and the About
    // item (about).
    virtual void openMain(MainSection section) = 0;
    // Hands an address to the effective target browser ("Contact Support"); a refused hand-off is
    // reported by the host's own alert. The completion, when given, gets the success flag.
    virtual void forward(const std::string& url, std::function<void(bool)> completion) = 0;
    // The held-link row brings this window forward.
    virtual HoldWindowInterface* holdWindow() const = 0;
    // Whether "Check for Updates…" is offered: only with a started updater.
    virtual Updates& updates() = 0;

    // Members the controller provides with its settings actions, its main menu and the problem
    // report; a host without them does nothing for these commands.
    // The pause link: inverts the local "paused" setting.
    virtual void panelDidTogglePause() {}
    // "Open at Login"; answers whether the login item now has the requested state.
    virtual bool setLoginItemEnabled(bool) { return false; }
    // "Report a Problem…" (no prefill from the panel).
    virtual void openProblemReport(const std::optional<std::string>&) {}
    // "Check for Updates…".
    virtual void checkForUpdates() {}
    // "Copy Diagnostics".
    virtual void copyDiagnostics() {}
    // The check mark of "Open at Login".
    virtual LoginItem::Status loginItemStatus() const { return LoginItem::status(); }
};

}  // namespace gw
