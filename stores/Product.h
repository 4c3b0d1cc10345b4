// The fixed web addresses of the product's site and the order of a problem report's diagnostics.
// The site's origin is a build setting (GW_PRODUCT_SITE_URL); every address shares it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace gw::Product {

// The site's origin, an https address without a path, e.g. "https://glintwatch.example". It is
// the reference for the server endpoint's same-origin rule.
const std::string& siteURL();
const std::string& supportURL();    // "/support": the Help menu and the About pane
const std::string& contactURL();    // "/contact": the About pane and the menu-bar panel
const std::string& honestyURL();    // "/how-it-works#honesty": the dashboard and onboarding
const std::string& privacyURL();    // "/privacy-notice": the About pane
const std::string& termsURL();      // "/terms": the About pane
const std::string& changelogURL();  // "/changelog": the About pane's release notes

// The diagnostics keys of a problem report, in display order.
inline constexpr std::array<std::string_view, 7> reportFieldOrder = {
    "app", "macos", "mac_model", "default_handler", "target_browser", "threat_data", "locale"};
// Whether `key` is one of the diagnostics keys above.
constexpr bool isReportField(std::string_view key) {
    for (std::string_view known : reportFieldOrder) {
        if (known == key) return true;
    }
    return false;
}

}  // namespace gw::Product
