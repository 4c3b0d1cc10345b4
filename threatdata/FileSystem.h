// The file-system steps with which threat-data bundles are written, moved into place and removed.
// Installation, recovery and the start-up clean-up take one of these, so that tests can fail or
// interrupt any single step; the application uses FileSystem::live().
//
// The live steps never follow a symbolic link where a link could stand: new files are created
// exclusively without following one, removal unlinks a link itself and walks directories through
// descriptors, so it never leaves the directory it was given.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "stores/Error.h"

namespace gw::ThreatData {

class FileSystem {
public:
    using Path = std::filesystem::path;

    virtual ~FileSystem() = default;

    // Creates folder and any missing levels above it, each new level 0700; existing folders are
    // fine and keep their permissions.
    [[nodiscard]] virtual std::optional<Error> createDirectories(const Path& folder);
    // Creates the directory, which must not exist yet (its parent must), with permissions 0700.
    [[nodiscard]] virtual std::optional<Error> createDirectory(const Path& directory);
    // Creates the file, which must not exist yet, holding bytes, permissions 0600, synced.
    [[nodiscard]] virtual std::optional<Error> writeNewFile(const Path& file, std::string_view bytes);
    // Flushes the directory's entries to the disk.
    [[nodiscard]] virtual std::optional<Error> syncDirectory(const Path& directory);
    // Renames from to to (both in one file system); an existing empty directory at to is replaced.
    [[nodiscard]] virtual std::optional<Error> rename(const Path& from, const Path& to);
    // Removes whatever is at location with its contents; a missing location counts as removed.
    // A symbolic link is removed itself, never what it points to.
    [[nodiscard]] virtual std::optional<Error> removeAll(const Path& location);

    // True when location is a directory and not a symbolic link.
    virtual bool isPlainDirectory(const Path& location);
    // True when anything, a dangling symbolic link included, is at location.
    virtual bool exists(const Path& location);
    // The entry names of the plain directory folder ("." and ".." excepted); nothing when it
    // cannot be listed or holds more than maximumCount entries.
    virtual std::optional<std::set<std::string>> entryNames(const Path& folder, std::size_t maximumCount);

    // The steps above on the real file system.
    static FileSystem& live();
};

}  // namespace gw::ThreatData
