// Qt leaves popup windows out of the application's accessible children (its menus announce
// themselves through focus instead), so a popup panel that is a window of its own — the tray
// panel — would be missing from the tree a screen reader walks. A popup exposed here is listed
// among the application's windows while it is shown.
#pragma once

class QWidget;

namespace gw::AccessiblePopups {

void expose(QWidget* popup);

}  // namespace gw::AccessiblePopups
