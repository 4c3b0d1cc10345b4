// The default application as xdg-utils name it: what `xdg-mime query default TYPE` prints (and so
// what xdg-open starts for a link on a desktop it knows no opener of its own for), and what
// `xdg-settings get default-web-browser` prints. These are shell scripts that read the same
// association lists GIO reads, by rules of their own:
//  - the lists, in order: for every folder of $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS and then the
//    "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, "<desktop>-mimeapps.list" for
//    each desktop XDG_CURRENT_DESKTOP names (lower case) and then "mimeapps.list", each only when it
//    is a regular file;
//  - in a list, a group begins at a line that starts with "[" in its first column, and only a line
//    starting "[Default Applications]" there opens the defaults; the first line of the defaults
//    that starts exactly "TYPE=" in its first column is read (no white space before the key or
//    around "="; a later line of the key, which GLib reads instead, is not), whether GLib reads the
//    list or not;
//  - its value up to the first ";" is taken whole, a carriage return or a space included, and
//    counts only when a desktop entry of that name exists whose Exec program is found (a path, or
//    a name on PATH); otherwise the next list is read;
//  - without one, the first "TYPE=" line of defaults.list or mimeinfo.cache in each applications
//    folder names it unchecked; without that, the first entry with the highest InitialPreference
//    of those that mention "TYPE;" (the user's folder first).
// Reading the files directly costs a few small reads instead of a dozen programs a question. KDE's
// xdg-mime asks KDE's own trader when it is installed, and the xdg-settings of KDE, Xfce and GNOME
// 2 ask their desktops' settings: those answers are not read here (`known` is false), and neither
// are those of programs not installed (not on PATH).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::XdgUtilsDefault {

// The line of a list xdg-mime reads for a type, and the value it takes from it.
struct ListLine {
    std::size_t line = 0;  // counted from 1
    std::string text;      // the line as read, without its line feed
    std::string value;     // the text after "TYPE=", up to the first ";"
};
// The line of the list's text xdg-mime reads for `type`, or nothing.
std::optional<ListLine> lineIn(std::string_view text, std::string_view type);

struct Answer {
    enum class From {
        list,      // a list's line (`file`, `line`, `lineText`)
        cache,     // a defaults.list or mimeinfo.cache line, taken unchecked (`file`)
        fallback,  // no list or cache names one: the entry that lists the type and is preferred
        browserVariable,  // xdg-settings: the entry of the program $BROWSER names
    };
    bool known = true;  // false: this desktop's xdg-utils ask another program (nothing else is set)
    From from = From::fallback;
    std::string desktopID;       // what it prints ("firefox-esr.desktop"); empty for none
    std::filesystem::path file;  // list, cache
    std::size_t line = 0;        // list: counted from 1
    std::string lineText;        // list: the line, without its line feed
    // Lists whose line for the type it read and passed over, because the entry it names cannot be
    // run (no such entry, or its program is not found), in the order read.
    struct Passed {
        std::filesystem::path file;
        ListLine line;
    };
    std::vector<Passed> passedOver;
};

// `xdg-mime query default TYPE` in this process's environment.
Answer queryDefault(const std::string& type);
// `xdg-settings get default-web-browser`: xdg-mime's http default, or the entry of the program
// $BROWSER names first where xdg-settings prefers it (a desktop it knows by no name of its own).
Answer defaultWebBrowser();
// Whether xdg-utils find the desktop entry `desktopID` and the program its Exec line starts.
bool runnable(const std::string& desktopID);
// The program they find for it (resolved), or nothing.
std::optional<std::filesystem::path> program(const std::string& desktopID);

}  // namespace gw::XdgUtilsDefault
