// What assistive technology reads of a dropdown: its name is what it is for (the caption beside
// it), its value the item it shows, read as its text and as its value. Qt's own list reads the item
// as its name on Linux, so a reader announced only "System" or "Off" and never what was being
// chosen. Its one child is the list of choices, whose shown item is the selected one; while the
// list is closed, its items are neither on screen nor given a place.
#pragma once

class QComboBox;

namespace gw::DropdownAccessible {

// Reads `list` (and every list of its class) by its accessible name and shown value from now on.
void apply(QComboBox* list);

}  // namespace gw::DropdownAccessible
