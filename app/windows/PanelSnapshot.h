// What the menu-bar panel shows, built by the application controller and applied by the panel.
#pragma once

#include <optional>
#include <string>

#include "app/controller/AppState.h"
#include "stores/Activity.h"

namespace gw {

struct PanelSnapshot {
    struct LastChecked {
        std::string domain;
        Activity::Outcome outcome = Activity::Outcome::openedQuietly;
        std::string time;  // localized time of day only

        bool operator==(const LastChecked&) const = default;
    };

    AppState state = AppState::checking;
    std::optional<LastChecked> lastChecked;
    std::optional<int> checkedToday;
    std::optional<int> passedThroughToday;
    // How many held links are on show or waiting for the user's decision.
    int heldLinks = 0;
    // No usable threat data is loaded: known dangerous sites are not recognised.
    bool threatDataMissing = false;

    bool operator==(const PanelSnapshot&) const = default;

    // A held link is being shown or is queued.
    bool holdWaiting() const { return heldLinks > 0; }
};

}  // namespace gw
