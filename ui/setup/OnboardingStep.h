// The pages of the first-run onboarding, in order, with what each shows: title, symbol, body and
// the title of its primary button. Texts are looked up in the string table when asked for.
#pragma once

#include <QString>

#include <array>

namespace gw {

enum class OnboardingStep { welcome, honesty, consent, defaultBrowser, pickBrowser, tryIt, ready };

namespace OnboardingSteps {

inline constexpr std::array<OnboardingStep, 7> all = {
    OnboardingStep::welcome,     OnboardingStep::honesty, OnboardingStep::consent, OnboardingStep::defaultBrowser,
    OnboardingStep::pickBrowser, OnboardingStep::tryIt,   OnboardingStep::ready};

// 1 for welcome … 7 for ready.
int number(OnboardingStep step);
// The name used for screenshots and logs: "welcome", "defaultBrowser"…
const char* name(OnboardingStep step);

// The product tagline: the welcome title and the header's small heading.
QString tagline();
QString title(OnboardingStep step);
// The system symbol drawn in the chip (welcome: only without the brand mark).
QString symbol(OnboardingStep step);
// The body of every step but ready, whose body depends on the default-browser role. Without a
// tray icon on the desktop no text speaks of one.
QString body(OnboardingStep step, bool trayShown = true);
// The default-browser step's body, saying plainly whether Glintwatch holds the role now.
QString defaultBrowserBody(bool isDefaultBrowser);
// The ready step's body: its lead follows whether Glintwatch holds the role now; without a tray
// icon on the desktop it says how to reach Glintwatch instead of pointing at the icon.
QString readyBody(bool isDefaultBrowser, bool trayShown = true);
// The primary button's title on entering the step (the default-browser step's "Make Glintwatch
// Default" turns into "Continue" while Glintwatch holds the role).
QString primaryTitle(OnboardingStep step);

}  // namespace OnboardingSteps

}  // namespace gw
