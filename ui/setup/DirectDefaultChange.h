// What the default-browser guide and the uninstaller offer where the desktop's settings cannot be
// opened: the change made by Glintwatch at the user's click, and the command that makes it in a
// terminal. The words and the command are the same in both places.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "platform/AssociationFile.h"
#include "platform/BrowserRoleReading.h"

namespace gw::DirectDefaultChange {

// "xdg-settings set default-web-browser <desktop ID>", as it is typed.
QString terminalCommand(const std::string& desktopID);
// The reason the change is offered: the desktop's settings could not be opened.
QString settingsNotOpenedReason();
// The offer alone, under a title that already says the settings could not be opened.
QString changeOffer();
// The words before the command.
QString terminalLead();
// Why the user's association list cannot take a default (`refusal`, as AssociationFile reports it:
// the file, the line and its text) and what the user can do, ending with the click that tries
// again (`action`, the button's title).
QString listRefusal(const AssociationFile::Result& refusal, const QString& action);
// Why Glintwatch does not hold the role although GIO names it (`reading`: GIO fell back to it, or
// xdg-utils name another application), and what the user can do, ending with the click that
// helps (`action`, the button's title) where one does; empty for any other reading.
QString roleDisagreement(const BrowserRoleReading::Reading& reading, const QString& action);
// The command in a read-only, selectable single line of monospaced text that never wraps: a
// command longer than the line scrolls in it. The caller owns the widget.
QWidget* commandField(const QString& command);

}  // namespace gw::DirectDefaultChange
