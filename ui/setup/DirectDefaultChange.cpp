#include "ui/setup/DirectDefaultChange.h"

#include "ui/kit/WindowText.h"

namespace gw::DirectDefaultChange {

QString terminalCommand(const std::string& desktopID) {
    return QStringLiteral("xdg-settings set default-web-browser ") + QString::fromStdString(desktopID);
}

QString settingsNotOpenedReason() {
    return text("Your desktop\u2019s settings could not be opened here, so Glintwatch can make the change for you "
                "\u2014 only when you click.");
}

QString terminalLead() { return text("Or run this in a terminal:"); }

}  // namespace gw::DirectDefaultChange
