// The three conversions every window makes for the text it shows: its own wording localized, text
// from outside made visible as plain text, and a stored date as a Qt date and time.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <string>
#include <string_view>

namespace gw {

// The localized text of an English source string.
QString text(std::string_view english);
// The localized text of an English source string whose one "%@" names the folder Glintwatch keeps
// its files in (what the user checks when a file could not be written).
QString textNamingDataFolder(std::string_view english);
// A value from outside (a link, a domain, a server's note) with its control and formatting
// characters shown visibly (OutsideText).
QString outside(const std::string& value);
// A stored date (seconds since 1970 as a double, as the history and the trusted sites keep them),
// to the millisecond.
QDateTime dateTime(std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>> date);

}  // namespace gw
