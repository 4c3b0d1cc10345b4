// The answers to "--help" and "--version": printed on standard output by the launcher (and by the
// application when it is started directly), which then exits without touching the running
// instance. Header-only and standard-library only, so that the launcher stays light.
#pragma once

#include <string>
#include <string_view>

#include "BuildConfig.h"

namespace gw::CommandLineHelp {

enum class Request { none, help, version };

// The first of "--help" (or "-h") and "--version" among the arguments after the program name.
// Links never begin with "-", so an option cannot be mistaken for one.
template <typename Arguments>
Request requested(const Arguments& arguments) {
    bool first = true;
    for (const auto& argument : arguments) {
        if (first) {
            first = false;
            continue;
        }
        const std::string_view text(argument);
        if (text == "--help" || text == "-h") return Request::help;
        if (text == "--version") return Request::version;
    }
    return Request::none;
}

inline std::string versionText() {
    return std::string("Glintwatch ") + build::version + " (build " + build::buildNumber + ")\n";
}

inline std::string usageText() {
    return "Usage: glintwatch [LINK...]\n"
           "       glintwatch --probe\n"
           "       glintwatch --help | --version\n"
           "\n"
           "Glintwatch looks at web links before they open. Given links, it checks each one and\n"
           "hands it to your browser or holds it for review; given none, it shows its window.\n"
           "\n"
           "  --probe     print a read-only report of the local state and exit\n"
           "  --help      print this help and exit\n"
           "  --version   print the version and exit\n";
}

inline std::string answer(Request request) {
    switch (request) {
    case Request::help: return usageText();
    case Request::version: return versionText();
    case Request::none: break;
    }
    return {};
}

}  // namespace gw::CommandLineHelp
