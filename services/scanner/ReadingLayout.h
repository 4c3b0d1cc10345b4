// The page as a person sees it, for the page-reading script (ReadingScripts): its shadow roots,
// open or closed, read as the page; which fields a person can see and reach; its shown text in
// blocks with their places on the screen; and the instruction a person reads with a field.
#pragma once

namespace gw::scanner {

// The script's declaration of `shadowRoots`, `possibleHosts`, `within(selector)`, `shadowText`,
// `perceivable(element)`, `unreachable(element)` and `instructionAsks(fields)`. It is given,
// declared before it: `asks(text)` and `typedInto(element)`.
const char* readingLayout();

}  // namespace gw::scanner
