// The private log: one file in the application folder, appended line by line on a thread of its
// own (which ends once no line has come for two seconds, and starts again with the next), rotated
// to one ".1" generation. It never records a link or a domain; it offers no
// formatting that takes one.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stores/Error.h"

namespace gw {

class Log {
public:
    // Records one line; returns at once; never fails; any thread.
    static void info(std::string_view message);
    // "<domain>#<code>", never a description; a system error adds its errno name: "NSPOSIXErrorDomain#2
    // (ENOENT)".
    static std::string errorShape(const Error& error);
    // The last `lines` pieces (clamped to 0...1,000) of the current log file split at line feeds,
    // read after every line queued before the call. A file ending in a line feed gives a final
    // empty piece, so joining the pieces with "\n" gives the file's last lines as text. A missing,
    // linked, irregular, over-long (above 2,105,344 bytes) or non-UTF-8 file gives the single
    // piece "(no log file yet)". Never call from a log task.
    static std::vector<std::string> tail(int lines);
    // Stops logging; returns once every queued line has been written or dropped.
    static void stop();

    // The message as it is written: Cc and Cf characters become spaces, ill-formed UTF-8 becomes
    // U+FFFD, and a result above 4,096 bytes is cut at a character boundary and ends in "…",
    // the whole staying within 4,096 bytes.
    static std::string sanitize(std::string_view message);

    // Tests: write to another file and start again after stop().
    static void resetForTesting(const std::filesystem::path& file);

    // Tests: how long an idle worker waits for another line before it ends (zero: it ends as soon
    // as the queue is empty; milliseconds::max(): never), how many workers have started so far,
    // and a wait until no worker runs.
    static void setWorkerLingerForTesting(std::chrono::milliseconds linger);
    static int workersStartedForTesting();
    static void waitUntilWorkerEndedForTesting();

    // Tests: once constructed, every line queued before has been written; while it lives the log
    // writes nothing, and the lines queued meanwhile are written, in order, after it is destroyed.
    // tail() and stop() wait for it, so the thread holding it calls neither.
    class [[nodiscard]] HoldForTesting {
    public:
        HoldForTesting();
        ~HoldForTesting();
        HoldForTesting(const HoldForTesting&) = delete;
        HoldForTesting& operator=(const HoldForTesting&) = delete;

    private:
        struct Gate;
        std::shared_ptr<Gate> gate_;
    };
};

}  // namespace gw
