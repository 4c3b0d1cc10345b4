// The application's main menu as data: its menus, items, titles, keyboard shortcuts and what each
// item does. Built once when launching finishes; the windowed application turns it into one shared
// set of actions (on the main window's menu bar, and as shortcuts in every window). Nothing in it
// changes after it is built and no item is ever disabled; "Show Flight Check" alone is shown and
// hidden as a kept check comes and goes.
//
// The items that only make sense with a global macOS menu bar (Services, Hide, Hide Others,
// Show All) are not part of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/windows/MainSection.h"

namespace gw {

enum class MenuCommand {
    // The application controller's own commands.
    showAbout,
    showSettings,
    checkForUpdates,
    checkALink,
    flightCheckALink,
    find,
    selectSection,  // the item names its section
    openHelp,
    runSetupAgain,
    copyDiagnostics,
    showFlightCheck,  // shown only while a Flight Check is kept with its window closed
    // Standard commands, carried out by the windowed application on the focused widget or the
    // active window.
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    toggleFullScreen,
    minimize,
    maximize,
    close,
};

// True for the commands the application controller carries out.
bool targetsController(MenuCommand command);

struct MainMenuItem {
    bool separator = false;
    std::string title;     // localized
    std::string shortcut;  // Qt portable key text ("Ctrl+,"); empty = none
    MenuCommand command = MenuCommand::quit;
    std::optional<MainSection> section;  // the represented section of a View item

    static MainMenuItem makeSeparator() {
        MainMenuItem item;
        item.separator = true;
        return item;
    }
};

struct MainMenuGroup {
    std::string title;  // localized, except the application menu's "Glintwatch"
    std::vector<MainMenuItem> items;
};

struct MainMenu {
    std::vector<MainMenuGroup> menus;  // left to right

    // The menu. "Flight Check a Link…" is offered only when the Flight Check configuration is
    // usable at the moment the menu is built. Without a tray (withoutTray), the tray panel's
    // "Run Setup Again…" and "Copy Diagnostics" have no other home, so the application menu
    // carries them.
    static MainMenu build(bool flightCheckUsable, bool withoutTray = false);
};

}  // namespace gw
