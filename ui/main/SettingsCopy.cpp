/*
 * Turns optional or boolean inputs into localized text and keeps no state; where a function
 * returns an optional, an empty one tells the caller that there is no line to show.
 */
#include "ui/main/SettingsCopy.h"

#include <QDateTime>

#include "stores/Localization.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/WindowText.h"

namespace gw {

std::optional<QString> SettingsCopy::versionLine(const std::optional<std::string>& shortVersion,
                                                 const std::optional<std::string>& build) {
    // Both parts are needed: "1.2" with an empty build gives nothing, not "Version 1.2 ()".
    if (!shortVersion || shortVersion->empty() || !build || build->empty()) return std::nullopt;
    return QString::fromStdString(TF("Version %@ (%@)", *shortVersion, *build));
}

QString SettingsCopy::lastCheckedLine(const std::optional<std::chrono::system_clock::time_point>& date) {
    if (!date) return text("Never checked yet");
    // QDateTime counts whole milliseconds, so a finer clock reading is cut: 1500.9 ms becomes
    // 1500.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
    return Formatters::absolute().string(QDateTime::fromMSecsSinceEpoch(milliseconds));
}

std::optional<QString> SettingsCopy::notificationDenialCaption(bool servicePresent) {
    if (servicePresent) return std::nullopt;
    return text("No notification service is running on this desktop, so these notices cannot appear. "
                "Notifications return once your desktop provides one.");
}

}  // namespace gw
