// A private X desktop as a user meets one: an X server (Xvfb) of a chosen size, a window manager
// from the distribution (openbox) that frames each window with a title bar and places it, and a
// panel along the bottom edge (trayer) that reserves its strip, so the screen's available area is
// smaller than the screen. Windows shown there are framed and moved by the window manager, and
// their frames are only known once they are on screen, as on a real desktop.
//
// Start it before the application object exists (Qt reads what the window manager supports when
// it connects). Frames are measured here from the X server itself, not from Qt's idea of them.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/kit/ReadyChild.h"
#include "ui/kit/X11Connection.h"

namespace gw::test {

// Why a desktop is not there: a program it needs is not installed (the test skips), or it did not
// start (the test fails).
struct DesktopTrouble {
    bool missing = false;
    std::string why;
};

class ManagedDesktop {
public:
    enum class PanelEdge { bottom, top };

    // Starts the server, the window manager and a panel `panelHeight` high along the bottom (or top)
    // edge, waits until the window manager has reserved the panel's strip, and points this process
    // at the display. Answers the trouble when something is missing or did not start.
    std::optional<DesktopTrouble> start(QSize screen, int panelHeight, PanelEdge edge = PanelEdge::bottom) {
        const std::optional<std::string> xvfb = systemProgram("Xvfb");
        const std::optional<std::string> openbox = systemProgram("openbox");
        const std::optional<std::string> trayer = systemProgram("trayer");
        if (!xvfb) return DesktopTrouble{true, "Xvfb is not installed"};
        if (!openbox) return DesktopTrouble{true, "the window manager openbox is not installed"};
        if (!trayer) return DesktopTrouble{true, "the panel trayer is not installed"};
        const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + "x24";
        const std::optional<std::string> display = server_.startXServer(*xvfb, size);
        if (!display) return DesktopTrouble{false, "Xvfb did not start"};
        display_ = ":" + *display;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_SCALE_FACTOR");

        Connection x(display_);
        if (!x) return DesktopTrouble{false, "the X server does not answer"};
        // The distribution's own configuration, whatever the home folder holds. Openbox starts the
        // panel itself once it handles windows: a window mapped while it is still starting can be
        // left unmanaged, and a panel left so reserves nothing.
        const std::string panel = *trayer + (edge == PanelEdge::top ? " --edge top" : " --edge bottom") + " --align left --widthtype percent --width 100" +
                                  " --heighttype pixel --height " + std::to_string(panelHeight) +
                                  " --SetDockType true --SetPartialStrut true";
        if (!windowManager_.launch(
                {*openbox, "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml", "--startup", panel})) {
            return DesktopTrouble{false, "openbox did not start"};
        }
        const auto workHeight = std::uint32_t(screen.height() - panelHeight);
        if (!within([&] {
                const std::vector<std::uint32_t> area = x.rootProperty("_NET_WORKAREA");
                return area.size() >= 4 && area[3] == workHeight &&
                       area[1] == (edge == PanelEdge::top ? std::uint32_t(panelHeight) : 0u);
            })) {
            return DesktopTrouble{false, "openbox did not start the panel or did not reserve its strip"};
        }
        return std::nullopt;
    }

