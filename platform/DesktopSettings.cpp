#include "platform/DesktopSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "stores/Log.h"

namespace gw {

const std::vector<DesktopSettings::Command>& DesktopSettings::defaultApplicationsCommands() {
    static const std::vector<Command> commands = {
        {"gnome-control-center", {"default-apps"}},
        {"systemsettings", {"kcm_componentchooser"}},
        {"xfce4-mime-settings", {}},
    };
    return commands;
}

std::optional<DesktopSettings::Command> DesktopSettings::findDefaultApplicationsCommand(
    const FindExecutable& find) {
    if (!find) return std::nullopt;
    for (const Command& command : defaultApplicationsCommands()) {
        std::optional<std::string> path = find(command.program);
        if (!path || path->empty()) continue;
        return Command{std::move(*path), command.arguments};
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> findOnPath(std::string_view program) {
    const QString path =
        QStandardPaths::findExecutable(QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

bool startDetached(const std::string& path, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) list.push_back(QString::fromStdString(argument));
    return QProcess::startDetached(QString::fromStdString(path), list);
}

std::optional<DesktopSettings::Command> firstInstalled(const std::vector<DesktopSettings::Command>& commands) {
    for (const DesktopSettings::Command& command : commands) {
        std::optional<std::string> path = findOnPath(command.program);
        if (path) return DesktopSettings::Command{std::move(*path), command.arguments};
    }
    return std::nullopt;
}

}  // namespace

bool DesktopSettings::openDefaultApplications() {
    return openDefaultApplications(findOnPath, startDetached);
}

bool DesktopSettings::canOpenDefaultApplications() {
    return findDefaultApplicationsCommand(findOnPath).has_value();
}

const std::vector<DesktopSettings::Command>& DesktopSettings::notificationsCommands() {
    static const std::vector<Command> commands = {
        {"gnome-control-center", {"notifications"}},
        {"systemsettings", {"kcm_notifications"}},
        {"xfce4-notifyd-config", {}},
    };
    return commands;
}

bool DesktopSettings::canOpenNotifications() {
    return firstInstalled(notificationsCommands()).has_value();
}

bool DesktopSettings::openNotifications() {
    const std::optional<Command> command = firstInstalled(notificationsCommands());
    if (command && startDetached(command->program, command->arguments)) return true;
    Log::info("notifications: the desktop's notification settings could not be opened");
    return false;
}

bool DesktopSettings::openDefaultApplications(const FindExecutable& find, const StartDetached& start) {
    const std::optional<Command> command = findDefaultApplicationsCommand(find);
    if (!command) {
        Log::info("default-browser: no default-applications settings program is installed");
        return false;
    }
    if (start && start(command->program, command->arguments)) return true;
    Log::info("default-browser: the desktop's settings could not be opened");
    return false;
}

}  // namespace gw
