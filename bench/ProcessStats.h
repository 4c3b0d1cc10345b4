// What the benchmarks read of a running process from /proc: CPU time (every thread, exited ones
// included), bytes handed to write calls and bytes sent to storage, memory (PSS and private dirty
// pages) and its thread count. Plus the medians and alternation helpers the side-by-side runs
// share.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gwbench {

// utime + stime of the whole process, in seconds.
inline double processCPUSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "Name: value" line of a /proc text, as a number (the unit is the file's: kB for memory).
inline std::int64_t procField(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    }
    return -1;
}

struct WriteCounts {
    std::int64_t handed = 0;   // wchar: bytes given to write calls (files, sockets, pipes)
    std::int64_t storage = 0;  // write_bytes: bytes sent (or dirtied) towards storage
};

inline WriteCounts writeCounts(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/io";
    return WriteCounts{procField(file, "wchar"), procField(file, "write_bytes")};
}

struct Memory {
    double pssMiB = 0;
    double privateDirtyMiB = 0;
    // Pages mapped by this process alone (private clean and dirty): unlike PSS, it does not move
    // with how many other processes share the libraries at the moment.
    double privateMiB = 0;
    int threads = 0;
};

inline Memory memory(pid_t pid) {
    const std::string root = "/proc/" + std::to_string(pid);
    Memory result;
    result.pssMiB = static_cast<double>(procField(root + "/smaps_rollup", "Pss")) / 1024.0;
    result.privateDirtyMiB = static_cast<double>(procField(root + "/smaps_rollup", "Private_Dirty")) / 1024.0;
    result.privateMiB = result.privateDirtyMiB +
                        static_cast<double>(procField(root + "/smaps_rollup", "Private_Clean")) / 1024.0;
    result.threads = static_cast<int>(procField(root + "/status", "Threads"));
    return result;
}

// The names of the process's threads, comma-separated.
inline std::string threadNames(pid_t pid) {
    std::string names;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace gwbench
