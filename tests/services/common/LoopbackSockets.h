// The system's table of IPv4 TCP sockets (/proc/net/tcp), as the service's tests read it: what
// waits unread in a socket, or to be accepted on a listening one.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gw::test {

struct LoopbackSocket {
    int localPort = 0;
    int remotePort = 0;
    bool listening = false;
    // A connected socket's bytes received and not yet read; a listening one's connections not
    // yet accepted.
    std::size_t waiting = 0;
};

inline std::vector<LoopbackSocket> loopbackSockets() {
    std::vector<LoopbackSocket> sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() < 5 || remote.size() < 5 || queues.find(':') == std::string::npos) continue;
        sockets.push_back({std::stoi(local.substr(local.find(':') + 1), nullptr, 16),
                           std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16), state == "0A",
                           std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)});
    }
    return sockets;
}

}  // namespace gw::test
