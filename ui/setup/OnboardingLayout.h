// Where the onboarding canvas puts its step-dependent elements. The canvas is 728 × 524; its top
// (header, icon, step count, title) and its bottom row (Back, the step dots, the primary button)
// never move. Between them, from y 240 to 440, each step stacks its body, then its own control,
// then the status line (and on the default-browser step the "Continue without it" link), so no
// two elements meet whatever the step. The consent step has no status to show: its list gets all
// the room below the body, so that its first request kinds show whole before any scrolling. The
// body gets the height its text needs, limited so that what follows it still fits.
#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include "ui/setup/OnboardingStep.h"

namespace gw::OnboardingLayout {

inline constexpr double windowWidth = 728;
inline constexpr double windowHeight = 524;
inline constexpr double headerHeight = 60;

inline constexpr double contentTop = 240;
inline constexpr double contentBottom = 440;
inline constexpr double bodyX = 84;
inline constexpr double bodyWidth = 560;

// The fixed frames.
inline const QRectF chip{326, 80, 76, 76};
inline const QRectF icon{338, 92, 52, 52};
inline const QRectF eyebrow{40, 170, 648, 14};
inline const QRectF title{40, 194, 648, 38};
inline const QRectF backButton{40, 452, 88, 32};
inline const QRectF primaryButton{552, 452, 136, 32};
// The dots sit on the bottom row, centred between Back and the primary button.
QRectF dotsGroup(int steps);
// The primary button: at least 136 wide, wider for a longer title, right edge at 688.
QRectF primaryButtonFrame(double titleWidth);

// What the step-dependent part of the layout needs to know.
struct Input {
    OnboardingStep step = OnboardingStep::welcome;
    double bodyTextHeight = 0;  // the body's height at bodyWidth, unlimited
    QSizeF checkbox;            // sizes to fit
    QSizeF readMore;
    QSizeF continueAnyway;
};

struct Frames {
    QRectF body;
    QRectF consentCard;     // consent only
    QRectF dropdown;        // pickBrowser only
    QRectF demoButton;      // tryIt only
    QRectF checkbox;        // ready only
    QRectF readMore;        // honesty only
    QRectF continueAnyway;  // defaultBrowser only
    QRectF status;          // every step but consent, whose list reaches the bottom of the band
};

Frames frames(const Input& input);

// Where the window goes on a screen's visible area (Qt coordinates, y growing downwards): centred
// horizontally and raised 78.6 above the vertical centre, but never above or left of the visible
// area (on a short screen the title bar stays reachable).
QPoint windowOrigin(const QRect& visible);

}  // namespace gw::OnboardingLayout
