// The application shell and alerts of the windowed application (Qt Widgets).
#pragma once

#include <QObject>

#include <functional>
#include <vector>

#include "app/AlertPresenter.h"
#include "app/ApplicationShell.h"

namespace gw {

class WidgetShell final : public QObject, public ApplicationShell {
    Q_OBJECT
public:
    WidgetShell();
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activate() override;
    bool hasVisibleTitledWindow() const override;
    void observeWindowClosing(std::function<void()> handler) override;
    void applyAppearance(const std::string& appearance) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    std::vector<std::function<void()>> closingHandlers_;
};

// Alerts as application-modal message boxes.
class WidgetAlertPresenter final : public AlertPresenter {
public:
    std::shared_ptr<ShownAlert> present(const AlertContent& content, std::function<void(int)> onDismiss) override;
};

}  // namespace gw
