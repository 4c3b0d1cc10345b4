#include "ui/kit/DestructiveConfirmation.h"

namespace gw {

Alert destructiveConfirmation(const QString& message, const QString& informative, const QString& destructiveTitle,
                              const QString& cancelTitle, bool overWindow) {
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = message;
    alert.informativeText = informative;
    alert.buttons = QStringList{destructiveTitle, cancelTitle};
    alert.returnButton = 1;
    alert.escapeButton = 1;
    alert.modality = overWindow ? Alert::Modality::window : Alert::Modality::application;
    return alert;
}

void confirmDestructive(const QString& message, const QString& informative, const QString& destructiveTitle,
                        const QString& cancelTitle, QWidget* window, std::function<void(bool)> completion,
                        AlertPresenter& presenter) {
    const Alert alert = destructiveConfirmation(message, informative, destructiveTitle, cancelTitle, window != nullptr);
    presenter.present(alert, window, [completion = std::move(completion)](int index) {
        if (completion) completion(index == 0);
    });
}

}  // namespace gw
