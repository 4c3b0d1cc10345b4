/*
 * Puts an application-wide event filter behind the shell: a window's Show event brings it the
 * menus and shortcuts, and its Close event runs the registered closing handlers. A proxy style
 * draws one icon in code, and the presenter turns alert content into a dialog that reports its
 * answer through a callback. The constructor uses the application object, so that must exist
 * first. Menus reach windows only after installMainMenu; windows already visible by then are
 * served at once, later ones as they are shown.
 */
#include "app/shell/WidgetShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>

#include <algorithm>

#include "app/shell/MainMenuActions.h"
#include "stores/Localization.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/WindowPlacement.h"

namespace gw {

namespace {

// The menu bar's extension button (shown when the menus do not fit the window): two chevrons
// pointing on, drawn in the button's text colour at whatever size the button asks for.
class ExtensionChevrons final : public QIconEngine {
public:
    // The palette is read at each paint, so a changed appearance shows the next time the icon is
    // drawn. Every mode but Disabled uses the Active colours.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QApplication::palette();
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            QPalette::ButtonText);
        // In a 16 by 16 rect, side is 8 and the centre (8, 8). The shifts of -2 and 2 put the
        // first chevron at x 4 to 8 and the second at 8 to 12, both from y 4 to 12. The pen is 8/6
        // wide, and never thinner than 1.
        const qreal side = std::min(rect.width(), rect.height()) * 0.5;
        const QPointF centre = QRectF(rect).center();
        QPainterPath chevrons;
        for (const qreal shift : {-side / 4, side / 4}) {
            chevrons.moveTo(centre + QPointF(shift - side / 4, -side / 2));
            chevrons.lineTo(centre + QPointF(shift + side / 4, 0));
            chevrons.lineTo(centre + QPointF(shift - side / 4, side / 2));
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colour, std::max<qreal>(1, side / 6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(chevrons);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new QPixmap starts with undefined contents, and paint draws only the strokes, so the
        // background has to be cleared first.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new ExtensionChevrons; }
};

// The application's style with the menu bar's extension icon drawn in code: the style's own is
// read from image files, and reading the first image loads the image-format plugins, which every
// main window would otherwise wait for as its menu bar is made.
class ShellStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        // QIcon takes ownership of the engine. Every other icon still comes from the base style.
        if (icon == SP_ToolBarHorizontalExtensionButton) return QIcon(new ExtensionChevrons);
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

}  // namespace

WidgetShell::WidgetShell() {
    // Installed on the application, the filter sees the events of every widget, so windows need
    // not register themselves.
    qApp->installEventFilter(this);
    QApplication::setStyle(new ShellStyle);
}

void WidgetShell::activate() {
    // Only a modal dialog is brought forward; without one this does nothing.
    if (QWidget* window = QApplication::activeModalWidget()) {
        window->raise();
        window->activateWindow();
    }
}

bool WidgetShell::hasVisibleTitledWindow() const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        const Qt::WindowType type = widget->windowType();
        // Popups, tool tips, tool windows and frameless windows do not count. A minimized window
        // does, since Qt still reports it as visible.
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
    // Any text other than "light" or "dark" follows the system.
    Appearance::Override mode = Appearance::Override::system;
    if (appearance == "light") mode = Appearance::Override::light;
    if (appearance == "dark") mode = Appearance::Override::dark;
    Appearance& shared = Appearance::shared();
    if (shared.overrideMode() != mode) shared.setOverride(mode);
}

void WidgetShell::installMainMenu(const MainMenu& menu, std::function<void(const MainMenuItem&)> perform) {
    // The first menu stays: a later call is ignored, its perform function included.
    if (mainMenu_ != nullptr) return;
    mainMenu_ = new MainMenuActions(menu, std::move(perform), this);
    // These windows have had their Show event already, so the filter would not reach them until
    // they were shown again.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) attachMainMenu(widget);
    }
}

void WidgetShell::setMenuCommandShown(MenuCommand command, bool shown) {
    // Has no effect before installMainMenu, and the request is not kept for later.
    if (mainMenu_ != nullptr) mainMenu_->setCommandShown(command, shown);
}

void WidgetShell::attachMainMenu(QWidget* window) {
    if (mainMenu_ == nullptr || window == nullptr || !window->isWindow()) return;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return;  // not on popups, tool tips or the panel
    // This runs at every show of a window, not just the first, so populate and addShortcutsTo must
    // bear being repeated for the same window.
    if (auto* main = qobject_cast<QMainWindow*>(window)) mainMenu_->populate(main->menuBar());
    mainMenu_->addShortcutsTo(window);
}

bool WidgetShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && mainMenu_ != nullptr) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) attachMainMenu(widget);
    }
    // The filter runs before the window handles its own Close event, so the handlers are called
    // while it is still open and may yet refuse to close. They must not register another handler
    // from here, as that could invalidate the loop over the vector.
    if (event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) {
            for (const auto& handler : closingHandlers_) handler();
        }
    }
    // The base returns false, so the event goes on to its receiver.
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
    // The dialog deletes itself on closing while callers may still hold this object; the QPointer
    // then turns null and setMessage does nothing.
    QPointer<AlertDialog> dialog_;
};

}  // namespace

// The application's alerts are the kit's alert, as every window's are: the first button is the
// default (Return), the last answers Escape and closing.
std::shared_ptr<ShownAlert> WidgetAlertPresenter::present(const AlertContent& content,
                                                          std::function<void(int)> onDismiss) {
    // Over the window the user is in, else over the hold window while it is shown.
    QWidget* parent = WindowPlacement::dialogOwner(nullptr);
    // parentWindow_ is empty in a default-constructed presenter, and calling an empty
    // std::function throws.
    if (parent == nullptr && parentWindow_) parent = WindowPlacement::dialogOwner(parentWindow_());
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
    // With three buttons Escape gives index 2. With one, or with none given and "OK" put in,
    // Return and Escape both give 0.
    alert.escapeButton = int(titles.size()) - 1;
    alert.modality = Alert::Modality::application;
    auto* dialog = new AlertDialog(alert, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // present returns without waiting; the answer comes later through this copy of onDismiss,
    // which lives as long as the connection to the dialog.
    QObject::connect(dialog, &AlertDialog::answered, dialog, [onDismiss](int index) {
        if (onDismiss) onDismiss(index);
    });
    dialog->show();  // open() would make it modal to its parent only
    dialog->raise();
    dialog->activateWindow();
    return std::make_shared<DialogAlert>(dialog);
}

}  // namespace gw
