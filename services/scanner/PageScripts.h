// The behaviour hooks the browser cell installs in each of a visited page's frames, in its own
// world before any of its scripts: they report through a binding named per visit (and tell the
// visit when the page changes or sets a timer, so it is watched until it is quiet). The scripts
// that read the page once it has settled are ReadingScripts'.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gw::scanner {

// The longest popup address the hooks tell; one cut at this length is not read.
constexpr std::size_t popupAddressBound = 2 * 1024 * 1024;

// horizon: how far ahead a timer the page sets is told; one due later is not waited for.
std::string behaviourHookScript(const std::string& bindingName, std::chrono::milliseconds horizon);

}  // namespace gw::scanner
