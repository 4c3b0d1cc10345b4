// A window as a picture, so a scene owns a plain widget while the window goes with its owner.
#pragma once

#include <QWidget>

#include <memory>

namespace gw::shots {

// Shows the window offscreen, lets its pending layouts and deferred work run, grabs it and hides
// it again: the still is a label of the window's size holding that picture.
std::unique_ptr<QWidget> windowStill(QWidget* window);

}  // namespace gw::shots
