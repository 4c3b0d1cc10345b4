// What assistive technology reads of a dropdown: its name is what it is for (the caption beside
// it), its value the item it shows. Qt's own list reads the item as its name on Linux, so a
// reader announced only "System" or "Off" and never what was being chosen.
#pragma once

class QComboBox;

namespace gw::DropdownAccessible {

// Reads `list` (and every list of its class) by its accessible name and shown value from now on.
void apply(QComboBox* list);

}  // namespace gw::DropdownAccessible
