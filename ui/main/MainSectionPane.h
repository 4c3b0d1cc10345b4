// What every pane of the main window implements. The window sets the host when it builds the pane;
// the host (the application controller) outlives every pane. Main thread.
#pragma once

namespace gw {

class MainWindowHost;

class MainSectionPane {
public:
    virtual ~MainSectionPane() = default;

    virtual MainWindowHost* host() const = 0;
    virtual void setHost(MainWindowHost* host) = 0;
    // Re-reads everything the pane shows from the host: each time the pane is selected and each
    // time the host refreshes the window.
    virtual void refresh() = 0;
    // Moves keyboard focus to the pane's search field; false when the pane has none.
    virtual bool focusSearch() = 0;
};

}  // namespace gw
