// The settings pane's computed texts.
#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace gw {

namespace SettingsCopy {
// "Version 1.2 (34)" when both are present and not empty.
std::optional<QString> versionLine(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& build);
// "Never checked yet", or the date (medium date, short time).
QString lastCheckedLine(const std::optional<std::chrono::system_clock::time_point>& date);
// The caption shown while no notification service is present; nothing while one is.
std::optional<QString> notificationDenialCaption(bool servicePresent);
}  // namespace SettingsCopy

}  // namespace gw
