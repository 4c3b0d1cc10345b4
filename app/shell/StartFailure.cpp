/*
 * Composes a critical alert about a failed start and blocks until the user answers it. show() runs
 * its own event loop, so it does not depend on the application's main loop.
 */
#include "app/shell/StartFailure.h"

#include <QEventLoop>

#include <cstdint>

#include "app/shell/WidgetWindows.h"
#include "platform/AppPaths.h"
#include "stores/Localization.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Appearance.h"

namespace gw::StartFailure {

Alert alert(const std::string& failure, std::size_t links) {
    // `failure` continues the sentence after the name, so it should be a phrase without its own
    // full stop.
    std::string details = "Glintwatch " + failure + ".";
    // The advice depends on these words in the failure text; rewording them where the failure is
    // made drops it.
    if (failure.find("runtime folder") != std::string::npos) {
        details += " " + TF("It needs a private folder that only you can use: %1$@. Make sure that folder is yours "
                            "and not a link, then try again.",
                            AppPaths::runtimeFallback().string());
    }
    if (links > 0) details += " " + TP("%d links were not opened", static_cast<std::int64_t>(links));
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.message = QString::fromStdString(T("Glintwatch can\u2019t start"));
    alert.informativeText = QString::fromStdString(details);
    alert.buttons = {QString::fromStdString(T("OK"))};
    // Index 0 is the only button, so Return and Escape both choose OK.
    alert.returnButton = 0;
    alert.escapeButton = 0;
    alert.modality = Alert::Modality::application;
    return alert;
}

void show(const std::string& failure, std::size_t links) {
    applyDesktopIdentity();
    (void)Appearance::shared();  // the desktop's light or dark, before the alert is made
    AlertDialog dialog(alert(failure, links));
    QEventLoop loop;
    // Connected before the dialog is shown, so no answer can be missed and leave the loop running.
    QObject::connect(&dialog, &AlertDialog::answered, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
}

}  // namespace gw::StartFailure
