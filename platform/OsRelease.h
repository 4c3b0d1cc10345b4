// The operating system's name as /etc/os-release (or /usr/lib/os-release) gives it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace gw::OsRelease {

// The files that name the operating system, in the order they are read.
inline const std::array<std::filesystem::path, 2> files = {"/etc/os-release", "/usr/lib/os-release"};

// The PRETTY_NAME value of an os-release file, its quotes removed ("..." with backslash escapes,
// or '...'), otherwise as written; nothing when the file is missing, has no such line, or passes
// 64 KiB before it. Callers clean and bound the value for where they show it.
std::optional<std::string> prettyName(const std::filesystem::path& osRelease);

}  // namespace gw::OsRelease
