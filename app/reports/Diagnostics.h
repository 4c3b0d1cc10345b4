// The diagnostic report of `glintwatch --probe`: how this copy is set up (version and install
// location, the site and scanner it was built to reach, the default-browser role, the saved settings, the threat data), whether a clicked link
// would be checked right now, and the link checks run once on the built-in demonstration link.
//
// The report is read-only and offline: it claims no lock, writes no log line, creates, changes or
// removes no file (the stores are read without repairs) and sends nothing. Values that come from
// outside (desktop-entry names, stored settings) are printed with control and bidirectional
// formatting characters escaped, so a crafted name cannot drive the terminal.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ThreatLists.h"
#include "engine/TrustQuery.h"
#include "stores/Settings.h"

namespace gw {

class Diagnostics {
public:
    Diagnostics() = delete;

    // Where the running copy is installed, as far as the report tells it.
    enum class Location {
        userLocal,
        usr,
        opt,
        buildTree,  // a build folder
        temporary,  // a temporary folder (even one holding a ~/.local)
        elsewhere,
    };

    // An application as the desktop names it.
    struct Application {
        std::string name;
        std::optional<std::string> bundleID;  // its desktop-file ID without ".desktop"
    };

    // Everything the report shows, gathered before a line is written.
    struct Facts {
        std::optional<std::string> version;
        std::optional<std::string> build;
        Location location = Location::elsewhere;
        // The origins of the site (the application's server) and of the Flight Check scanner this
        // build carries; none when the build names none, or names one that is refused.
        std::optional<std::string> site;
        bool siteRefused = false;
        std::optional<std::string> scanner;
        bool scannerRefused = false;
        bool holdsRole = false;                    // Glintwatch handles both http and https
        std::optional<Application> currentHolder;  // GIO's default for https
        LoadedSettings settings;
        std::optional<std::string> targetBrowserName;  // the chosen browser, when it is installed
        std::shared_ptr<const ThreatLists> lists;
        std::shared_ptr<const TrustQuery> trusted;
        std::size_t trustedCount = 0;
    };

    // Gathers the live facts and writes the report to out. False when a write failed (the caller
    // then says so on standard error and ends with status 1).
    static bool probe(std::FILE* out = stdout);

    // The live facts: the build's version, the launcher's location, GIO, the stored files.
    static Facts gather();

    // The report's lines, without their line feeds.
    static std::vector<std::string> report(const Facts& facts);

    // Writes each line followed by a line feed and flushes; false when any write failed.
    static bool write(const std::vector<std::string>& lines, std::FILE* out);

    // "(none)", or the time as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
    static std::string stamp(const std::optional<std::chrono::sys_seconds>& date);

    // Outside text made safe for a terminal: C0 and C1 controls, DEL and the bidirectional
    // formatting characters become "\u{XXXX}", a backslash becomes "\\", and bytes that are not
    // UTF-8 become "\xNN".
    static std::string escaped(std::string_view text);

    // The install location of an executable for the user of homeDirectory (both resolved).
    static Location locationOf(const std::filesystem::path& executable,
                               const std::filesystem::path& homeDirectory);
};

}  // namespace gw
