#include "ui/kit/OutcomePresentation.h"

#include "stores/Localization.h"
#include "ui/kit/Theme.h"

namespace gw::OutcomePresentation {

namespace {

struct Row {
    const char* filled;
    const char* outlined;
    DynamicColor tint;
    const char* word;
    const char* phrase;
};

Row row(Activity::Outcome outcome) {
    using O = Activity::Outcome;
    switch (outcome) {
    case O::openedQuietly:
        return {"checkmark.circle.fill", "checkmark.circle", Theme::verdictQuiet, "Opened quietly", "opened quietly"};
    case O::heldWentBack:
        return {"hand.raised.fill", "hand.raised", Theme::verdictHeld, "Held — went back", "held for review"};
    case O::heldOpenedAnyway:
        return {"hand.raised.fill", "hand.raised", Theme::verdictHeld, "Held — opened anyway", "held for review"};
    case O::heldTrusted:
        return {"hand.raised.fill", "hand.raised", Theme::verdictHeld, "Held — trusted the domain", "held for review"};
    case O::passedThrough:
        return {"minus.circle.fill", "minus.circle", Theme::inkMute, "Passed through unchecked",
                "passed through unchecked"};
    case O::cloudChecked: return {"cloud.fill", "cloud", Theme::verdictCloud, "Cloud checked", "cloud checked"};
    case O::handoffFailed:
        return {"exclamationmark.triangle.fill", "exclamationmark.triangle", Theme::verdictHeld,
                "Browser did not open", "browser did not open"};
    }
    return {"checkmark.circle.fill", "checkmark.circle", Theme::verdictQuiet, "Opened quietly", "opened quietly"};
}

}  // namespace

VerdictStyle verdictStyle(Activity::Outcome outcome, bool filled) {
    const Row r = row(outcome);
    return VerdictStyle{QString::fromLatin1(filled ? r.filled : r.outlined), r.tint};
}

QString displayWord(Activity::Outcome outcome) { return QString::fromStdString(T(row(outcome).word)); }

QString panelPhrase(Activity::Outcome outcome) { return QString::fromStdString(T(row(outcome).phrase)); }

}  // namespace gw::OutcomePresentation
