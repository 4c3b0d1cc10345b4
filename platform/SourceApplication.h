// The application a clicked link came from, as the launcher sees it: the nearest ancestor process
// that is not a shell or a desktop launching helper, named through its desktop entry when one runs
// the same executable. For display only. Standard library only (the launcher compiles this file).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct SourceApplication {
    std::string name;                      // display name, no control characters, at most maxNameBytes
    std::optional<std::string> desktopID;  // desktop-file ID without ".desktop", when one was found

    static constexpr std::size_t maxNameBytes = 256;
    static constexpr std::size_t maxDesktopIDBytes = 255;

    // Walks up from the parent process, skipping shells, xdg-open, gio, gio-launch-desktop and
    // systemd. Absent when no ancestor can be read, the sender does not run a real file on disk
    // (executableOf), or the sender is Glintwatch itself (its desktop ID is ownAppID or its
    // executable is one of ownExecutables).
    static std::optional<SourceApplication> fromAncestors(std::string_view ownAppID,
                                                          const std::vector<std::string>& ownExecutables);

    // Names one executable through the desktop entries of the given "applications" folders (first
    // match wins); without a matching entry the name is the executable's file name.
    static std::optional<SourceApplication> forExecutable(std::string_view executable, std::string_view ownAppID,
                                                          const std::vector<std::string>& applicationDirs);

    // The sender a process stands for: its executable (executableOf) named by forExecutable.
    static std::optional<SourceApplication> forProcess(pid_t pid, std::string_view ownAppID,
                                                       const std::vector<std::string>& applicationDirs);

    // The executable the process runs when it is a real file on disk: an absolute path that names
    // the very file the process was started from. Nothing for pseudo paths (memfd:..., anonymous
    // mappings), for a file removed or replaced since ("... (deleted)"), or when it cannot be read.
    static std::optional<std::string> executableOf(pid_t pid);

    // "$XDG_DATA_HOME/applications" then each "$XDG_DATA_DIRS/applications" (defaults applied).
    static std::vector<std::string> applicationDirs();

    // Control characters removed, cut to maxNameBytes at a character boundary.
    static std::string displayName(std::string_view text);
    // Non-empty, within maxNameBytes, no control characters.
    static bool isDisplayName(std::string_view text);
    // 1-255 ASCII letters, digits, '.', '_', '-'; no "..", not starting with '-' or '.'.
    static bool isDesktopID(std::string_view text);

    bool operator==(const SourceApplication&) const = default;
};

}  // namespace gw
