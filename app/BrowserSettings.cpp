#include "app/BrowserSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "stores/Log.h"

namespace gw {

bool openBrowserSettings() {
    struct Candidate {
        const char* program;
        QStringList arguments;
    };
    const Candidate candidates[] = {
        {"gnome-control-center", {QStringLiteral("default-apps")}},
        {"systemsettings", {QStringLiteral("kcm_componentchooser")}},
        {"xfce4-mime-settings", {}},
    };
    for (const Candidate& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (path.isEmpty()) continue;
        if (QProcess::startDetached(path, candidate.arguments)) return true;
        Log::info("default-browser: the desktop's settings could not be opened");
        return false;
    }
    return false;
}

}  // namespace gw
