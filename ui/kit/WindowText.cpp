/*
 * Thin conversions from the program's standard strings and clock values to the Qt types that
 * windows show.
 */
#include "ui/kit/WindowText.h"

#include <cmath>

#include "platform/AppPaths.h"
#include "stores/Localization.h"
#include "ui/kit/OutsideText.h"

namespace gw {

QString text(std::string_view english) {
    return QString::fromStdString(T(english));
}

QString textNamingDataFolder(std::string_view english) {
    return QString::fromStdString(TF(english, AppPaths::applicationSupport().string()));
}

QString outside(const std::string& value) {
    return OutsideText::visible(QString::fromStdString(value));
}

QDateTime dateTime(std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>> date) {
    // Rounded rather than truncated to whole milliseconds: 1.9996 seconds gives 2000, not 1999.
    return QDateTime::fromMSecsSinceEpoch(std::llround(date.time_since_epoch().count() * 1000.0));
}

}  // namespace gw
