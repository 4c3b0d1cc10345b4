#include "ui/kit/AlertDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

constexpr int textWidth = 300;
constexpr int iconSize = 40;

QLabel* plainLabel(const QString& text, const QFont& font, int width, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(font);
    label->setFixedWidth(width);
    // As tall as the text wraps at that width: the column would otherwise ask the height for its
    // own, wider width and lay a tall accessory over the buttons.
    label->setFixedHeight(label->heightForWidth(width));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}  // namespace

AlertDialog::AlertDialog(const Alert& alert, QWidget* parent) : QDialog(parent), alert_(alert) {
    // A reader hears whether it blocks the other windows.
    AccessibleWindow::install();
    setWindowModality(alert.modality == Alert::Modality::window && parent ? Qt::WindowModal : Qt::ApplicationModal);
    // An untitled window shows the application's name, which on Linux is its desktop ID: the
    // title bar names the product instead.
    setWindowTitle(QStringLiteral("Glintwatch"));
    setFont(Fonts::system(13));
    setSizeGripEnabled(false);

    auto* outer = new QHBoxLayout(this);
    // As large as its content and no larger: an alert is not resizable, so the window manager
    // gives it no resize handle along its bottom.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);

    const AppearanceKind kind = Appearance::shared().current();
    // The alert follows the application's appearance (dark included), not the platform's palette.
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Theme::groundRaised.resolved(kind));
    colors.setColor(QPalette::WindowText, Theme::ink.resolved(kind));
    colors.setColor(QPalette::Button, Theme::ground.resolved(kind));
    colors.setColor(QPalette::ButtonText, Theme::ink.resolved(kind));
    colors.setColor(QPalette::Base, Theme::ground.resolved(kind));
    colors.setColor(QPalette::Text, Theme::ink.resolved(kind));
    setPalette(colors);
    auto* icon = new QLabel(this);
    const bool warning = alert.style != Alert::Style::informational;
    const DynamicColor tint = alert.style == Alert::Style::critical ? Theme::danger
                              : warning                             ? Theme::verdictHeld
                                                                    : Theme::accent;
    icon->setPixmap(Symbols::pixmap(warning ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle"),
                                    iconSize, SymbolWeight::regular, tint.resolved(kind), devicePixelRatioF()));
    icon->setFixedSize(iconSize, iconSize);
    icon->setAccessibleName(QString());
    outer->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column);

    // The texts take the accessory's width when it is wider than their own column.
    const int width = std::max(textWidth, alert.accessory ? alert.accessory->sizeHint().width() : 0);
    textWidth_ = width;
    message_ = plainLabel(alert.message, Fonts::system(13, QFont::Bold), width, this);
    column->addWidget(message_);
    if (!alert.informativeText.isEmpty())
        column->addWidget(plainLabel(alert.informativeText, Fonts::system(11), width, this));
    if (alert.accessory) {
        alert.accessory->setParent(this);
        column->addWidget(alert.accessory);
    }
    column->addSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (int i = 0; i < alert.buttons.size(); ++i) {
        const bool primary = alert.returnButton && *alert.returnButton == i;
        auto* button = new PillButton(alert.buttons.at(i), primary ? PillButton::Style::primary : PillButton::Style::quiet,
                                      30, this);
        button->setMinimumWidth(80);
        connect(button, &QAbstractButton::clicked, this, [this, i] { answer(i); });
        buttons_.push_back(button);
    }
    // The first button is the rightmost: add them last to first.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) row->addWidget(*it);
    column->addLayout(row);
    // The focus starts on the button Return answers, so that what a screen reader names is what
    // Return does (a destructive first button is never that one).
    if (alert.returnButton && *alert.returnButton >= 0 && *alert.returnButton < int(buttons_.size()))
        buttons_[std::size_t(*alert.returnButton)]->setFocus(Qt::OtherFocusReason);

    setAccessibleName(alert.message);
    setAccessibleDescription(alert.informativeText);
}

void AlertDialog::setMessage(const QString& message) {
    alert_.message = message;
    message_->setText(message);
    message_->setFixedHeight(message_->heightForWidth(textWidth_));
    setAccessibleName(message);
}

void AlertDialog::answer(int index) {
    if (answered_ || index < 0 || index >= int(buttons_.size())) return;
    answered_ = true;
    Q_EMIT answered(index);
    done(index == alert_.escapeButton.value_or(-1) ? QDialog::Rejected : QDialog::Accepted);
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (alert_.returnButton) answer(*alert_.returnButton);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (alert_.escapeButton) answer(*alert_.escapeButton);
        event->accept();
        return;
    default: break;
    }
    QDialog::keyPressEvent(event);
}

void AlertDialog::closeEvent(QCloseEvent* event) {
    if (answered_) {
        event->accept();
        return;
    }
    if (alert_.escapeButton) {
        answer(*alert_.escapeButton);
        event->accept();
    } else {
        event->ignore();
    }
}

void AlertDialog::reject() {
    // Reached by the window manager's close or Escape through QDialog; answer only what the alert allows.
    if (answered_) {
        QDialog::reject();
        return;
    }
    if (alert_.escapeButton) answer(*alert_.escapeButton);
}

}  // namespace gw
