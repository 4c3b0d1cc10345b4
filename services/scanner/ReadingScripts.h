// The scripts the browser cell runs in a visited frame once it has settled, each in an isolated
// world of the cell's own so the page's overrides of the DOM's functions cannot answer for it:
// the reading of the frame's title, language, visible text, fields and forms (and how many of its
// controls may be pressed), and the pressing of those controls.
#pragma once

#include <string>

namespace gw::scanner {

// Answers {title, language, text, frames, forms: [{kinds, action, method}], fields, controls}.
const std::string& pageReadingScript();

// Presses the frame's shown controls that neither submit a form nor lead to another address (in a
// few rounds, for controls a press reveals), waits a moment for what they start, and answers
// {pressed, text}: how many were pressed and the frame's visible text after.
const std::string& controlPressingScript();

}  // namespace gw::scanner
