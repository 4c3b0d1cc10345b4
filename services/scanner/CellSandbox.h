// The browser cell's confinement, apart from the browser it holds: bubblewrap's command line
// around the cell bridge and a program; starting that command with the DevTools pipe on the
// program's descriptors 3 and 4; ending it with every process inside; and the check, as the
// scanner starts, that such a cell can be had on this machine.
//
// The cell has its own user (the program runs as user 1000 inside, whoever runs the scanner),
// mount, PID, IPC, UTS and network namespaces. Its network is its own loopback only, where the
// bridge listens on CellSandbox::bridgePort and relays to the broker's Unix socket, bound into the
// cell: the one way out. It sees the system's /usr read-only, the profile folder, and nothing of
// the scanner's (no keys, no store, no home). It stays in the scanner's session, so that it is
// scheduled with the scanner, but without a terminal (see ChildProcess).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gw::scanner {

// glintwatch-cell-bridge beside the running program.
std::string defaultBridgePath();

class CellSandbox {
public:
    CellSandbox(std::string bwrapPath, std::string bridgePath);

    // The browser's proxy inside the cell: the bridge's listener on the cell's own loopback.
    static constexpr int bridgePort = 3128;
    static std::string proxyURL() { return "http://127.0.0.1:" + std::to_string(bridgePort); }

    // bubblewrap, then the bridge to the broker's socket, then the program, with the given profile
    // folder writable at /profile.
    std::vector<std::string> command(const std::filesystem::path& profile, const std::filesystem::path& brokerSocket,
                                     const std::vector<std::string>& program) const;

    // A started cell: bubblewrap's process (its own process group), and the scanner's ends of the
    // program's DevTools pipe.
    struct Started {
        pid_t pid = -1;
        int toProgram = -1;
        int fromProgram = -1;
    };
    static std::optional<Started> start(std::vector<std::string> command);
    // Ends a started cell, every process in it with it, and reaps bubblewrap.
    static void end(pid_t pid);
    // Ends the cells whose command line names a path beginning with `prefix`: the cells a killed
    // scanner left.
    static void endCellsNaming(const std::string& prefix);

    // Whether a cell can be had here: one is made as for a visit, in a folder of its own under
    // workFolder (removed after), around the bridge's check (an unprivileged user, a network of
    // loopback only, the namespaces Chromium's own sandbox makes, the broker's socket reachable).
    struct Isolation {
        bool available = false;
        std::string problem;  // what is missing, when it is not available
    };
    Isolation check(const std::filesystem::path& workFolder) const;

private:
    std::string bwrapPath_;
    std::string bridgePath_;
};

}  // namespace gw::scanner
