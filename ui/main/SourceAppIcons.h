// The 16-pixel icons of the applications links came from, looked up by desktop-file ID (without
// ".desktop") through GIO and the icon theme. Each ID is resolved at most once per process, misses
// included; the table holds at most `capacity` IDs and forgets the oldest beyond that. A text that
// is not a valid desktop-file ID is never looked up. Main thread.
#pragma once

#include <QIcon>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace gw::SourceAppIcons {

inline constexpr std::size_t capacity = 256;

// The application's icon, or nothing when no such application is installed or it has no icon.
std::optional<QIcon> icon(const std::string& desktopID);

// How many times the desktop entries were asked (tests), and emptying the table (tests).
int lookups();
void clear();

}  // namespace gw::SourceAppIcons
