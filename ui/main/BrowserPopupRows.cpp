#include "ui/main/BrowserPopupRows.h"

#include <algorithm>
#include <set>

#include "ui/kit/WindowText.h"

namespace gw {

std::vector<BrowserPopupRows::Item> BrowserPopupRows::items(const std::vector<Interception::Browser>& browsers,
                                                            const std::optional<std::string>& selection) {
    if (browsers.empty())
        return {{text("No other browser found on this computer \u2014 install one, then pick it here"), std::nullopt,
                 false}};
    std::vector<Item> items;
    const bool selected = selection && !selection->empty() &&
                          std::any_of(browsers.begin(), browsers.end(),
                                      [&](const Interception::Browser& browser) { return browser.bundleID == *selection; });
    if (!selected) items.push_back({text("Choose\u2026"), std::nullopt, true});
    std::set<std::string> seen;
    for (const Interception::Browser& browser : browsers) {
        if (!seen.insert(browser.bundleID).second) continue;
        items.push_back({QString::fromStdString(browser.name), browser.bundleID, true});
    }
    return items;
}

}  // namespace gw
