// Applications that open clicked links in a browser of their own, so those links never reach
// Glintwatch, with the setting that makes each use the default browser. Detection asks GIO for
// an installed desktop entry under each of the app's desktop-file IDs (distribution packages and
// Flatpak), so the settings pane can show what to change. An app with no known Linux ID stays in
// the list and is never detected.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct InAppBrowserApp {
    std::string name;
    // Desktop-file IDs without ".desktop", most specific first.
    std::vector<std::string> bundleIds;
    bool interceptsByDefault = false;
    std::string fix;  // localized

    // The desktop entry of the first ID, in list order, that GIO finds installed. Main thread.
    std::optional<std::filesystem::path> installedURL() const;

    bool operator==(const InAppBrowserApp&) const = default;
};

class InAppBrowsers {
public:
    // The built-in list, fixes localized when it is built.
    static std::vector<InAppBrowserApp> known();
    // The entries of known() that are installed, in list order. Main thread.
    static std::vector<InAppBrowserApp> detected();
};

}  // namespace gw
