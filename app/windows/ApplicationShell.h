// The application object as the controller needs it: activation policy and activation, the
// windows on screen, window closing and appearance. The windowed application supplies the real
// one; the controller itself needs no window toolkit.
#pragma once

#include <functional>
#include <string>

#include "app/controller/MainMenu.h"

namespace gw {

enum class ActivationPolicy { accessory, regular };

class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;

    // No dock exists on Linux desktops: the policy is kept for the rules that observe it.
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Brings the application forward, ignoring other applications.
    virtual void activate() = 0;
    // At least one of the application's windows is visible, has a title bar and is not a panel.
    virtual bool hasVisibleTitledWindow() const = 0;
    // The application is the active one and one of its windows has the keyboard focus (a key
    // window). A shell that cannot tell answers false.
    virtual bool isActiveWithKeyWindow() const { return false; }
    // Calls handler, on the main thread, whenever one of the application's windows is about to close.
    virtual void observeWindowClosing(std::function<void()> handler) = 0;
    // "light", "dark" or anything else to follow the system.
    virtual void applyAppearance(const std::string& appearance) = 0;
    // Installs the main menu, once: the shell carries out the standard commands itself and hands
    // the controller's commands to perform (main thread). A shell without menus ignores it.
    virtual void installMainMenu(const MainMenu& menu, std::function<void(const MainMenuItem&)> perform) {
        (void)menu;
        (void)perform;
    }
    // Shows or hides the installed menu's items of one command.
    virtual void setMenuCommandShown(MenuCommand command, bool shown) {
        (void)command;
        (void)shown;
    }
};

// A shell without windows: it remembers the policy and does nothing else.
class HeadlessShell : public ApplicationShell {
public:
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override {}
    bool hasVisibleTitledWindow() const override { return false; }
    void observeWindowClosing(std::function<void()>) override {}
    void applyAppearance(const std::string&) override {}
    ActivationPolicy policy() const { return policy_; }

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

}  // namespace gw
