#include "ui/kit/AccessiblePopups.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace gw::AccessiblePopups {

namespace {

std::vector<QPointer<QWidget>>& exposed() {
    static std::vector<QPointer<QWidget>> popups;
    return popups;
}

// The exposed popups that are on screen now.
std::vector<QWidget*> shownPopups() {
    std::vector<QWidget*> shown;
    for (const QPointer<QWidget>& popup : exposed()) {
        if (popup && popup->isWindow() && popup->isVisible() && popup->windowType() == Qt::Popup) shown.push_back(popup);
    }
    return shown;
}

// The application as Qt presents it, followed by the shown popups.
class ApplicationAccessible final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(shownPopups().size()); }

    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleApplication::childCount();
        if (index < own) return QAccessibleApplication::child(index);
        const std::vector<QWidget*> popups = shownPopups();
        const std::size_t extra = std::size_t(index - own);
        return extra < popups.size() ? QAccessible::queryAccessibleInterface(popups[extra]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleApplication::indexOfChild(child);
        if (own >= 0 || child == nullptr) return own;
        const std::vector<QWidget*> popups = shownPopups();
        for (std::size_t i = 0; i < popups.size(); ++i) {
            if (child->object() == popups[i]) return QAccessibleApplication::childCount() + int(i);
        }
        return -1;
    }
};

QAccessibleInterface* applicationFactory(const QString& className, QObject* object) {
    if (object == qApp && (className == QLatin1String("QApplication") || className == QLatin1String("QGuiApplication")))
        return new ApplicationAccessible;
    return nullptr;
}

}  // namespace

void expose(QWidget* popup) {
    if (popup == nullptr || qApp == nullptr) return;
    static const bool installed = [] {
        QAccessible::installFactory(applicationFactory);
        // The application's element may already be made (and cached) without the popups.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(qApp);
            made != nullptr && dynamic_cast<ApplicationAccessible*>(made) == nullptr)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        return true;
    }();
    (void)installed;
    exposed().erase(std::remove_if(exposed().begin(), exposed().end(), [](const QPointer<QWidget>& p) { return !p; }),
                    exposed().end());
    exposed().emplace_back(popup);
}

}  // namespace gw::AccessiblePopups
