// The widget windows of setup, onboarding and the default-browser guide, kept as the controller
// makes them, so that a test can click through them as the user does.
#pragma once

#include <memory>
#include <utility>

#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw::test {

struct SetupWindows {
    OnboardingWindow* onboarding = nullptr;  // null until made
    DefaultBrowserGuide* guide = nullptr;

    // `environment` makes the widget windows, and each of these two is kept here as it is made.
    void watch(AppEnvironment& environment) {
        useWidgetWindows(environment);
        environment.windows.makeOnboardingWindow = [this, make = environment.windows.makeOnboardingWindow](
                                                       OnboardingWindowInterface::Callbacks callbacks) {
            auto made = make(std::move(callbacks));
            onboarding = dynamic_cast<OnboardingWindow*>(made.get());
            return made;
        };
        environment.windows.makeDefaultBrowserGuide = [this, make = environment.windows.makeDefaultBrowserGuide](
                                                          DefaultBrowserGuideInterface::Callbacks callbacks) {
            auto made = make(std::move(callbacks));
            guide = dynamic_cast<DefaultBrowserGuide*>(made.get());
            return made;
        };
    }
};

}  // namespace gw::test
