// How a handled link's outcome is shown: its symbol (filled or outlined), its tint, the words of
// the history ("Opened quietly") and the phrase of the menu-bar panel ("opened quietly").
#pragma once

#include <QString>

#include "stores/Activity.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

struct VerdictStyle {
    QString symbol;
    DynamicColor tint;
    bool operator==(const VerdictStyle&) const = default;
};

namespace OutcomePresentation {

VerdictStyle verdictStyle(Activity::Outcome outcome, bool filled);
// Localized.
QString displayWord(Activity::Outcome outcome);
QString panelPhrase(Activity::Outcome outcome);

}  // namespace OutcomePresentation

}  // namespace gw
