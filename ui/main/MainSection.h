// What the windows need of the main window's sections beyond the controller's enumeration
// (app/windows/MainSection.h, with the sidebar order and the titles): the text form used to store and
// restore a section, and the symbol of its sidebar row.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "app/windows/MainSection.h"

namespace gw::MainSections {

// "dashboard", "activity", "trustedSites", "cloudCheck", "settings", "about".
std::string_view rawValue(MainSection section);
// The section of exactly that text; nothing for any other text ("Trusted Sites", "about ").
std::optional<MainSection> fromRawValue(std::string_view text);
// The sidebar row's symbol: "house", "list.bullet", "checkmark.shield", "cloud", "gearshape",
// "info.circle".
QString symbol(MainSection section);

}  // namespace gw::MainSections
