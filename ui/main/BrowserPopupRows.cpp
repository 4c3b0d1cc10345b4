/*
 * Turns the list of browsers and the current choice into drop-down rows. items() asks shown()
 * which browser counts as current, and the answer decides whether a row asking for a choice comes
 * first. Nothing is kept between calls.
 */
#include "ui/main/BrowserPopupRows.h"

#include <algorithm>
#include <set>

#include "ui/kit/WindowText.h"

namespace gw {

// An empty string counts as no choice. A selection that is no longer installed is still returned,
// so linkBrowser does not take its place and items() asks for a new choice.
std::optional<std::string> BrowserPopupRows::shown(const std::optional<std::string>& selection,
                                                   const std::optional<std::string>& linkBrowser) {
    if (selection && !selection->empty()) return selection;
    return linkBrowser;
}

std::vector<BrowserPopupRows::Item> BrowserPopupRows::items(const std::vector<Interception::Browser>& browsers,
                                                            const std::optional<std::string>& selection,
                                                            const std::optional<std::string>& linkBrowser) {
    if (browsers.empty())
        return {{text("No other browser found on this computer \u2014 install one, then pick it here"), std::nullopt,
                 false}};
    std::vector<Item> items;
    // Without a choice, links go to a browser all the same: that one is shown, not "Choose…".
    const std::optional<std::string> current = shown(selection, linkBrowser);
    const bool selected = current && !current->empty() &&
                          std::any_of(browsers.begin(), browsers.end(),
                                      [&](const Interception::Browser& browser) { return browser.bundleID == *current; });
    if (!selected) items.push_back({text("Choose\u2026"), std::nullopt, true});
    std::set<std::string> seen;
    for (const Interception::Browser& browser : browsers) {
        // insert() reports false for an ID already seen. IDs a, b, a with b current give two rows,
        // a and b; with c current, "Choose…" precedes them.
        if (!seen.insert(browser.bundleID).second) continue;
        items.push_back({QString::fromStdString(browser.name), browser.bundleID, true});
    }
    return items;
}

}  // namespace gw
