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

bool DesktopSettings::openDefaultApplications() {
    const FindExecutable find = [](std::string_view program) -> std::optional<std::string> {
        const QString path = QStandardPaths::findExecutable(
            QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())));
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    const StartDetached start = [](const std::string& path, const std::vector<std::string>& arguments) {
        QStringList list;
        for (const std::string& argument : arguments) list.push_back(QString::fromStdString(argument));
        return QProcess::startDetached(QString::fromStdString(path), list);
    };
    return openDefaultApplications(find, start);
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
