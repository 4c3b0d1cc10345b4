#include "app/shell/WidgetShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QWidget>

#include "app/shell/MainMenuActions.h"
#include "stores/Localization.h"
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

class MessageBoxAlert final : public ShownAlert {
public:
    explicit MessageBoxAlert(QMessageBox* box) : box_(box) {}
    void setMessage(const std::string& message) override {
        if (box_) box_->setText(QString::fromStdString(message));
    }

private:
    QPointer<QMessageBox> box_;
};

}  // namespace

std::shared_ptr<ShownAlert> WidgetAlertPresenter::present(const AlertContent& content,
                                                          std::function<void(int)> onDismiss) {
    QWidget* parent = parentWindow_ ? parentWindow_() : nullptr;
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    switch (content.style) {
    case AlertContent::Style::informational: box->setIcon(QMessageBox::Information); break;
    case AlertContent::Style::warning: box->setIcon(QMessageBox::Warning); break;
    case AlertContent::Style::critical: box->setIcon(QMessageBox::Critical); break;
    }
    box->setText(QString::fromStdString(content.message));
    box->setInformativeText(QString::fromStdString(content.informativeText));
    const std::vector<std::string> titles = content.buttons.empty() ? std::vector<std::string>{T("OK")} : content.buttons;
    std::vector<QAbstractButton*> buttons;
    for (const std::string& title : titles) {
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box->setEscapeButton(buttons.back());
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, onDismiss, answered](int) {
        if (*answered) return;
        *answered = true;
        int index = static_cast<int>(buttons.size()) - 1;  // closed without a button: the last one
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i]) index = static_cast<int>(i);
        }
        if (onDismiss) onDismiss(index);
    });
    box->open();
    box->raise();
    box->activateWindow();
    return std::make_shared<MessageBoxAlert>(box);
}

}  // namespace gw
