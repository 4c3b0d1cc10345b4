// Builders and rules the main window's panes share: card headings, captions, the placement of an
// empty-state text, and the "Keep history" pop-up (its titles, the value it shows, the lock under a
// managed pin and the choice of a new retention, asked first when it would remove entries).
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "stores/Activity.h"

class QWidget;

namespace gw {

class AttributedLabel;
class CleanDropdown;
class CleanDropdownPopUp;
class ManagedSettingsOverlay;
class MainWindowHost;

namespace PaneUI {

// Days of history kept, in the pop-up's order; 0 means history is off.
inline constexpr std::array<std::int64_t, 4> retentionDays{0, 7, 30, 90};

// A card's heading: the tight title at 15, left-aligned, named as a navigation target.
AttributedLabel* cardHeading(const QString& text);
// A wrapping caption: 11, Theme::inkMute, wrapping at `width`.
AttributedLabel* caption(const QString& text, double width);
// Places `label` on `view` itself, centred, at most 36 narrower than it (kept there on resizes).
void centreEmptyState(AttributedLabel* label, QWidget* view);

// "Off", "7 days", "30 days", "90 days".
QStringList retentionTitles();
// Fills the pop-up with the titles and its accessibility label; `changed` runs on each user choice.
void configureRetentionDropdown(CleanDropdown* dropdown, std::function<void()> changed);
// The entry for `days` (0, 7, 30, 90), else "Off".
int retentionIndex(std::int64_t days);
// Shows the effective retention; under a managed pin the pop-up is disabled.
void showRetention(CleanDropdown* dropdown, const ManagedSettingsOverlay& overlay);
bool retentionIsManaged(const ManagedSettingsOverlay& overlay);
// "Managed by your organization."
QString managedNote();

// How many of `entries` a retention of `days` removes (history off removes every entry; otherwise
// those older than `days` before `now` or more than a day ahead of it, as the history sweeps).
int entriesRemovedBy(const std::vector<Activity::Entry>& entries, std::int64_t days, Activity::Date now);

// Stores the pop-up's retention through the host.
void applyRetentionSelection(CleanDropdownPopUp* popup, MainWindowHost* host);

// The pop-up's action: when the chosen retention would remove entries, asks first ("Keep 7 days?
// 143 older entries will be removed.", Cancel the default); then stores it. A cancelled choice
// puts the pop-up back. `done` runs afterwards in every case with whether the retention was stored.
void chooseRetention(CleanDropdown* dropdown, MainWindowHost* host, QWidget* window, Activity::Date now,
                     std::function<void(bool)> done);

}  // namespace PaneUI

}  // namespace gw
