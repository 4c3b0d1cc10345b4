// The scripts the browser cell runs in a visited frame once it has settled, each in an isolated
// world of the cell's own so the page's overrides of the DOM's functions cannot answer for it:
// the reading of the frame's title, language, visible text, fields and forms (and how many of its
// controls may be pressed), and the finding of those controls to press.
#pragma once

#include <string>

namespace gw::scanner {

// Answers {title, language, text, frames, forms: [{kinds, action, method}], fields, controls}.
const std::string& pageReadingScript();

// Functions for Runtime.callFunctionOn in the cell's world of a frame, whose controls are pressed
// by real input (PageClicks). The finding one takes up to `limit` shown controls that neither submit
// a form nor lead to another address, besides those it found before in that world, and answers how
// many; the aiming one brings the index-th of those into view and answers it, or null when an
// earlier press took it away or made it lead away.
const std::string& controlFindingScript();
const std::string& controlAimingScript();

}  // namespace gw::scanner
