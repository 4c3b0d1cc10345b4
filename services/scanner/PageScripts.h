// The two scripts the browser cell runs in a visited page: the behaviour hooks, installed in each
// of the page's frames in its own world before any of its scripts, which report through a binding
// named per visit (and tell the visit when the page changes or sets a timer, so it is watched until
// it is quiet); and the reading of one frame's title, language, visible text, fields and forms, run
// in an isolated world so the page's own overrides of the DOM's functions cannot answer for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gw::scanner {

// The longest popup address the hooks tell; one cut at this length is not read.
constexpr std::size_t popupAddressBound = 2 * 1024 * 1024;

// horizon: how far ahead a timer the page sets is told; one due later is not waited for.
std::string behaviourHookScript(const std::string& bindingName, std::chrono::milliseconds horizon);
const std::string& pageReadingScript();

}  // namespace gw::scanner
