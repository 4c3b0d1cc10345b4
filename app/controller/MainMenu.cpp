/*
 * Builds the whole menu bar as plain data, group by group from left to right, and tells which
 * commands belong to the application controller. The two flags only add items: one extends the
 * File group, the other the application group. Entries carry a command value instead of a
 * callback. Separators keep the default command, quit, so code reading the data must test
 * separator before command.
 */
#include "app/controller/MainMenu.h"

#include <string>

#include "stores/Localization.h"

namespace gw {

namespace {

constexpr const char* productName = "Glintwatch";

// Leaves separator false and section empty; the View loop fills in section afterwards.
MainMenuItem item(std::string title, std::string shortcut, MenuCommand command) {
    MainMenuItem result;
    result.title = std::move(title);
    result.shortcut = std::move(shortcut);
    result.command = command;
    return result;
}

}  // namespace

bool targetsController(MenuCommand command) {
    switch (command) {
        case MenuCommand::showAbout:
        case MenuCommand::showSettings:
        case MenuCommand::checkForUpdates:
        case MenuCommand::checkALink:
        case MenuCommand::flightCheckALink:
        case MenuCommand::find:
        case MenuCommand::selectSection:
        case MenuCommand::openHelp:
        case MenuCommand::runSetupAgain:
        case MenuCommand::copyDiagnostics:
        case MenuCommand::showFlightCheck:
            return true;
        // Everything unlisted lands here, so a new controller command needs its own case above, or
        // it counts as one for the focused widget or active window.
        default:
            return false;
    }
}

MainMenu MainMenu::build(bool flightCheckUsable, bool withoutTray) {
    MainMenu menu;

    // The application menu; its own title is the product name as it is.
    menu.menus.push_back({productName,
                          {
                              item(TF("About %@", productName), "", MenuCommand::showAbout),
                              MainMenuItem::makeSeparator(),
                              item(T("Settings\u2026"), "Ctrl+,", MenuCommand::showSettings),
                              item(T("Check for Updates\u2026"), "", MenuCommand::checkForUpdates),
                              MainMenuItem::makeSeparator(),
                              item(TF("Quit %@", productName), "Ctrl+Q", MenuCommand::quit),
                          }});
    if (withoutTray) {
        // The application group is the only one pushed so far, which is why back() finds it; this
        // has to run before File is added.
        std::vector<MainMenuItem>& application = menu.menus.back().items;
        // end() - 2 is the separator before Quit, so the result reads About, separator, Settings,
        // Check for Updates, Run Setup Again, Copy Diagnostics, separator, Quit.
        application.insert(application.end() - 2, {item(T("Run Setup Again\u2026"), "", MenuCommand::runSetupAgain),
                                                   item(T("Copy Diagnostics"), "", MenuCommand::copyDiagnostics)});
    }

    MainMenuGroup file{T("File"), {item(T("Check a Link\u2026"), "Ctrl+L", MenuCommand::checkALink)}};
    // Decided once, here: a configuration that becomes usable later adds nothing until build runs
    // again.
    if (flightCheckUsable) {
        file.items.push_back(item(T("Flight Check a Link\u2026"), "", MenuCommand::flightCheckALink));
        file.items.push_back(item(T("Show Flight Check"), "", MenuCommand::showFlightCheck));
    }
    menu.menus.push_back(std::move(file));

    menu.menus.push_back({T("Edit"),
                          {
                              item(T("Undo"), "Ctrl+Z", MenuCommand::undo),
                              item(T("Redo"), "Ctrl+Shift+Z", MenuCommand::redo),
                              MainMenuItem::makeSeparator(),
                              item(T("Cut"), "Ctrl+X", MenuCommand::cut),
                              item(T("Copy"), "Ctrl+C", MenuCommand::copy),
                              item(T("Paste"), "Ctrl+V", MenuCommand::paste),
                              item(T("Select All"), "Ctrl+A", MenuCommand::selectAll),
                              MainMenuItem::makeSeparator(),
                              item(T("Find"), "Ctrl+F", MenuCommand::find),
                          }});

    MainMenuGroup view{T("View"), {}};
    int digit = 1;
    // Shortcuts follow the order of allMainSections: the first section gets Ctrl+1, the second
    // Ctrl+2, so reordering that list also moves the keys.
    for (MainSection section : allMainSections) {
        MainMenuItem sectionItem =
            item(mainSectionTitle(section), "Ctrl+" + std::to_string(digit++), MenuCommand::selectSection);
        // The section items share one command, so selectSection alone does not say which section
        // is meant.
        sectionItem.section = section;
        view.items.push_back(std::move(sectionItem));
    }
    view.items.push_back(MainMenuItem::makeSeparator());
    // The desktops' own full-screen key.
    view.items.push_back(item(T("Enter Full Screen"), "F11", MenuCommand::toggleFullScreen));
    menu.menus.push_back(std::move(view));

    menu.menus.push_back({T("Window"),
                          {
                              item(T("Minimize"), "Ctrl+M", MenuCommand::minimize),
                              item(T("Maximize"), "", MenuCommand::maximize),
                              MainMenuItem::makeSeparator(),
                              item(T("Close"), "Ctrl+W", MenuCommand::close),
                          }});

    menu.menus.push_back({T("Help"), {item(TF("%@ Help", productName), "Ctrl+?", MenuCommand::openHelp)}});
    return menu;
}

}  // namespace gw
