/*
 * Turns a main-window section into its title, looked up through T on each call.
 */
#include "app/windows/MainSection.h"

#include "stores/Localization.h"

namespace gw {

std::string mainSectionTitle(MainSection section) {
    switch (section) {
    case MainSection::dashboard: return T("Dashboard");
    case MainSection::activity: return T("Activity");
    case MainSection::trustedSites: return T("Trusted Sites");
    case MainSection::cloudCheck: return T("Cloud Check");
    case MainSection::settings: return T("Settings");
    case MainSection::about: return T("About");
    }
    // Reached only by a value outside the enumerators, which then reads as the dashboard.
    return T("Dashboard");
}

}  // namespace gw
