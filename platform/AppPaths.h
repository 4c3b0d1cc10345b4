// The application's folders on Linux.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "stores/Error.h"

namespace gw {

class AppPaths {
public:
    // "$XDG_DATA_HOME/Glintwatch" when XDG_DATA_HOME is absolute, else "~/.local/share/Glintwatch".
    // Every stored file (settings, history, trusted sites, threat data, the log) lives here.
    static std::filesystem::path applicationSupport();

    // "$XDG_CONFIG_HOME/Glintwatch" when XDG_CONFIG_HOME is absolute, else "~/.config/Glintwatch".
    static std::filesystem::path config();

    // The folder for the single-instance lock and socket: $XDG_RUNTIME_DIR when it is an absolute
    // path to a real directory owned by this user with mode 0700; otherwise the private folder
    // "glintwatch-run" in the user's own cache folder ($XDG_CACHE_HOME when absolute, else
    // "~/.cache"), created 0700, refused when it is a link or someone else's, and put back to 0700
    // when it is this user's with a wider mode. Never a shared folder such as /tmp, where another
    // user could take the name first. Either folder is used only when an entry named with
    // entryNameLength bytes still fits a socket address (at most 107 bytes of path). Absent (with
    // error set when given) when no private folder can be had.
    static std::optional<std::filesystem::path> runtime(Error* error = nullptr, std::size_t entryNameLength = 0);

    // The private fallback runtime folder: "glintwatch-run" in $XDG_CACHE_HOME when absolute, else
    // in "~/.cache".
    static std::filesystem::path runtimeFallback();

    // The longest path a local socket address holds.
    static constexpr std::size_t maximumSocketPathBytes = 107;

    // "<executable's folder>/../share/glintwatch"; for the application in
    // "<prefix>/libexec/glintwatch/" it is "<prefix>/share/glintwatch".
    static std::filesystem::path resources();

    // The user's home folder: $HOME when absolute, else the password database's entry.
    static std::filesystem::path home();
};

}  // namespace gw
