// Programs a test starts: the real launcher and application, the installed copy, scripts. Each is
// started with posix_spawn (arguments as a list, no shell) in an environment the test chooses, or
// run through the shell where the test means a command line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gw::test {

// This process's environment ("NAME=value" entries) with `changes` set over it.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes);

// Starts `program` with `arguments` in `environment` (this process's own when not given); its
// process ID, or -1 when it could not be started.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::optional<std::vector<std::string>>& environment = std::nullopt);

// The exit status of a started program once it has ended, with this thread's events run while
// waiting; nothing when a signal ended it or when it is still running after `limit` (it is then
// killed and reaped).
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts `program` and waits for it to end (a second start that hands its links to the running
// copy, a command): its exit status as waitForExit answers it; nothing when it could not be started.
std::optional<int> runProgram(const std::string& program, const std::vector<std::string>& arguments,
                              const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Sends a started program `signal` (SIGTERM as a session's end does, SIGKILL as a crash) and waits
// for it: its exit status as waitForExit answers it; nothing when the signal could not be sent (it
// had ended already; it is reaped all the same).
std::optional<int> endProgram(pid_t pid, int signal, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs a command line through the shell: its exit status (-1 when it did not exit), with what it
// wrote to standard output in `output` (standard error too when the line says 2>&1).
int runCommand(const std::string& command, std::string& output);

// A program to run: its argument list (the program looked for on PATH) and its environment (this
// process's own when not given).
struct Command {
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> environment = std::nullopt;
};
// Runs the commands all at once, with no shell: what each wrote to standard output, its last line
// ends taken off; nothing for one that could not start or did not exit with 0.
std::vector<std::optional<std::string>> outputsOf(const std::vector<Command>& commands);

// `text` as one word of a shell command line, in single quotes.
std::string shellQuoted(const std::string& text);

}  // namespace gw::test
