// What the main window asks of the panes other sections build, beyond MainSectionPane: the
// Activity pane shows one history entry or a filter (the dashboard's rows and tiles), the Settings
// pane opens the list of requests Glintwatch may send (About's "What Glintwatch sends"). A pane
// that implements these is found by the window through dynamic_cast; one that does not is simply
// shown.
#pragma once

#include <QString>
#include <QUuid>

namespace gw {

// The Activity filters the dashboard's tiles open.
enum class ActivityFilterRequest { all, held, cloud };

class ActivityFocusTarget {
public:
    virtual ~ActivityFocusTarget() = default;
    // Scrolls to and selects one history entry.
    virtual void focusEntry(const QUuid& entryID) = 0;
    // Shows the history with that filter.
    virtual void focusFilter(ActivityFilterRequest filter) = 0;
};

class SettingsConsentTarget {
public:
    virtual ~SettingsConsentTarget() = default;
    // Selects the tab with that identifier ("general").
    virtual void selectTab(const QString& identifier) = 0;
    // Opens the sheet listing every request Glintwatch may send.
    virtual void showConsentSheet() = 0;
};

}  // namespace gw
