// The application's connection to the X server, for what Qt does not offer: atoms, requests to the
// window manager, and reads whose answers come on a later turn of the event loop instead of being
// waited for.
//
// A read is sent with a marker event behind it, addressed to a small window of this application's
// own: the server answers requests in order, so once the marker has come through Qt's event
// stream the answer is in hand and is taken without waiting. Nothing here ever blocks the main
// thread on the server, except atom() the first time a name is asked.
//
// Off X11 (Wayland, offscreen) there is no connection: nothing is sent, atoms are none, and
// callbacks never run.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace gw::X11Connection {

// The connection, when this is an X11 session of the application (the xcb platform); else null.
xcb_connection_t* connection();

// The first screen's root window; none off X11.
xcb_window_t root();

// The atom named `name`, asked of the server once and then remembered; none off X11. The first
// ask of a name waits for the server's answer: where nothing may wait, use internAtoms().
xcb_atom_t atom(const char* name);

// Asks for the atoms named `names` without waiting; `ready` then gets them in the same order, on a
// later turn of the main thread, as long as `context` lives. Names asked before are answered on
// that later turn too.
void internAtoms(const std::vector<std::string>& names, QObject* context,
                 std::function<void(const std::vector<xcb_atom_t>&)> ready);

// Reads the 32-bit values of `window`'s property `property` (at most 1024 of them) without
// waiting; `answered` gets them on a later turn of the main thread, as long as `context` lives, or
// nothing when the window or the property is gone or not of 32-bit values.
void readProperty(xcb_window_t window, xcb_atom_t property, QObject* context,
                  std::function<void(std::optional<std::vector<std::uint32_t>>)> answered);

// Sends an application's request about `window` to the window manager: a client message of type
// `type` on the root window, with `data` as its five 32-bit values.
void askWindowManager(xcb_window_t window, xcb_atom_t type, const std::array<std::uint32_t, 5>& data);

}  // namespace gw::X11Connection
