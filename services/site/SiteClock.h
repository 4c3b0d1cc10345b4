// The site's source of the current time, injected so that tests can move it.
#pragma once

#include <chrono>
#include <functional>

namespace gw::services::site {

using SiteClock = std::function<std::chrono::sys_seconds()>;

inline SiteClock systemClock() {
    return [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); };
}

}  // namespace gw::services::site
