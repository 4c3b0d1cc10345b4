// Opening Glintwatch at login, as the user's XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<application ID>.desktop. The item is enabled when that entry is
// present and not marked Hidden=true. Linux has no approval step: an entry the user's session
// can read is in force.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

class LoginItem {
public:
    // The argument the autostart entry starts Glintwatch with: a start at login stays in the
    // background (no window), where any other start without a link shows the main window on a
    // desktop without a tray.
    static constexpr std::string_view startArgument = "--at-login";

    enum class Status {
        notRegistered,  // no entry, or one marked Hidden=true
        enabled,        // a readable entry not marked Hidden=true
        unreadable,     // something is there that is not a readable desktop entry (a link, a huge file…)
    };

    // "<config home>/autostart/<application ID>.desktop", the config home being $XDG_CONFIG_HOME
    // when absolute, else ~/.config.
    static std::filesystem::path entryPath();

    static Status status(const std::filesystem::path& entry = entryPath());
    // The state onboarding presets its open-at-login box with.
    static bool isEnabled() { return status() == Status::enabled; }

    // Makes Glintwatch open at login (true) or stop doing so (false); true when the requested
    // state holds afterwards. Enabling requires an eligible installed location. Logs the outcome;
    // a call that finds the state already in place changes nothing and logs nothing.
    static bool setEnabled(bool enabled);
    // The same for the given launcher, home folder and entry location.
    static bool setEnabled(bool enabled, const std::filesystem::path& executable,
                           const std::filesystem::path& homeDirectory, const std::filesystem::path& entry);

    // The autostart entry that starts the given executable with startArgument; absent when its path
    // cannot be written into a desktop entry (not valid UTF-8, or holding a control character).
    static std::optional<std::string> desktopEntry(const std::filesystem::path& executable);

    // The value of the Exec key for one program path with no arguments, quoted by the Desktop
    // Entry rules: the argument in double quotes with ", `, $ and \ escaped by a backslash, "%"
    // doubled, then backslashes escaped once more for the key file's string rules.
    static std::optional<std::string> execValue(std::string_view executablePath);
};

}  // namespace gw
