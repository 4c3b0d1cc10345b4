/*
 * Keeps one process-wide list of weak pointers to popups: expose() adds to it, and shown() filters
 * it anew on each call, so showing or hiding a popup needs no bookkeeping here.
 */
#include "ui/kit/AccessiblePopups.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "ui/kit/AccessibleWindow.h"

namespace gw::AccessiblePopups {

namespace {

std::vector<QPointer<QWidget>>& exposed() {
    static std::vector<QPointer<QWidget>> popups;
    return popups;
}

}  // namespace

std::vector<QWidget*> shown() {
    std::vector<QWidget*> found;
    for (const QPointer<QWidget>& popup : exposed()) {
        if (popup && popup->isWindow() && popup->isVisible() && popup->windowType() == Qt::Popup) found.push_back(popup);
    }
    return found;
}

void expose(QWidget* popup) {
    if (popup == nullptr) return;
    // The application's element that lists them.
    AccessibleWindow::install();
    // Entries of destroyed widgets have turned null; they are dropped here so the list does not
    // keep growing.
    exposed().erase(std::remove_if(exposed().begin(), exposed().end(), [](const QPointer<QWidget>& p) { return !p; }),
                    exposed().end());
    exposed().emplace_back(popup);
}

}  // namespace gw::AccessiblePopups
