// The application's folders on Linux.
#pragma once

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
    // path to a real directory owned by this user with mode 0700; otherwise "/tmp/glintwatch-<uid>"
    // created 0700 and checked for owner, type and mode. Absent (with error set when given) when
    // neither is safe. Never plain /tmp.
    static std::optional<std::filesystem::path> runtime(Error* error = nullptr);

    // "<executable's folder>/../share/glintwatch"; for the application in
    // "<prefix>/libexec/glintwatch/" it is "<prefix>/share/glintwatch".
    static std::filesystem::path resources();

    // The user's home folder: $HOME when absolute, else the password database's entry.
    static std::filesystem::path home();
};

}  // namespace gw
