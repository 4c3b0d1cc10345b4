// The application a clicked link came from, for display (and, when the user allows it, history).
#pragma once

#include <optional>
#include <string>

namespace gw {

struct LinkSource {
    std::string name;                     // display name of the application
    std::optional<std::string> bundleID;  // its desktop-file ID without ".desktop", when known
    bool checkedByHand = false;           // pasted into Check a Link rather than clicked

    bool operator==(const LinkSource&) const = default;
};

}  // namespace gw
