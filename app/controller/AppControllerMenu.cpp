// The main menu: built once when launching finishes and installed by the application shell; the
// controller carries out the application's own commands.
#include <QPointer>
#include <QTimer>

#include "app/controller/AppController.h"
#include "stores/Product.h"

namespace gw {

void AppController::installMainMenu() {
    if (menuInstalled_) return;
    menuInstalled_ = true;
    // The Flight Check configuration is asked once: the menu is never rebuilt.
    const bool flightCheckUsable = flightCheck_ && flightCheck_->configuration().isUsable();
    QPointer<AppController> weak(this);
    environment_.shell->installMainMenu(MainMenu::build(flightCheckUsable, !trayShown()), [weak](const MainMenuItem& item) {
        if (weak) weak->performMenuCommand(item.command, item.section);
    });
    updateFlightCheckMenu();
}

void AppController::performMenuCommand(MenuCommand command, std::optional<MainSection> section) {
    switch (command) {
        case MenuCommand::showAbout:
            openMain(MainSection::about);
            break;
        case MenuCommand::showSettings:
            openMain(MainSection::settings);
            break;
        case MenuCommand::checkForUpdates:
            checkForUpdates();
            break;
        case MenuCommand::checkALink:
            menuCheckALink();
            break;
        case MenuCommand::flightCheckALink:
            menuFlightCheckALink();
            break;
        case MenuCommand::find:
            menuFind();
            break;
        case MenuCommand::selectSection:
            if (section) openMain(*section);
            break;
        case MenuCommand::openHelp:
            menuOpenHelp();
            break;
        case MenuCommand::runSetupAgain:
            showOnboarding();
            break;
        case MenuCommand::copyDiagnostics:
            copyDiagnostics();
            break;
        case MenuCommand::showFlightCheck:
            reopenFlightCheck();
            break;
        default:
            break;  // the shell's own commands
    }
}

void AppController::menuFind() {
    // The answer is not used: without a visible window there is nothing to focus and nothing to say.
    if (mainWindow_) (void)mainWindow_->focusSearch();
}

void AppController::menuOpenHelp() {
    forward(Product::supportURL(), {});
}

void AppController::menuFlightCheckALink() {
    if (flightCheckPrompt_) {
        flightCheckPrompt_->show();
        return;
    }
    if (!environment_.windows.makeCheckLinkPrompt) return;
    QPointer<AppController> weak(this);
    CheckLinkPromptInterface::Callbacks callbacks;
    callbacks.onSubmit = [weak](const WebURL& link) {
        if (weak) weak->startFlightCheck(link.original);
    };
    callbacks.onClose = [weak] {
        if (!weak) return;
        // Released on a later turn: the prompt may still be running the code that closed it.
        QTimer::singleShot(0, weak.data(), [weak] {
            if (!weak) return;
            weak->flightCheckPrompt_.reset();
            weak->updateActivationPolicy();
        });
    };
    flightCheckPrompt_ = environment_.windows.makeCheckLinkPrompt(
        CheckLinkPromptInterface::Purpose::flightCheck, std::move(callbacks));
    if (!flightCheckPrompt_) return;
    flightCheckPrompt_->show();
    updateActivationPolicy();
}

}  // namespace gw
