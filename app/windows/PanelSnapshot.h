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
    bool holdWaiting = false;
    // No usable threat data is loaded: known dangerous sites are not recognised.
    bool threatDataMissing = false;

    bool operator==(const PanelSnapshot&) const = default;
};

}  // namespace gw
