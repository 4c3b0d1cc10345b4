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
// The placeholder when there are no browsers; else "Choose…" first when the selection is not
// installed, or is empty while links go to no listed browser, then one item per desktop-file ID
// (the first copy wins).
std::vector<Item> items(const std::vector<Interception::Browser>& browsers,
                        const std::optional<std::string>& selection,
                        const std::optional<std::string>& linkBrowser = std::nullopt);
// The item shown as chosen: the selection, or while there is none the browser links go to.
std::optional<std::string> shown(const std::optional<std::string>& selection,
                                 const std::optional<std::string>& linkBrowser);
}  // namespace BrowserPopupRows

}  // namespace gw
