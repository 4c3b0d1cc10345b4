#include "ui/menubar/X11Desktop.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace gw::X11Desktop {

namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* connection() {
    if (!active()) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t firstRoot(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (!setup) return XCB_WINDOW_NONE;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem <= 0) return xcb_window_t(XCB_WINDOW_NONE);
    return screens.data->root;
}

}  // namespace

bool active() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

bool composites() {
    xcb_connection_t* x = connection();
    if (!x) return false;
    // The EWMH convention: the manager owns "_NET_WM_CM_S<screen>".
    constexpr const char* name = "_NET_WM_CM_S0";
    Owned<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, std::strlen(name), name), nullptr), &std::free);
    if (!atom || atom->atom == xcb_atom_t(XCB_ATOM_NONE)) return false;
    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, atom->atom), nullptr), &std::free);
    return owner && owner->owner != xcb_window_t(XCB_WINDOW_NONE);
}

std::optional<QPoint> screenOrigin(const QWidget* widget) {
    xcb_connection_t* x = connection();
    if (!x || !widget || !widget->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
    const xcb_window_t root = firstRoot(x);
    if (root == xcb_window_t(XCB_WINDOW_NONE)) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(widget->winId());
    Owned<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, window, root, 0, 0), nullptr), &std::free);
    if (!place) return std::nullopt;
    // Qt's screen coordinates are device-independent pixels.
    const double ratio = widget->devicePixelRatioF() > 0 ? widget->devicePixelRatioF() : 1.0;
    return QPoint(int(place->dst_x / ratio), int(place->dst_y / ratio));
}

}  // namespace gw::X11Desktop
