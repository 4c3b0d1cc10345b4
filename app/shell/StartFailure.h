// What the application says when it cannot claim its single instance (no private runtime folder,
// an unusable lock): a clicked link must not vanish with a line on standard error nobody reads.
// It is the kit's alert, shown as every other window is: under the desktop entry's name, class and
// icon, in the desktop's appearance.
#pragma once

#include <cstddef>
#include <string>

#include "ui/kit/Alerts.h"

namespace gw::StartFailure {

// The alert for a failure ("could not …", as the single instance reports it) and the number of
// links that were not opened.
Alert alert(const std::string& failure, std::size_t links);

// Shows the alert and returns once it is answered. Needs the application object.
void show(const std::string& failure, std::size_t links);

}  // namespace gw::StartFailure
