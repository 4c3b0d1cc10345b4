// Where a window first appears.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace gw::WindowPlacement {

// The frame around the window: the one the window manager gave it once it has framed it, else a
// title bar's worth (`assumedTitleBar`) where a window manager will frame it, so a window placed
// before it is shown fits once it is framed.
QMargins frameMargins(const QWidget* window);
inline constexpr int assumedTitleBar = 32;

// Sizes the window to `wanted` (its content, without the frame), capped to the visible area of its
// screen (the primary screen when it has none yet) less its frame, and centres the frame there,
// never above the area's top. Once the window manager has framed the window, it is fitted again
// to the frame it really has.
void fitInsideScreen(QWidget* window, QSize wanted);

// Centres the window's frame on the visible area of its screen at its present size, fitted as
// fitInsideScreen does. Call before the window is shown; a compositor may still place it itself.
void centerOnScreen(QWidget* window);

// Where two windows that open together go, frames included, so that both can be used without
// moving either: `steps`, a window of steps with its controls along its bottom (onboarding), and
// `floating`, a window that keeps itself above other applications (the hold window). Side by side, 12 apart
// and centred as a pair, each centred vertically, when the visible area is wide enough; else
// `steps` in the area's bottom-left corner and `floating` in its top-right corner, so that only
// the upper part of the first's right edge lies under the second while its bottom row stays clear
// (whenever the second is no taller than the area less that row). Both stay inside the area.
struct Pair {
    QRect steps;
    QRect floating;
};
Pair besideEachOther(const QRect& visible, QSize steps, QSize floating);

// Moves the two shown or about-to-be-shown windows to where besideEachOther() puts them on the
// visible area of the first one's screen, each with its frame (or the one it will get).
void placeBesideEachOther(QWidget* steps, QWidget* floating);

// Keeps `window` above `owner` while the owner is shown (a window that keeps itself above others,
// such as the hold window, would otherwise hide the windows it opens): the window becomes a
// dialog-type transient of the owner, which the window manager stacks above it and in its layer.
// Without a shown owner a hidden window is an ordinary window again; a shown one stays as it is.
// A shown window whose relation changes is hidden here, so that the window manager reads it anew
// when the caller shows it again.
void stackAbove(QWidget* window, QWidget* owner);

// The window a dialog should belong to, so that the window manager keeps it above that window:
// `wanted`'s window when it is shown, else the application's active window (a titled one, not a
// menu; the window with the keyboard where Qt names none), else nothing. Never a hidden window: a dialog that belongs to one sits over nothing the
// user sees, and may open under a window that stays above others.
QWidget* dialogOwner(QWidget* wanted);

}  // namespace gw::WindowPlacement
