/*
 * Builds one QAction per menu item and shares it between the menu bar and the windows. The actions
 * are children of this object, and menus and windows only refer to them, so a change made by
 * setCommandShown() shows everywhere at once. Each command is stored in its action's data, which
 * is how it is found again later. A trigger goes to the controller's callback or to
 * performStandard(), as targetsController() decides.
 */
#include "app/shell/MainMenuActions.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QWidget>
#include <string>

namespace gw {

namespace {

// Set on the menu bar itself, so the mark belongs to that bar and disappears with it.
constexpr const char* populatedProperty = "glintwatch.main-menu";

// The text-editing slots of the focused widget (line edits, text edits and their relatives).
void invokeOnFocus(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return;
    const QMetaObject* meta = focus->metaObject();
    // Slots are looked up by name, so any widget that has one takes part without a cast: "undo" is
    // searched as "undo()". A focused widget without the slot is left alone, where invokeMethod()
    // would print a warning.
    if (meta->indexOfMethod(QMetaObject::normalizedSignature((std::string(slot) + "()").c_str())) < 0) return;
    QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

MainMenuActions::MainMenuActions(const MainMenu& menu, Perform perform, QObject* parent) : QObject(parent) {
    for (const MainMenuGroup& group : menu.menus) {
        Menu built;
        built.title = QString::fromStdString(group.title);
        for (const MainMenuItem& item : group.items) {
            auto* action = new QAction(this);
            if (item.separator) {
                action->setSeparator(true);
            } else {
                action->setText(QString::fromStdString(item.title));
                if (!item.shortcut.empty()) {
                    // Portable text is read the same way in every interface language, so the menu
                    // description can hold fixed strings.
                    action->setShortcut(
                        QKeySequence(QString::fromStdString(item.shortcut), QKeySequence::PortableText));
                }
                // Menus on the window's own menu bar: no role moves an item anywhere else.
                action->setMenuRole(QAction::NoRole);
                action->setData(static_cast<int>(item.command));
                // `item` and `perform` are captured by value because the menu passed in may be
                // gone by the time the action is triggered.
                connect(action, &QAction::triggered, this, [item, perform] {
                    if (targetsController(item.command)) {
                        if (perform) perform(item);
                    } else {
                        performStandard(item.command);
                    }
                });
            }
            built.actions.push_back(action);
        }
        menus_.push_back(std::move(built));
    }
}

std::vector<QAction*> MainMenuActions::commandActions() const {
    std::vector<QAction*> result;
    for (const Menu& menu : menus_) {
        for (QAction* action : menu.actions) {
            // Separators carry no data, and toInt() would read that as 0, so leaving them out
            // keeps setCommandShown() from matching them with a command whose value is 0.
            if (!action->isSeparator()) result.push_back(action);
        }
    }
    return result;
}

void MainMenuActions::populate(QMenuBar* bar) const {
    if (bar == nullptr || bar->property(populatedProperty).toBool()) return;
    bar->setProperty(populatedProperty, true);
    for (const Menu& menu : menus_) {
        QMenu* submenu = bar->addMenu(menu.title);
        for (QAction* action : menu.actions) submenu->addAction(action);
    }
}

// The loop does not stop at the first match, so a command that appears in several menus is changed
// in each of them.
void MainMenuActions::setCommandShown(MenuCommand command, bool shown) const {
    for (QAction* action : commandActions()) {
        if (action->data().toInt() == static_cast<int>(command)) {
            action->setVisible(shown);
            action->setEnabled(shown);  // a hidden item's shortcut does nothing either
        }
    }
}

void MainMenuActions::addShortcutsTo(QWidget* window) const {
    if (window == nullptr) return;
    for (QAction* action : commandActions()) {
        // By default a Qt shortcut works only in the windows its action has been added to, so each
        // further window needs this call.
        if (!window->actions().contains(action)) window->addAction(action);
    }
}

void MainMenuActions::performStandard(MenuCommand command) {
    // Null when no window of the application is active; the window commands below then do nothing.
    QWidget* window = QApplication::activeWindow();
    switch (command) {
        case MenuCommand::quit:
            QCoreApplication::quit();
            break;
        case MenuCommand::undo:
            invokeOnFocus("undo");
            break;
        case MenuCommand::redo:
            invokeOnFocus("redo");
            break;
        case MenuCommand::cut:
            invokeOnFocus("cut");
            break;
        case MenuCommand::copy:
            invokeOnFocus("copy");
            break;
        case MenuCommand::paste:
            invokeOnFocus("paste");
            break;
        case MenuCommand::selectAll:
            invokeOnFocus("selectAll");
            break;
        case MenuCommand::toggleFullScreen:
            // The state is read from the window at each trigger, so the toggle stays right after
            // the user has changed it by other means.
            if (window != nullptr) window->isFullScreen() ? window->showNormal() : window->showFullScreen();
            break;
        case MenuCommand::minimize:
            if (window != nullptr) window->showMinimized();
            break;
        case MenuCommand::maximize:
            if (window != nullptr) window->isMaximized() ? window->showNormal() : window->showMaximized();
            break;
        case MenuCommand::close:
            if (window != nullptr) window->close();
            break;
        // Commands without a case of their own are ignored.
        default:
            break;
    }
}

}  // namespace gw
