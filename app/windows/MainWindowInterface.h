// The main window as the application controller uses it. Created on first use and kept.
#pragma once

#include "app/windows/MainSection.h"

namespace gw {

class MainWindowInterface {
public:
    virtual ~MainWindowInterface() = default;

    // Makes the application regular, activates it, centres the window once unless a saved frame
    // was restored, brings it to the front, renders the footer and re-selects the section.
    virtual void show() = 0;
    // Shows a section (the activation gate instead while Glintwatch is not the default browser,
    // except for About); with the current section it re-renders it and re-reads the settings.
    virtual void select(MainSection section) = 0;
    // Selects a section and shows the window: what opening the window at a section does.
    virtual void open(MainSection section) {
        select(section);
        show();
    }
    virtual MainSection current() const = 0;
    // Redraws the status card at the foot of the sidebar from the application's state.
    virtual void renderFooter() = 0;
    // Focuses the current pane's search field; false when there is none to focus.
    virtual bool focusSearch() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    // Brings a minimized window back.
    virtual void restore() { show(); }
};

}  // namespace gw
