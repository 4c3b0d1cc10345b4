// The private log: one file in the application folder, appended line by line on a thread of its
// own, rotated to one ".1" generation. It never records a link or a domain; it offers no
// formatting that takes one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stores/Error.h"

namespace gw {

class Log {
public:
    // Records one line; returns at once; never fails; any thread.
    static void info(std::string_view message);
    // "<domain>#<code>", never a description.
    static std::string errorShape(const Error& error);
    // The last lines of the current log file (at most 1,000), after every queued line.
    static std::vector<std::string> tail(int lines);
    // Stops logging; returns once every queued line has been written or dropped.
    static void stop();

    // Tests: write to another file and start again after stop().
    static void resetForTesting(const std::filesystem::path& file);
};

}  // namespace gw