    // The outer rectangle of a shown top-level window on the screen, title bar and borders
    // included, as the X server has it: the window manager's frame window around it.
    static std::optional<QRect> frameOnScreen(const QWidget* window) {
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!native || !window || !window->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
        xcb_connection_t* x = native->connection();
        xcb_window_t outer = static_cast<xcb_window_t>(window->winId());
        // Up the tree to the child of the root: the frame the window manager made.
        for (int depth = 0; depth < 8; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, outer), nullptr));
            if (!tree) return std::nullopt;
            if (tree->parent == tree->root || tree->parent == xcb_window_t(XCB_WINDOW_NONE)) break;
            outer = tree->parent;
        }
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, outer), nullptr));
        if (!geometry) return std::nullopt;
        const int border = geometry->border_width;
        return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    }

    // Where the X server has the window itself (inside its frame), in screen coordinates.
    static std::optional<QRect> clientOnScreen(const QWidget* window) {
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!native || !window || !window->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
        xcb_connection_t* x = native->connection();
        const auto id = static_cast<xcb_window_t>(window->winId());
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr));
        if (!geometry) return std::nullopt;
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            x, xcb_translate_coordinates(x, id, geometry->root, 0, 0), nullptr));
        if (!origin) return std::nullopt;
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    // Whether the window manager has put a frame around the shown window (it is then a child of
    // the frame, not of the root) and mapped it.
    static bool framed(const QWidget* window) {
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!native || !window || !window->isVisible() || !window->testAttribute(Qt::WA_WState_Created)) return false;
        xcb_connection_t* x = native->connection();
        const auto id = static_cast<xcb_window_t>(window->winId());
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, id), nullptr));
        if (!tree || tree->parent == tree->root) return false;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Whether the window is framed and on screen where Qt has it, frame and window alike: the
    // window manager has done what was last asked and Qt has taken in what it did (its geometry
    // changes only when the server's notice of the change has been handled).
    static bool settled(const QWidget* window) {
        if (!framed(window)) return false;
        return clientOnScreen(window) == window->geometry() && frameOnScreen(window) == window->frameGeometry();
    }

    // Waits until the window manager has handled everything this process asked of the X server
    // before the call (a raise, a change of layer): it is asked, after those, for the frame a
    // window of the test's own would get, and it answers in order, on that window. False when no
    // answer came.
    static bool caughtUp() {
        xcb_connection_t* x = X11Connection::connection();
        const xcb_atom_t request = X11Connection::atom("_NET_REQUEST_FRAME_EXTENTS");
        const xcb_atom_t extents = X11Connection::atom("_NET_FRAME_EXTENTS");
        if (!x || request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE) return false;
        const xcb_window_t probe = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, probe, X11Connection::root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        X11Connection::askWindowManager(probe, request, {});
        const bool answered = waitUntil([&] {
            Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                x, xcb_get_property(x, 0, probe, extents, XCB_GET_PROPERTY_TYPE_ANY, 0, 4), nullptr));
            return property && property->type != XCB_ATOM_NONE;
        });
        xcb_destroy_window(x, probe);
        xcb_flush(x);
        return answered;
    }

private:
    template <typename T>
    struct FreeReply {
        void operator()(T* reply) const { std::free(reply); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeReply<T>>;

    // A connection of the helper's own, before and beside the application's.
    class Connection {
    public:
        explicit Connection(const std::string& display) : x_(xcb_connect(display.c_str(), nullptr)) {}
        ~Connection() { xcb_disconnect(x_); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        explicit operator bool() const { return xcb_connection_has_error(x_) == 0; }

        std::vector<std::uint32_t> rootProperty(const char* name) {
            Reply<xcb_intern_atom_reply_t> atom(
                xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, std::strlen(name), name), nullptr));
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
            if (!atom || !screen) return {};
            Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                x_, xcb_get_property(x_, 0, screen->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
            if (!property || property->format != 32) return {};
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
            return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(property.get()) / 4);
        }

    private:
        xcb_connection_t* x_;
    };

    // Asks again every few milliseconds until it holds or the time is up (no event loop exists yet).
    template <typename Ready>
    static bool within(Ready ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string display_;
    ReadyChild server_;
    ReadyChild windowManager_;  // and the panel it started, in its process group
};

// The program's one desktop and the application on it (the one kitApp() answers), made on first
// use; the trouble when the desktop cannot start. Both last as long as the process: the desktop's
// programs end with it. A program uses one of these desktops, never both.
inline std::optional<DesktopTrouble> programDesktop(QSize screen, int panelHeight, ManagedDesktop::PanelEdge edge) {
    static const std::optional<DesktopTrouble> trouble = [&]() -> std::optional<DesktopTrouble> {
        auto* desktop = new ManagedDesktop();
        if (std::optional<DesktopTrouble> failed = desktop->start(screen, panelHeight, edge)) return failed;
        static int argc = 1;
        static char name[] = "managed-desktop-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        kitApp();
        return std::nullopt;
    }();
    return trouble;
}

// A laptop's 1440 × 900 screen with a 32-pixel panel along the bottom.
inline std::optional<DesktopTrouble> laptopDesktop() {
    return programDesktop(QSize(1440, 900), 32, ManagedDesktop::PanelEdge::bottom);
}

// A smaller laptop's 1280 × 800 screen with a 30-pixel panel along the top, as many desktops have.
inline std::optional<DesktopTrouble> smallLaptopDesktop() {
    return programDesktop(QSize(1280, 800), 30, ManagedDesktop::PanelEdge::top);
}

}  // namespace gw::test
