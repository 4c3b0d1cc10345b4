// The sections of the main window, in sidebar order, and their localized titles.
#pragma once

#include <array>
#include <string>

namespace gw {

enum class MainSection { dashboard, activity, trustedSites, cloudCheck, settings, about };

// Every section in sidebar order.
inline constexpr std::array<MainSection, 6> allMainSections = {
    MainSection::dashboard, MainSection::activity, MainSection::trustedSites,
    MainSection::cloudCheck, MainSection::settings, MainSection::about};

// "Dashboard", "Activity", "Trusted Sites", "Cloud Check", "Settings", "About", localized.
std::string mainSectionTitle(MainSection section);

}  // namespace gw
