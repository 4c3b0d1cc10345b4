// The processes below a process, read from /proc: for the tests that kill a scanner mid-visit and
// check that nothing of its browser is left running.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gw::test {

// A file of /proc, or what of it could be read: its process may end while it is read.
inline std::string procFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

inline std::map<int, int> parents() {
    std::map<int, int> parent;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            parent[pid] = ppid;
    }
    if (proc)
        closedir(proc);
    return parent;
}

inline std::set<int> descendants(int root) {
    const auto parent = parents();
    std::set<int> found;
    for (const auto& [pid, ppid] : parent) {
        for (int walk = pid, depth = 0; walk > 1 && depth < 64; ++depth) {
            const auto up = parent.find(walk);
            if (up == parent.end())
                break;
            if (up->second == root) {
                found.insert(pid);
                break;
            }
            walk = up->second;
        }
    }
    return found;
}

// The state letter and start time of a process ("" when it is gone): a zombie has ended, and
// another start time means the number now names another process.
inline std::pair<char, std::string> stateOf(int pid) {
    const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return {0, ""};
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> parts;
    for (std::string part; fields >> part && parts.size() < 20;)
        parts.push_back(part);
    return {parts.empty() ? '\0' : parts[0][0], parts.size() >= 20 ? parts[19] : ""};
}

inline std::string commandOf(int pid) {
    return procFile("/proc/" + std::to_string(pid) + "/cmdline");
}

}  // namespace gw::test
