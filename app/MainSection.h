// The sections of the main window, in sidebar order.
#pragma once

namespace gw {

enum class MainSection { dashboard, activity, trustedSites, cloudCheck, settings, about };

}  // namespace gw
