// Whether Glintwatch holds the default-browser role as every reader of it sees it, and by the
// user's choice. Links reach the default browser two ways: through GIO (the desktop, `gio open`,
// most toolkits) and through xdg-utils (`xdg-open` where it knows no opener of the desktop's own,
// `xdg-mime query default`, `xdg-settings get default-web-browser`), which read the same lists by
// rules of their own (platform/XdgUtilsDefault.h). The role is Glintwatch's when, for http and
// then https,
//  1. GIO names Glintwatch,
//  2. because a list GLib reads names it among its [Default Applications] (the user's choice):
//     where none does, GIO fell back to the first entry that takes the links, which the user never
//     chose (a list it cannot read, or one that names no browser, leads there), and
//  3. xdg-utils name it too (from a list's line, or where no line of theirs names an entry they
//     can run, from a cache or their own fallback: the user's choice is GIO's line).
// Otherwise the reading says which of these failed first and, where the readers differ, why the
// line GIO follows is not the one xdg-utils take. Read on the main thread (GIO's lookups); a
// reading costs GIO's lookups and a few small files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/XdgUtilsDefault.h"

namespace gw::BrowserRoleReading {

// A line of an association list.
struct Place {
    std::filesystem::path file;
    std::size_t line = 0;  // counted from 1
    std::string text;      // without its line end
};

struct Reading {
    enum class Verdict {
        ours,           // every reader names Glintwatch, by the user's choice
        notChosen,      // GIO names another application, or none
        fallback,       // GIO names Glintwatch, but no list it reads does: not the user's choice
        readersDiffer,  // GIO names Glintwatch by the user's choice; xdg-utils do not
    };
    // Why xdg-utils do not take the line GIO follows.
    enum class Cause {
        none,
        otherLine,        // they read another line naming another application (`xdgLine`)
        spacedKey,        // GIO's line has white space before its key or before "="
        spacedValue,      // white space after "=", which xdg-utils keep in the name
        carriageReturn,   // the line ends in a carriage return, which they keep in the name
        heading,          // they do not see the line's [Default Applications] heading
        programNotFound,  // they find no program for Glintwatch's desktop entry
        browserVariable,  // xdg-settings names the program $BROWSER names
    };
    Verdict verdict = Verdict::notChosen;
    Cause cause = Cause::none;
    std::string scheme;                   // the first scheme at fault ("http", "https")
    std::optional<std::string> gioNames;  // the desktop ID GIO names for it
    Place gioLine;                        // the list's line that makes GIO's choice, when one does
    XdgUtilsDefault::Answer xdg;          // readersDiffer: what xdg-utils name for it
    std::string xdgName;                  // and its name as the desktop shows it, when it names one
    Place xdgLine;                        // readersDiffer: the line they read instead, when one

    bool holds() const { return verdict == Verdict::ours; }
};

// The reading for Glintwatch's desktop ID ("<id>.desktop"), from the live GIO and files.
Reading read(const std::string& ownDesktopID);

// The line that names `desktopID` the type's default to GIO: in the first list, in GIO's order,
// that GLib reads and whose [Default Applications] lists it for the type; nothing when none does.
std::optional<Place> defaultLine(const std::string& type, const std::string& desktopID);

}  // namespace gw::BrowserRoleReading
