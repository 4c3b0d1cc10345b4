// The application shell and alerts of the windowed application (Qt Widgets).
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/windows/AppAlertPresenter.h"
#include "app/windows/ApplicationShell.h"

namespace gw {

class MainMenuActions;

class WidgetShell final : public QObject, public ApplicationShell {
    Q_OBJECT
public:
    WidgetShell();
    ~WidgetShell() override;
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override;
    bool hasVisibleTitledWindow() const override;
    bool isActiveWithKeyWindow() const override;
    void observeWindowClosing(std::function<void()> handler) override;
    void applyAppearance(const std::string& appearance) override;
    // The menus go on the main window's menu bar; the shortcuts work in every window.
    void installMainMenu(const MainMenu& menu, std::function<void(const MainMenuItem&)> perform) override;
    void setMenuCommandShown(MenuCommand command, bool shown) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    void attachMainMenu(QWidget* window);

    std::vector<std::function<void()>> closingHandlers_;
    MainMenuActions* mainMenu_ = nullptr;  // owned through this object
};

// Alerts as application-modal message boxes, each the child of the window the user is in (else of
// the hold window while it is shown), so that the window manager keeps it above that window.
class WidgetAlertPresenter final : public AppAlertPresenter {
public:
    WidgetAlertPresenter() = default;
    explicit WidgetAlertPresenter(std::function<QWidget*()> parentWindow) : parentWindow_(std::move(parentWindow)) {}
    std::shared_ptr<ShownAlert> present(const AlertContent& content, std::function<void(int)> onDismiss) override;

private:
    std::function<QWidget*()> parentWindow_;
};

}  // namespace gw
