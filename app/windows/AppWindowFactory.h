// How the application controller makes the windows of the interface. The windowed application's
// shell sets every maker (app/shell/WidgetWindows.h); a maker left unset means no such window, and
// the controller goes on without it (a build without windows, and tests that watch only some).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/windows/CheckLinkPromptInterface.h"
#include "app/windows/DefaultBrowserGuideInterface.h"
#include "app/windows/FlightCheckWindowInterface.h"
#include "app/windows/HoldWindowInterface.h"
#include "app/windows/MainWindowInterface.h"
#include "app/windows/MenuBarPanelInterface.h"
#include "app/windows/OnboardingWindowInterface.h"
#include "app/windows/ProblemReportWindowInterface.h"

namespace gw {

class FlightCheckServing;
class MainWindowHost;
class PanelHost;

struct AppWindowFactory {
    std::function<std::unique_ptr<HoldWindowInterface>()> makeHoldWindow;
    std::function<std::unique_ptr<MenuBarPanelInterface>(PanelHost*)> makePanel;
    std::function<std::unique_ptr<MainWindowInterface>(MainWindowHost*)> makeMainWindow;
    std::function<std::unique_ptr<DefaultBrowserGuideInterface>(DefaultBrowserGuideInterface::Callbacks)>
        makeDefaultBrowserGuide;
    std::function<std::unique_ptr<OnboardingWindowInterface>(OnboardingWindowInterface::Callbacks)>
        makeOnboardingWindow;
    std::function<std::unique_ptr<CheckLinkPromptInterface>(CheckLinkPromptInterface::Purpose,
                                                            CheckLinkPromptInterface::Callbacks)>
        makeCheckLinkPrompt;
    // The problem-report form with both reports and an optional description.
    std::function<std::unique_ptr<ProblemReportWindowInterface>(
        ProblemReportHost*, const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog,
        const std::optional<std::string>& prefill)>
        makeProblemReportWindow;
    // The window is given the Flight Check client as its service; it keeps it for its lifetime.
    std::function<std::unique_ptr<FlightCheckWindowInterface>(FlightCheckServing&, FlightCheckWindowInterface::Callbacks)>
        makeFlightCheckWindow;
};

}  // namespace gw
