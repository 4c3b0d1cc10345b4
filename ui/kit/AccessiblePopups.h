// Qt leaves popup windows out of the application's accessible children (its menus announce
// themselves through focus instead), so a popup panel that is a window of its own — the tray
// panel — would be missing from the tree a screen reader walks. A popup exposed here is listed
// among the application's windows while it is shown (the application's element is
// AccessibleWindow's, which lists them).
#pragma once

#include <vector>

class QWidget;

namespace gw::AccessiblePopups {

void expose(QWidget* popup);

// The exposed popups that are on screen now, in the order they were exposed.
std::vector<QWidget*> shown();

}  // namespace gw::AccessiblePopups
