// The one confirmation asked before destructive actions (clearing the history, removing every
// trusted site, resetting the settings): the destructive button first, Cancel second; Return and
// Escape answer Cancel, so nothing destructive happens by default.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "ui/kit/Alerts.h"

namespace gw {

// The alert it shows.
Alert destructiveConfirmation(const QString& message, const QString& informative, const QString& destructiveTitle,
                              const QString& cancelTitle, bool overWindow);

// Shows it through `presenter` (over `window` when given, else application-modal) and calls
// `completion` with true when the destructive button was chosen.
void confirmDestructive(const QString& message, const QString& informative, const QString& destructiveTitle,
                        const QString& cancelTitle, QWidget* window, std::function<void(bool)> completion,
                        AlertPresenter& presenter = Dialogs::alerts());

}  // namespace gw
