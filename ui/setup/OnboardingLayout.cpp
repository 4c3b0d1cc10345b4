/*
 * Turns sizes measured by the caller into rectangles, touching no widget and keeping no state.
 * frames() switches on the step twice: first to add up the height that must follow the body, then
 * to walk a running y down the band and place each element. Both switches use the same gaps and
 * heights, so a change in one needs the matching change in the other.
 */
#include "ui/setup/OnboardingLayout.h"

#include <algorithm>
#include <cmath>

namespace gw::OnboardingLayout {

namespace {

constexpr double gapAfterBody = 14;
constexpr double gapAfterControl = 10;
constexpr double gapAfterStatus = 4;
constexpr double statusHeight = 18;
constexpr double dropdownWidth = 320;
constexpr double dropdownHeight = 36;
constexpr double demoWidth = 200;
constexpr double demoHeight = 32;
constexpr double minimumConsentCardHeight = 116;
constexpr double consentCardWidth = 560;

// The left edge is rounded down to a whole unit: a width of 320 gives 204, and 101 gives 313
// rather than 313.5.
QRectF centred(QSizeF size, double top) {
    return QRectF(std::floor((windowWidth - size.width()) / 2), top, size.width(), size.height());
}

}  // namespace

QRectF dotsGroup(int steps) {
    // Dots are 6 wide and start 14 apart: seven take 14 × 6 + 6 = 90, from x 319 to 409.
    const double width = 14.0 * std::max(steps - 1, 0) + 6;
    const double y = backButton.top() + (backButton.height() - 6) / 2;
    return QRectF((windowWidth - width) / 2, y, width, 6);
}

QRectF primaryButtonFrame(double titleWidth) {
    // Never past the dots' room: the widest button still ends 12 right of the dots group.
    const double widest = primaryButton.right() - (dotsGroup(7).right() + 12);
    // The limits are 136 and 688 - (409 + 12) = 267. A width of 180.3 becomes 181 and starts at x
    // 507.
    const double width = std::clamp(std::ceil(titleWidth), primaryButton.width(), widest);
    return QRectF(primaryButton.right() - width, primaryButton.top(), width, primaryButton.height());
}

Frames frames(const Input& input) {
    Frames out;
    const OnboardingStep step = input.step;

    // The height of what follows the body on this step.
    double after = 0;
    switch (step) {
    // The consent step shows no status: its list takes that room too.
    case OnboardingStep::consent: after = gapAfterBody + minimumConsentCardHeight; break;
    case OnboardingStep::pickBrowser: after = gapAfterBody + dropdownHeight + gapAfterControl; break;
    case OnboardingStep::tryIt: after = gapAfterBody + demoHeight + gapAfterControl; break;
    case OnboardingStep::ready: after = gapAfterBody + input.checkbox.height() + gapAfterControl; break;
    case OnboardingStep::honesty: after = gapAfterBody + input.readMore.height() + gapAfterControl; break;
    case OnboardingStep::defaultBrowser:
        after = gapAfterBody + statusHeight + gapAfterStatus + input.continueAnyway.height();
        break;
    case OnboardingStep::welcome: after = gapAfterBody; break;
    }
    // defaultBrowser has counted its status line above, and consent has none.
    if (step != OnboardingStep::defaultBrowser && step != OnboardingStep::consent) after += statusHeight;

    const double available = contentBottom - contentTop - after;
    // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
    // On tryIt 200 - 74 = 126 is left, so a text of 150 is held to 126.
    const double bodyHeight = std::clamp(std::ceil(input.bodyTextHeight), 0.0, std::max(available, 0.0));
    out.body = QRectF(bodyX, contentTop, bodyWidth, bodyHeight);
    double y = out.body.bottom() + gapAfterBody;

    switch (step) {
    // A body at its limit of 70 puts y at 324 and leaves the card 116; a body of 40 leaves it 146.
    case OnboardingStep::consent: {
        // The card takes all the room left, down to the bottom of the band.
        const double height = std::max(minimumConsentCardHeight, contentBottom - y);
        out.consentCard = QRectF((windowWidth - consentCardWidth) / 2, y, consentCardWidth, height);
        // Returning here leaves the status frame null.
        return out;
    }
    case OnboardingStep::pickBrowser:
        out.dropdown = centred(QSizeF(dropdownWidth, dropdownHeight), y);
        y = out.dropdown.bottom() + gapAfterControl;
        break;
    case OnboardingStep::tryIt:
        out.demoButton = centred(QSizeF(demoWidth, demoHeight), y);
        y = out.demoButton.bottom() + gapAfterControl;
        break;
    case OnboardingStep::ready:
        out.checkbox = centred(input.checkbox, y);
        y = out.checkbox.bottom() + gapAfterControl;
        break;
    case OnboardingStep::honesty:
        out.readMore = centred(input.readMore, y);
        y = out.readMore.bottom() + gapAfterControl;
        break;
    case OnboardingStep::defaultBrowser:
    case OnboardingStep::welcome: break;
    }
    out.status = QRectF(40, y, 648, statusHeight);
    if (step == OnboardingStep::defaultBrowser)
        out.continueAnyway = centred(input.continueAnyway, out.status.bottom() + gapAfterStatus);
    return out;
}

QPoint windowOrigin(const QRect& visible) {
    const QPointF centre = QRectF(visible).center();
    // A 1920 × 1080 area at the origin gives (596, 199). At a height of 600 y would be -41, so the
    // top edge is used.
    const double x = centre.x() - windowWidth / 2;
    const double y = centre.y() - windowHeight / 2 - 78.6;
    return QPoint(std::max(visible.left(), int(std::lround(x))), std::max(visible.top(), int(std::lround(y))));
}

}  // namespace gw::OnboardingLayout
