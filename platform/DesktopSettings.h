// Opens the desktop's default-applications settings, where the user makes Glintwatch the default
// browser (and, before removal, another browser again): the first installed of GNOME's, KDE's and
// Xfce's settings programs, started directly with a fixed argument list. No shell is involved and
// nothing from outside reaches the command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

class DesktopSettings {
public:
    DesktopSettings() = delete;

    // One settings program and its arguments.
    struct Command {
        std::string program;  // a bare program name, looked up on PATH
        std::vector<std::string> arguments;

        bool operator==(const Command&) const = default;
    };

    // Answers the full path of an installed program; absent when it is not installed.
    using FindExecutable = std::function<std::optional<std::string>(std::string_view program)>;
    // Starts a program detached with exactly these arguments; false when it could not be started.
    using StartDetached = std::function<bool(const std::string& path, const std::vector<std::string>& arguments)>;

    // The commands tried, in order: "gnome-control-center default-apps",
    // "systemsettings kcm_componentchooser", "xfce4-mime-settings".
    static const std::vector<Command>& defaultApplicationsCommands();

    // The first command whose program is installed, with the program's full path.
    static std::optional<Command> findDefaultApplicationsCommand(const FindExecutable& find);

    // Opens the default-applications settings; false when none of the programs is installed or the
    // one found could not be started (the caller then shows its instruction text).
    static bool openDefaultApplications();
    // Whether one of those programs is installed (without one, the default-browser guide offers
    // to make the change itself).
    static bool canOpenDefaultApplications();
    static bool openDefaultApplications(const FindExecutable& find, const StartDetached& start);

    // The desktop's notification settings: "gnome-control-center notifications",
    // "systemsettings kcm_notifications", "xfce4-notifyd-config".
    static const std::vector<Command>& notificationsCommands();
    // Whether one of those programs is installed (the settings pane hides its button otherwise).
    static bool canOpenNotifications();
    static bool openNotifications();
};

}  // namespace gw
