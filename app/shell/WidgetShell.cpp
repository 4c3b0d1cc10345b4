#include "app/shell/WidgetShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include "app/shell/MainMenuActions.h"
#include "stores/Localization.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Appearance.h"

namespace gw {

WidgetShell::WidgetShell() {
    qApp->installEventFilter(this);
}

void WidgetShell::activate() {
    if (QWidget* window = QApplication::activeModalWidget()) {
        window->raise();
        window->activateWindow();
    }
}

bool WidgetShell::hasVisibleTitledWindow() const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        const Qt::WindowType type = widget->windowType();
        if ((type == Qt::Window || type == Qt::Dialog) && !(widget->windowFlags() & Qt::FramelessWindowHint)) {
            return true;
        }
    }
    return false;
}

bool WidgetShell::isActiveWithKeyWindow() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive && QApplication::activeWindow() != nullptr;
}

void WidgetShell::observeWindowClosing(std::function<void()> handler) {
    closingHandlers_.push_back(std::move(handler));
}

WidgetShell::~WidgetShell() = default;

void WidgetShell::applyAppearance(const std::string& appearance) {
    Appearance::Override mode = Appearance::Override::system;
    if (appearance == "light") mode = Appearance::Override::light;
    if (appearance == "dark") mode = Appearance::Override::dark;
    Appearance& shared = Appearance::shared();
    if (shared.overrideMode() != mode) shared.setOverride(mode);
}

void WidgetShell::installMainMenu(const MainMenu& menu, std::function<void(const MainMenuItem&)> perform) {
    if (mainMenu_ != nullptr) return;
    mainMenu_ = new MainMenuActions(menu, std::move(perform), this);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) attachMainMenu(widget);
    }
}

void WidgetShell::setMenuCommandShown(MenuCommand command, bool shown) {
    if (mainMenu_ != nullptr) mainMenu_->setCommandShown(command, shown);
}

void WidgetShell::attachMainMenu(QWidget* window) {
    if (mainMenu_ == nullptr || window == nullptr || !window->isWindow()) return;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return;  // not on popups, tool tips or the panel
    if (auto* main = qobject_cast<QMainWindow*>(window)) mainMenu_->populate(main->menuBar());
    mainMenu_->addShortcutsTo(window);
}

bool WidgetShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && mainMenu_ != nullptr) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) attachMainMenu(widget);
    }
    if (event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) {
            for (const auto& handler : closingHandlers_) handler();
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {

class DialogAlert final : public ShownAlert {
public:
    explicit DialogAlert(AlertDialog* dialog) : dialog_(dialog) {}
    void setMessage(const std::string& message) override {
        if (dialog_) dialog_->setMessage(QString::fromStdString(message));
    }

private:
    QPointer<AlertDialog> dialog_;
};

}  // namespace

// The application's alerts are the kit's alert, as every window's are: the first button is the
// default (Return), the last answers Escape and closing.
std::shared_ptr<ShownAlert> WidgetAlertPresenter::present(const AlertContent& content,
                                                          std::function<void(int)> onDismiss) {
    QWidget* parent = parentWindow_ ? parentWindow_() : nullptr;
    Alert alert;
    switch (content.style) {
    case AlertContent::Style::informational: alert.style = Alert::Style::informational; break;
    case AlertContent::Style::warning: alert.style = Alert::Style::warning; break;
    case AlertContent::Style::critical: alert.style = Alert::Style::critical; break;
    }
    alert.message = QString::fromStdString(content.message);
    alert.informativeText = QString::fromStdString(content.informativeText);
    const std::vector<std::string> titles = content.buttons.empty() ? std::vector<std::string>{T("OK")} : content.buttons;
    for (const std::string& title : titles) alert.buttons << QString::fromStdString(title);
    alert.returnButton = 0;
    alert.escapeButton = int(titles.size()) - 1;
    alert.modality = Alert::Modality::application;
    auto* dialog = new AlertDialog(alert, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(dialog, &AlertDialog::answered, dialog, [onDismiss](int index) {
        if (onDismiss) onDismiss(index);
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    return std::make_shared<DialogAlert>(dialog);
}

}  // namespace gw
