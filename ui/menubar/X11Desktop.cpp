#include "ui/menubar/X11Desktop.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "ui/kit/X11Connection.h"

namespace gw::X11Desktop {

namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Reads the tray managers' announcements among the events Qt receives (Qt listens on the root
// window for them itself) and passes each on after Qt has handled it.
class TrayWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    TrayWatch(QObject* owner, xcb_atom_t manager, xcb_atom_t selection, std::function<void()> started)
        : QObject(owner), manager_(manager), selection_(selection), started_(std::move(started)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TrayWatch() override {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || message == nullptr) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type != manager_ || client->format != 32 || client->data.data32[1] != selection_) return false;
        QPointer<TrayWatch> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->started_) self->started_();
        });
        return false;
    }

private:
    xcb_atom_t manager_;
    xcb_atom_t selection_;
    std::function<void()> started_;
};

}  // namespace

bool active() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

bool composites() {
    xcb_connection_t* x = X11Connection::connection();
    if (!x) return false;
    // The EWMH convention: the manager owns "_NET_WM_CM_S<screen>".
    const xcb_atom_t selection = X11Connection::atom("_NET_WM_CM_S0");
    if (selection == xcb_atom_t(XCB_ATOM_NONE)) return false;
    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr), &std::free);
    return owner && owner->owner != xcb_window_t(XCB_WINDOW_NONE);
}

std::optional<QPoint> screenOrigin(const QWidget* widget) {
    xcb_connection_t* x = X11Connection::connection();
    if (!x || !widget || !widget->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
    const xcb_window_t root = X11Connection::root();
    if (root == xcb_window_t(XCB_WINDOW_NONE)) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(widget->winId());
    Owned<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, window, root, 0, 0), nullptr), &std::free);
    if (!place) return std::nullopt;
    // Qt's screen coordinates are device-independent pixels.
    const double ratio = widget->devicePixelRatioF() > 0 ? widget->devicePixelRatioF() : 1.0;
    return QPoint(int(place->dst_x / ratio), int(place->dst_y / ratio));
}

void watchTrays(QObject* owner, std::function<void()> started) {
    if (!X11Connection::connection() || owner == nullptr) return;
    // The system tray protocol: the tray owns "_NET_SYSTEM_TRAY_S<screen>" and says so with a
    // "MANAGER" client message naming that selection.
    const xcb_atom_t manager = X11Connection::atom("MANAGER");
    const xcb_atom_t selection = X11Connection::atom("_NET_SYSTEM_TRAY_S0");
    if (manager == xcb_atom_t(XCB_ATOM_NONE) || selection == xcb_atom_t(XCB_ATOM_NONE)) return;
    new TrayWatch(owner, manager, selection, std::move(started));
}

}  // namespace gw::X11Desktop
