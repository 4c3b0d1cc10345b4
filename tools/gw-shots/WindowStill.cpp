/*
 * Turns a live window into a plain label holding its picture, so the caller gets a widget that no
 * longer needs the window.
 */
#include "tools/gw-shots/WindowStill.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>

namespace gw::shots {

std::unique_ptr<QWidget> windowStill(QWidget* window) {
    window->show();
    // Handling events can post new ones, such as layout requests, so several rounds run before the
    // grab.
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    const QPixmap picture = window->grab();
    auto label = std::make_unique<QLabel>();
    label->setContentsMargins(0, 0, 0, 0);
    label->setPixmap(picture);
    label->setFixedSize(window->size());
    window->hide();
    return label;
}

}  // namespace gw::shots
