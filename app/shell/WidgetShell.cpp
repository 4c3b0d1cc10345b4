#include "app/shell/WidgetShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QWidget>

#include "stores/Localization.h"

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

void WidgetShell::observeWindowClosing(std::function<void()> handler) {
    closingHandlers_.push_back(std::move(handler));
}

void WidgetShell::applyAppearance(const std::string&) {
    // The interface kit's appearance follows the setting once the windows are part of the build.
}

bool WidgetShell::eventFilter(QObject* watched, QEvent* event) {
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
    auto* box = new QMessageBox();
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
