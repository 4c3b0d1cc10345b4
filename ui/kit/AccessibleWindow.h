// How assistive technology meets the application's own windows and plain containers. Qt reads a
// top-level window built from a plain widget as a "filler" with no role of its own, and names it
// by its icon text (empty) while it is minimised; here it and the main window are a frame (a
// dialog when it is one), named by its title in every state and not on screen while minimised. A
// plain part is a filler, even when a reader first asked about it before its owner took it in.
// And a plain container leaves out the parts hidden from assistive technology
// (AccessibilityHidden), so a reader walking its children never meets an element without role or
// name. A dialog of ours says whether it is modal.
#pragma once

class QString;
class QWidget;

namespace gw::AccessibleWindow {

// Reads every plain window and container as above from now on, and makes the application's
// element this file's own (named by nameApplication, listing the shown popups of
// AccessiblePopups), also when one was made before.
void install();
// The same, called on a plain window as it is made, before its parts: its element, if a reader
// asked for it earlier, is made again.
void apply(QWidget* window);
// The application's name as a reader reads it (the desktop knows it by its ID); from now on.
void nameApplication(const QString& name);

}  // namespace gw::AccessibleWindow
