// A window that stays above other applications' windows but never above the application's own.
//
// A window that must not be lost behind the application the user is in (the hold window, the
// default-browser guide beside the desktop's settings) asks the window manager to keep it in the
// layer above ordinary windows. Kept there for good, it would also cover every other window of
// this application, their dialogs included, and no click could bring those forward. So it is
// kept there only while this application is not the active one, or while the window itself (or
// a window it opened, a transient of it) is: once another window of ours becomes active (the user
// brought it forward, or it was shown and activated), or a modal dialog of ours that is not the
// window's own is up, the window is an ordinary window again, stacked under the active one as
// the window manager stacks a window that leaves its layer. It goes back above as soon as the
// user turns to another application or to the window itself; our windows the user had in front of
// it then come into the layer with it, in their order above it, so that turning to another
// application never buries them under it, and leave the layer with it.
//
// The layer is changed on the mapped window in place (_NET_WM_STATE on X11), never by making the
// window anew, so nothing flickers and the window keeps its place, id and focus. Each time it is
// shown, it maps in the upper layer and is then set as the focus calls for. Elsewhere than on X11
// (Wayland, offscreen) it simply asks to stay on top.
#pragma once

class QWidget;
class QWindow;

namespace gw::AboveOtherApplications {

// Keeps `window` (a top-level widget) above other applications as above, from now on, for as long
// as the window lives.
void apply(QWidget* window);

// Whether the window should be in the layer above others while `focus` is the application's
// focused window (none: another application is active).
bool wantsAbove(const QWidget* window, const QWindow* focus);

}  // namespace gw::AboveOtherApplications
