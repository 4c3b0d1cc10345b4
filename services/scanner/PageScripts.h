// The two scripts the browser cell runs in a visited page: the behaviour hooks, installed in the
// page's own world before any of its scripts, which report through a binding named per visit; and
// the reading of title, language, visible text, frames and forms, run in an isolated world so the
// page's own overrides of the DOM's functions cannot answer for it.
#pragma once

#include <string>

namespace gw::scanner {

std::string behaviourHookScript(const std::string& bindingName);
const std::string& pageReadingScript();

}  // namespace gw::scanner
