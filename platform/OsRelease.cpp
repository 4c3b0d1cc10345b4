#include "platform/OsRelease.h"

#include <cstddef>
#include <fstream>

namespace gw::OsRelease {

std::optional<std::string> prettyName(const std::filesystem::path& osRelease) {
    std::ifstream in(osRelease, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    std::size_t read = 0;
    while (std::getline(in, line)) {
        read += line.size() + 1;
        if (read > 65536) return std::nullopt;  // not an os-release file
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        const std::string value = line.substr(12);
        if (value.empty() || (value.front() != '"' && value.front() != '\'')) return value;
        const char quote = value.front();
        std::string unquoted;
        for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
            unquoted.push_back(value[i]);
        }
        return unquoted;
    }
    return std::nullopt;
}

}  // namespace gw::OsRelease
