// gw-shots kit-gallery: every card, badge, brand mark, form control, selectable row and pane table
// of the interface kit (with --dark for the dark appearance).
#include <QApplication>
#include <QLabel>

#include "tools/gw-shots/KitGallery.h"
#include "tools/gw-shots/Scene.h"

namespace {

gw::shots::SceneBuild buildKitGallery() {
    auto gallery = std::make_shared<gw::gallery::Gallery>(gw::gallery::build());
    gw::shots::SceneBuild build;
    build.widget = std::move(gallery->window);
    QWidget* window = build.widget.get();
    build.afterShow = [window, gallery] {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        // The third row holds the keyboard focus (its ring shows); the field shows its focused look
        // in a still taken while it had the focus.
        gallery->field->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect fieldBox(gallery->field->mapTo(window, QPoint(0, 0)), gallery->field->size());
        const QPixmap still = window->grab(fieldBox);
        auto* shown = new QLabel(window);
        shown->setPixmap(still);
        shown->setGeometry(fieldBox);
        shown->show();
        gallery->rows->at(2)->setFocus(Qt::TabFocusReason);
    };
    return build;
}

}  // namespace

GW_SHOTS_SCENE("kit-gallery", "cards, badges, brand marks, form controls, rows and pane tables", buildKitGallery);
