// The first-run onboarding window as the application controller uses it. Created when shown,
// released when its finish step has run.
#pragma once

namespace gw {

class OnboardingWindowInterface {
public:
    virtual ~OnboardingWindowInterface() = default;

    // Places the window on the first screen, a little above its centre.
    virtual void centreOnMenuBarScreen() = 0;
    // Makes the window key and brings it to the front.
    virtual void bringToFront() = 0;
    // Starts, once per window, the one-second re-check of the default-browser role.
    virtual void startWatching() = 0;
    // True once the user has advanced from the last step.
    virtual bool completed() const = 0;
};

}  // namespace gw
