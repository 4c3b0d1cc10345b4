// Descriptor-level file work of threat-data bundles: directories opened once and their entries
// read relative to that descriptor, never following a symbolic link and never blocking on a FIFO
// or device; files written exclusively, synced, with exact permissions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "stores/Error.h"
#include "stores/PrivateFile.h"

namespace gw::BundleFiles {

// The directory at location, opened for reading; an invalid descriptor unless it is a directory.
// With followLink false a symbolic link at location itself is refused.
UniqueFd openDirectory(const std::filesystem::path& location, bool followLink);

// The names of the directory's entries, hidden ones included ("." and ".." excepted); nothing when
// the listing fails or there are more than maximumCount entries.
std::optional<std::set<std::string>> entryNames(int directory, std::size_t maximumCount);

// The whole content of the regular file name in directory (AT_FDCWD: name is a path) when it
// holds at most maximumBytes and keeps its length while read; nothing otherwise.
std::optional<std::string> readRegularFile(int directory, const char* name, std::int64_t maximumBytes);

// The rest of the open regular file fd, under the same rules.
std::optional<std::string> readOpenedFile(int fd, std::int64_t maximumBytes);

// Creates the file name in directory (it must not exist) with the bytes, permissions 0600, synced.
[[nodiscard]] std::optional<Error> writeNewFile(int directory, const std::string& name, std::string_view bytes);

}  // namespace gw::BundleFiles
