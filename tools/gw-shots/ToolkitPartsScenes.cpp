// The toolkit's own parts that follow the appearance with the windows: the main menu bar with its
// Window menu open, an open drop-down list, and the kit's alert as the application shows it.
// Menus and drop-down lists are windows of their own, so each scene draws the opened part beside
// the control it hangs from.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

#include "app/controller/MainMenu.h"
#include "stores/Localization.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/Theme.h"

namespace {

// A picture made once the scene is shown: the part's own grab and the popup's grab under it.
class Composite final : public QLabel {
public:
    // The label takes its full size here because paintParts derives its canvas from size(). The
    // ground colour fills the widget itself, so the label matches the picture's background even
    // before a picture is set.
    explicit Composite(QSize size) {
        resize(size);
        setAutoFillBackground(true);
        QPalette colors = palette();
        colors.setColor(QPalette::Window, gw::Theme::ground.color());
        setPalette(colors);
    }

    // Positions are in logical points, while the canvas holds size times ratio in pixels: at ratio
    // 2 a label of 560 × 260 gets a pixmap of 1120 × 520 that is still painted in 560 × 260
    // coordinates. The popup is drawn last and so covers the top part where they overlap. A null
    // popup draws nothing.
    void paintParts(const QPixmap& top, QPoint popupAt, const QPixmap& popup) {
        QPixmap picture(size() * devicePixelRatioF());
        picture.setDevicePixelRatio(devicePixelRatioF());
        picture.fill(gw::Theme::ground.color());
        QPainter painter(&picture);
        painter.drawPixmap(QPoint(0, 0), top);
        painter.drawPixmap(popupAt, popup);
        // The painter has to let go of the pixmap before the label takes its copy.
        painter.end();
        setPixmap(picture);
    }
};

gw::shots::SceneBuild buildMenuBar() {
    auto composite = std::make_unique<Composite>(QSize(560, 260));
    // Ownership moves into build.widget below, so the callback keeps a plain pointer, valid for as
    // long as the scene holds its widget.
    Composite* raw = composite.get();
    auto* bar = new QMenuBar;
    // With this attribute show() still lays the bar out and marks it visible, but no window
    // appears on the screen.
    bar->setAttribute(Qt::WA_DontShowOnScreen);
    QMenu* shown = nullptr;
    for (const gw::MainMenuGroup& group : gw::MainMenu::build(true).menus) {
        QMenu* menu = bar->addMenu(QString::fromStdString(group.title));
        for (const gw::MainMenuItem& item : group.items) {
            if (item.separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(item.title));
            if (!item.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
        }
        // The menu to open is found by its translated title. If no group matches, shown stays null
        // and the picture holds the bar alone.
        if (group.title == gw::T("Window")) shown = menu;
    }
    gw::shots::SceneBuild build;
    build.widget = std::move(composite);
    // Runs after main has shown the label and handled events, and before main grabs it, so the
    // pixel ratio read in paintParts is that of the shown label.
    build.afterShow = [raw, bar, shown] {
        // The bar needs its width and a round of events before actionGeometry can tell where the
        // title lies.
        bar->resize(560, bar->sizeHint().height());
        bar->show();
        QApplication::processEvents();
        const QRect title = shown ? bar->actionGeometry(shown->menuAction()) : QRect();
        QPixmap menu;
        if (shown) {
            // The popup opens at a global position, but paintParts gets the same corner in the
            // bar's own coordinates. The two agree because the bar is drawn at the label's origin.
            shown->popup(bar->mapToGlobal(title.bottomLeft()));
            QApplication::processEvents();
            // The menu is grabbed while open and then hidden, so no popup is left open when main
            // takes the final picture.
            menu = shown->grab();
            shown->hide();
        }
        raw->paintParts(bar->grab(), title.bottomLeft(), menu);
    };
    return build;
}

gw::shots::SceneBuild buildDropdown() {
    auto composite = std::make_unique<Composite>(QSize(320, 200));
    Composite* raw = composite.get();
    auto* dropdown = new gw::CleanDropdown;
    dropdown->setAttribute(Qt::WA_DontShowOnScreen);
    for (const char* title : {"Last 7 days", "Last 30 days"}) dropdown->popup()->addItem(QString::fromStdString(gw::T(title)));
    // Index 1 is the second entry, so the open list shows "Last 30 days" as the current one.
    dropdown->popup()->setCurrentIndex(1);
    dropdown->setFixedWidth(200);
    gw::shots::SceneBuild build;
    build.widget = std::move(composite);
    build.afterShow = [raw, dropdown] {
        dropdown->move(12, 12);
        dropdown->show();
        QApplication::processEvents();
        dropdown->popup()->showPopup();
        QApplication::processEvents();
        // The view sits inside a popup window of its own; window() climbs to that window so the
        // grab includes its frame.
        QWidget* list = dropdown->popup()->view()->window();
        const QPixmap open = list->grab();
        dropdown->popup()->hidePopup();
        QPixmap control = dropdown->grab();
        // paintParts draws its top part at the origin, so the control is first set 12 points in on
        // a transparent canvas of the label's size, and the ground colour shows around it.
        QPixmap top(QSize(320, 200) * raw->devicePixelRatioF());
        top.setDevicePixelRatio(raw->devicePixelRatioF());
        top.fill(Qt::transparent);
        QPainter painter(&top);
        painter.drawPixmap(QPoint(12, 12), control);
        painter.end();
        // The list starts 2 points under the control: a control 30 points high would put it at y =
        // 12 + 30 + 2 = 44.
        raw->paintParts(top, QPoint(12, 12 + dropdown->height() + 2), open);
    };
    return build;
}

gw::shots::SceneBuild buildAlert() {
    gw::Alert alert;
    alert.style = gw::Alert::Style::warning;
    alert.message = QString::fromStdString(gw::TP("%d links were not opened", 3));
    alert.informativeText = QStringLiteral("Made-up detail text of a scene, long enough to wrap onto a second line.");
    alert.buttons = {QString::fromStdString(gw::T("OK"))};
    // Both indexes point into buttons, which has a single entry here, so Return and Escape both
    // mean OK.
    alert.returnButton = 0;
    alert.escapeButton = 0;
    auto dialog = std::make_unique<gw::AlertDialog>(alert);
    // The scene is only shown and grabbed and nobody answers it, so the dialog needs no modality.
    dialog->setWindowModality(Qt::NonModal);
    gw::shots::SceneBuild build;
    build.widget = std::move(dialog);
    return build;
}

}  // namespace

// The name is what the command line has to give, and the description is what usage() prints beside
// it. Only the chosen scene's builder is run.
GW_SHOTS_SCENE("toolkit-menubar", "the main menu bar with its Window menu open", buildMenuBar);
GW_SHOTS_SCENE("toolkit-dropdown", "a drop-down list open under its control", buildDropdown);
GW_SHOTS_SCENE("toolkit-alert", "the application's alert, the kit's own with pill buttons", buildAlert);
