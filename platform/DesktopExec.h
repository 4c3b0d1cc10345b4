// The argument vector a desktop entry's Exec line gives for one link, by the Desktop Entry rules:
// the line is split into arguments first (quoting undone), then field codes are expanded inside
// each argument. The link is substituted as text into an argument that already exists, so it is
// always exactly one argument and is never split, unquoted or scanned for field codes again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::DesktopExec {

struct Fields {
    std::string link;      // %u %U %f %F
    std::string icon;      // %i (a whole argument) gives "--icon" and this, or nothing when empty
    std::string name;      // %c, nothing when empty
    std::string entryFile; // %k, nothing when empty
};

// The arguments, or nothing when the line does not split (unbalanced quotes, empty). A line
// without %u, %U, %f or %F gets the link appended as a last argument, as GIO does. Deprecated
// field codes (%d %D %n %N %v %m) and unknown ones expand to nothing; an argument that held only
// field codes expanding to nothing is dropped.
std::optional<std::vector<std::string>> expand(std::string_view exec, const Fields& fields);

}  // namespace gw::DesktopExec
