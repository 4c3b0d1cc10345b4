// What in a visited page's downloads and text names an indicator: a download that is a program,
// and the "paste this into Run" lure, a page that tells its visitor to open a command prompt,
// paste what it put on the clipboard and press Enter, with a command to run at hand.
#pragma once

#include <string>

#include "services/scanner/BrowserCell.h"

namespace gw::scanner {

// By its name, its declared type or the first bytes of its content.
bool looksExecutable(const DownloadRecord& download);

// A command of the kind such a lure has the visitor run: a shell or script host asked to fetch or
// run something. For what the page put on the clipboard, which it meant to be pasted.
bool isClickFixCommand(const std::string& text);

// The same, held to a command line written out: the program followed by a switch, an address or a
// pipe into a shell, not just its name in a sentence. For what the page shows or holds in fields.
bool containsCommandLine(const std::string& text);

// Whether the text walks its reader through the lure's steps: open the Run dialog (or a
// terminal), paste, press Enter, in that order and close together, as a list of them does; the
// keys named as pages name them, and the steps in any of the languages most used on the web.
bool showsPasteAndRunSteps(const std::string& text);

}  // namespace gw::scanner
