// The entries of the settings pane's browser drop-down.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "platform/Interception.h"

namespace gw {

namespace BrowserPopupRows {
struct Item {
    QString title;
    std::optional<std::string> bundleID;  // none for "Choose…" and the placeholder
    bool isEnabled = true;
    bool operator==(const Item&) const = default;
};
// The placeholder when there are no browsers; else "Choose…" first when the selection is empty or
// not installed, then one item per desktop-file ID (the first copy wins).
std::vector<Item> items(const std::vector<Interception::Browser>& browsers,
                        const std::optional<std::string>& selection);
}  // namespace BrowserPopupRows

}  // namespace gw
