// The main menu as one shared set of actions: each menu item becomes a QAction with its title and
// shortcut. The menus go on the main window's menu bar; the actions are also added to every other
// window of the application, so their shortcuts work wherever the user is. The standard commands
// act on the focused widget or the active window; the controller's commands go to `perform`.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "app/controller/MainMenu.h"

class QAction;
class QMenuBar;
class QWidget;

namespace gw {

class MainMenuActions final : public QObject {
public:
    using Perform = std::function<void(const MainMenuItem&)>;

    struct Menu {
        QString title;
        std::vector<QAction*> actions;  // separators included, in order
    };

    MainMenuActions(const MainMenu& menu, Perform perform, QObject* parent = nullptr);

    const std::vector<Menu>& menus() const { return menus_; }
    // Every action that is not a separator.
    std::vector<QAction*> commandActions() const;

    // Adds the menus to a menu bar (once per bar).
    void populate(QMenuBar* bar) const;
    // Makes the shortcuts work in a window (idempotent).
    void addShortcutsTo(QWidget* window) const;
    // Shows or hides every item of one controller command.
    void setCommandShown(MenuCommand command, bool shown) const;

    // Carries out a standard command on the focused widget or the active window.
    static void performStandard(MenuCommand command);

private:
    std::vector<Menu> menus_;
};

}  // namespace gw
