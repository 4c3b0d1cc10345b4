// Starting a Flight Check. The Flight Check service is not part of this build: its configuration
// is never usable, so every request is answered with the unavailable alert.
#include "app/AppController.h"
#include "stores/Localization.h"

namespace gw {

void AppController::startFlightCheck(const std::string& exactURL) {
    (void)exactURL;
    AlertContent content;
    content.style = AlertContent::Style::informational;
    content.message = T("Flight Check is unavailable");
    content.informativeText = T("Flight Check is not currently available.");
    content.buttons = {T("OK")};
    environment_.alerts->present(content, [](int) {});
}

}  // namespace gw
