// What the default-browser guide and the uninstaller offer where the desktop's settings cannot be
// opened: the change made by Glintwatch at the user's click, and the command that makes it in a
// terminal. The words and the command are the same in both places.
#pragma once

#include <QString>

#include <string>

namespace gw::DirectDefaultChange {

// "xdg-settings set default-web-browser <desktop ID>", as it is typed.
QString terminalCommand(const std::string& desktopID);
// The reason the change is offered: the desktop's settings could not be opened.
QString settingsNotOpenedReason();
// The words before the command.
QString terminalLead();

}  // namespace gw::DirectDefaultChange
