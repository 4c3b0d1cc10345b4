// A window that stays above other applications' windows but never above the application's own.
//
// The hold window must not be lost behind the application the user is in. It asks the window
// manager to keep it in the layer above ordinary windows, and the windows it opens (its dialogs,
// transients of it) go where it goes. Kept there for good, it would also cover every other window
// of this application, and no click could bring those forward. So it is kept there only while
// another application is the active one, or while the window itself or a window of its own is:
// once another window of ours becomes active (the user brought it forward, or it was shown and
// activated), or a modal dialog of ours that is not the window's own is up, the window is an
// ordinary window again, which the window manager stacks under the active one. Our other windows
// are ordinary windows throughout: another application brought forward comes above all of them,
// and only this window (with its own) stays above that application.
//
// Which application is active is what the window manager says it is (_NET_ACTIVE_WINDOW on the
// root window, read each time it changes, without waiting for the server on the main thread). A
// moment with no active window (the keyboard between two windows) changes nothing. The layer is
// changed on the mapped window in place (_NET_WM_STATE on X11), never by making the window anew,
// so nothing flickers and the window keeps its place, id and focus; each time it is shown it maps
// in the upper layer and is then set as the active window calls for. Elsewhere than on X11
// (Wayland, offscreen) it simply asks to stay on top.
#pragma once

class QWidget;
class QWindow;

namespace gw::AboveOtherApplications {

// Keeps `window` (a top-level widget) above other applications as above, from now on, for as long
// as the window lives.
void apply(QWidget* window);

// Whether the window should be in the layer above others while `active` is the active window of
// this application (none: another application is active).
bool wantsAbove(const QWidget* window, const QWindow* active);

}  // namespace gw::AboveOtherApplications
