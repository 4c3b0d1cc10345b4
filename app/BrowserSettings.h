// Opens the desktop's default-applications settings, where the user makes Glintwatch the default
// browser: the first installed of GNOME's, KDE's and Xfce's settings programs, started directly
// with a fixed argument list (no shell).
#pragma once

namespace gw {

// False when none of them is installed or it could not be started; the caller then shows its
// instruction text.
bool openBrowserSettings();

}  // namespace gw
