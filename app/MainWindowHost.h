// The application controller's face toward the main window and its panes.
#pragma once

#include <optional>
#include <string>

#include "app/AppState.h"
#include "app/LinkSource.h"
#include "engine/WebURL.h"

namespace gw {

class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;

    // Checks a link again (a history entry), on the same road as a clicked link.
    virtual void handleClickedURL(const WebURL& link, const std::optional<LinkSource>& source) = 0;
    // The built-in demonstration hold; sourceApp is a localized name ("Dashboard demonstration").
    virtual void presentDemoHold(const std::string& sourceApp) = 0;
    // The footer's and the dashboard banner's fix button.
    virtual void performFix(AppStateFix fix) = 0;
    virtual void updateActivationPolicy() = 0;
    virtual void showOnboarding() = 0;
    virtual void showDefaultBrowserGuide() = 0;
};

}  // namespace gw
