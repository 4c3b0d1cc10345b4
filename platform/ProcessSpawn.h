// Starting another program without a shell and without leaking anything of ours into it.
//
// The child is started with posix_spawn (no copy of this process's page tables, no wrapper
// program), with exactly the argument vector given: a link or a path is always one element and
// never reaches a shell. Standard input and output (unless the caller hands them) and error are
// /dev/null; every other descriptor
// this process holds (the single-instance lock and socket above all) is closed in the child,
// whether or not it was marked close-on-exec. Signal dispositions and the signal mask are reset,
// so a handler or a blocked signal of ours does not change how the child behaves.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gw {

struct SpawnedProcess {
    pid_t pid = -1;  // the child, when started
    int error = 0;   // errno when it could not be started (posix_spawn's answer)

    bool started() const { return pid > 0; }
};

class ProcessSpawn {
public:
    ProcessSpawn() = delete;

    // Starts `argv[0]` (an absolute path, or a name looked up in PATH when `searchPath`) with
    // `argv` and the environment `environment` ("NAME=value" entries; the whole environment of
    // the child). A non-empty `workingDirectory` is the child's current directory (a directory
    // that cannot be entered fails the start). A `standardInput` of 0 or more is the descriptor
    // the child reads as its standard input, and a `standardOutput` of 0 or more the one it writes
    // as its standard output. The caller reaps the child.
    static SpawnedProcess spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                bool searchPath, const std::string& workingDirectory = {}, int standardInput = -1,
                                int standardOutput = -1);

    // This process's environment with `overrides` ("NAME=value" replaces, "NAME" alone removes).
    static std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);
};

}  // namespace gw
